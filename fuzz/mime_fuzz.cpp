// Feeds arbitrary bytes to the mail reader as a retrieved message. Every input must read or be refused; what
// reads stays inside the limits.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hq/mail/mime_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  norvex::TMimeLimits limits;
  limits.MaxParts = 50;
  limits.MaxDepth = 6;
  limits.MaxHeaderBytes = 4096;
  limits.MaxHeaderBlock = 16384;
  norvex::TMimeMessage message;
  std::string error;
  if (norvex::ReadMimeMessage(raw, limits, message, error)) {
    if (message.Attachments.size() > 50) std::abort();
    size_t total = 0;
    for (const auto& a : message.Attachments) total += a.Data.size();
    // Decoding never grows a body: base64 shrinks it, quoted-printable adds at most CR before LF.
    if (total > 2 * size + 16) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  norvex::DecodeHeaderWords(raw.substr(0, 4096));
  return 0;
}
