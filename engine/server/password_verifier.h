#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// Login passwords at rest. The configuration keeps, in place of a user's password, a salted PBKDF2-HMAC-SHA256
// verifier: the marker, the iteration count, 16 bytes of salt and the 32-byte derived key, as text
//   "$nvxpbkdf2$<count>$<salt, 32 hex digits>$<key, 64 hex digits>".
// Deriving one takes tens of milliseconds at the default count, so callers do it outside their locks.

// The iteration count new verifiers use unless the owner sets another.
inline constexpr int32_t NORVEX_DEFAULT_VERIFIER_ITERATIONS = 100000;

// A new verifier of the password under a fresh random salt. iterations below 1 count as 1.
std::string MakePasswordVerifier(const std::string& password, int32_t iterations);

// True when the stored text is a well-formed verifier (marker, a count of 1 to 10,000,000, salt and key of the
// right lengths in hexadecimal).
bool IsPasswordVerifier(const std::string& stored);

// True when the stored text is a plain password (of an older file): it does not start with the marker.
bool IsPlainPassword(const std::string& stored);

// True when the password matches what is stored: a verifier is checked by deriving the key again, a text that
// starts with the marker but is no well-formed verifier matches nothing, and any other text (the plain password
// of an older file) is compared byte for byte. Both compare in constant time for texts of
// one length.
bool VerifyPassword(const std::string& stored, const std::string& password);

}  // namespace norvex
