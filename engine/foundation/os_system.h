#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// Path characters. The engine writes "/" between path elements and reads "\" and "/" alike.
std::string OSBackSlash();     // "\"
std::string OSForwardSlash();  // "/"
std::string OSColon();         // ":"
std::string OSExtSeparator();  // "."

// The process's current directory (no trailing "/" except for the root); empty when it cannot be read.
std::string OSGetCurrentDirectory();

// The directory for temporary files ($TMPDIR, else /tmp), always with a trailing "/".
std::string OSGetTempDirectory();

// The machine's name: the host name up to its first "." and at most 15 characters.
std::string OSGetComputerName();

// The process identifier and the kernel's identifier of the calling thread.
int32_t OSGetProcessID();
int32_t OSGetThreadID();

// The current UTC time as a date-time: days since 1899-12-30 with the time of day as fraction, to the millisecond.
double OSUTCDateTime();

// The local date-time now: days since 1899-12-30, the time of day as the fraction, to the millisecond.
double LocalDateTimeNow();

// The local date-time of the instant a UTC date-time names, at the offset from UTC in force then.
double UTCToLocalDateTime(double utc);

// A new random GUID as 38 characters: upper-case hexadecimal 8-4-4-4-12 separated by hyphens, in braces.
std::string OSCreateGUIDString();

}  // namespace norvex
