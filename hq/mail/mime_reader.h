#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvex {

struct TMimeLimits {
  int MaxDepth = 10;                   // multipart nesting
  int MaxParts = 200;                  // parts in the whole message
  size_t MaxHeaderBytes = 64 * 1024;   // one header field, unfolded
  size_t MaxHeaderBlock = 256 * 1024;  // the header section of one part
};

struct TMimeAttachment {
  // The name the sender gave, decoded, for display only: it is never used as a path.
  std::string FileName;
  std::string ContentType;  // lower case, "type/subtype"
  std::string Data;         // decoded bytes
};

struct TMimeMessage {
  std::string Subject;        // unfolded, encoded words decoded (UTF-8)
  std::string From;           // the same for the From field
  std::string SenderAddress;  // the address part of From ("a@b"), or From itself when it has none
  std::vector<TMimeAttachment> Attachments;  // in message order
};

// Reads a whole message as retrieved (lines ending in CR LF or LF). Multipart bodies of any subtype are
// opened, nested up to the depth limit; an attached message (message/rfc822) is one part and is not opened.
// A part is an attachment when its disposition is "attachment" or it names a file. Returns false with the
// reason in `error` when a limit is passed or the message cannot be read.
bool ReadMimeMessage(std::string_view raw, const TMimeLimits& limits, TMimeMessage& message,
                     std::string& error);

// Decodes the encoded words ("=?charset?B|Q?text?=") of one unfolded header value into UTF-8; whitespace
// between two encoded words is dropped. ISO-8859-1 and Windows-1252 words are converted; other character sets
// keep their bytes.
std::string DecodeHeaderWords(std::string_view value);

std::string DecodeBase64(std::string_view text);
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace norvex
