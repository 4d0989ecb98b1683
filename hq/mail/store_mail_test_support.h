#pragma once

// Mails as a store sends them: a text part and the batch archives as base64 attachments.

#include <cstdint>
#include <string>
#include <vector>

namespace norvex::mailtest {

inline std::string Base64(const std::string& data) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    if (out.size() % 78 == 76) out += "\r\n";
  }
  if (i < data.size()) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (i + 1 < data.size() ? uint8_t(data[i + 1]) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A mail from the store with the archives attached in order (none: a mail without attachment).
inline std::string StoreMail(const std::string& from, const std::string& subject, const std::vector<std::string>& archives) {
  std::string mail = "From: " + from + "\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                     "--b1\r\nContent-Type: text/plain\r\n\r\nbatch\r\n";
  for (const std::string& a : archives) {
    mail += "--b1\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=\"batch.zip\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(a) + "\r\n";
  }
  return mail + "--b1--\r\n";
}

}  // namespace norvex::mailtest
