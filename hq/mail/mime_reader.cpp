/*
 * Turns the raw bytes of a mail into its subject, sender and decoded attachments. ReadMimeMessage
 * starts Walk on the whole text; Walk splits off the headers with SplitPart, reads Content-Type
 * with ParseStructured and then either calls itself for the sections between boundary lines or
 * looks at the part as a possible attachment. Part bodies are views into the caller's buffer and
 * only the results are copies, so the raw text has to stay alive during the call but not after it.
 * One TWalk is shared by the whole recursion, and a false return at any depth ends the read with
 * its error.
 */
#include "hq/mail/mime_reader.h"

#include <map>

namespace norvex {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Covers code points up to U+FFFF, enough for ToUtf8, whose highest table value is U+2122. U+20AC
// takes the last branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 0x80..0x9F; 0 where the code page leaves the byte undefined (kept as its Latin-1 value).
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string ToUtf8(std::string_view charset, const std::string& bytes) {
  const std::string cs = Lower(charset);
  const bool latin1 = cs == "iso-8859-1" || cs == "latin1" || cs == "iso_8859-1";
  const bool cp1252 = cs == "windows-1252" || cs == "cp1252";
  if (!latin1 && !cp1252) return bytes;
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // In Latin-1 the byte value is the code point, so only Windows-1252 bytes 0x80 to 0x9F need
    // the table: 0x80 becomes U+20AC.
    uint32_t cp = b;
    if (cp1252 && b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) cp = kCp1252High[b - 0x80];
    AppendUtf8(out, cp);
  }
  return out;
}

// Decodes one encoded word starting at `at` ("=?"); on success sets `end` past its "?=".
// An encoded word is at most 75 characters; senders that run longer are still read up to this length, and the
// bound keeps a header full of unterminated "=?" openings linear to scan.
constexpr size_t kMaxEncodedWord = 1024;

// Changes `out` and `end` only on success, so the caller can treat a failed opening as plain text.
// In "=?utf-8?Q?a=20b?=" q1 is 7, the encoding letter is at 8, the text starts at 10 and `close`
// is 15, which gives "a b" and an `end` 17 past `at`.
bool DecodeWord(std::string_view s, size_t at, std::string& out, size_t& end) {
  const std::string_view word = s.substr(at, kMaxEncodedWord);
  const size_t q1 = word.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= word.size() || word[q1 + 2] != '?') return false;
  // The search starts after the '?' that follows the encoding letter; from that '?' itself, a text
  // beginning with "=41" would look like the end of the word.
  const size_t close = word.find("?=", q1 + 3);
  if (close == std::string_view::npos) return false;
  std::string_view charset = word.substr(2, q1 - 2);
  if (const size_t star = charset.find('*'); star != std::string_view::npos)
    charset = charset.substr(0, star);
  const std::string_view text = word.substr(q1 + 3, close - q1 - 3);
  std::string bytes;
  const char enc = word[q1 + 1];
  if (enc == 'B' || enc == 'b') {
    bytes = DecodeBase64(text);
  } else if (enc == 'Q' || enc == 'q') {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                 HexValue(text[i + 2]) >= 0) {
        bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
      } else {
        bytes += text[i];
      }
    }
  } else {
    return false;
  }
  out += ToUtf8(charset, bytes);
  end = at + close + 2;
  return true;
}

struct THeader {
  std::string Name;  // lower case
  std::string Value;
};

// Body points into the raw text given to SplitPart. Find takes a lower-case name and returns the
// first header of that name, or null; the pointer holds as long as Headers is unchanged.
struct TPart {
  std::vector<THeader> Headers;
  std::string_view Body;

  const std::string* Find(std::string_view name) const {
    for (const THeader& h : Headers) {
      if (h.Name == name) return &h.Value;
    }
    return nullptr;
  }
};

bool SplitPart(std::string_view text, const TMimeLimits& limits, TPart& part, std::string& error) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (pos > limits.MaxHeaderBlock) {
      error = "header section is too long";
      return false;
    }
    size_t nl = text.find('\n', pos);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (line.empty()) {
      part.Body = text.substr(pos);
      return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !part.Headers.empty()) {
      part.Headers.back().Value += line;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      part.Headers.push_back({Lower(Trim(line.substr(0, colon))), std::string(line.substr(colon + 1))});
    } else {
      continue;  // not a header field: skipped, as mail readers do
    }
    // Headers is not empty here, as the branches that reach this line either need a field or add
    // one. The test runs after each joined line, so many folded lines cannot build up a huge
    // value.
    if (part.Headers.back().Value.size() > limits.MaxHeaderBytes) {
      error = "header field is too long";
      return false;
    }
  }
  part.Body = {};
  return true;
}

// A structured field: "value; name=token; name=\"quoted\"; name*=charset''percent; name*0=...; name*1=...".
struct TStructured {
  std::string Value;  // lower case
  std::map<std::string, std::string> Params;
};

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Plain parameters go straight into Params; those with a '*' are collected by base name and
// section number and joined at the end. "filename*1=b; filename*0=a" gives filename "ab", as the
// map orders the sections by number, not by their place in the field.
TStructured ParseStructured(std::string_view v) {
  TStructured result;
  size_t pos = v.find(';');
  result.Value = Lower(Trim(v.substr(0, pos)));
  std::map<std::string, std::map<int, std::string>> sections;
  std::string charset;
  while (pos != std::string_view::npos && pos < v.size()) {
    ++pos;  // past ';'
    while (pos < v.size() && IsSpace(v[pos])) ++pos;
    const size_t eq = v.find_first_of("=;", pos);
    if (eq == std::string_view::npos || v[eq] == ';') {
      pos = eq;
      continue;
    }
    std::string name = Lower(Trim(v.substr(pos, eq - pos)));
    pos = eq + 1;
    while (pos < v.size() && IsSpace(v[pos])) ++pos;
    std::string value;
    if (pos < v.size() && v[pos] == '"') {
      for (++pos; pos < v.size() && v[pos] != '"'; ++pos) {
        if (v[pos] == '\\' && pos + 1 < v.size()) ++pos;
        value += v[pos];
      }
      pos = v.find(';', pos);
    } else {
      const size_t semi = v.find(';', pos);
      value = std::string(
          Trim(v.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos)));
      pos = semi;
    }
    const size_t star = name.find('*');
    if (star == std::string::npos) {
      result.Params.emplace(name, value);
      continue;
    }
    const std::string base = name.substr(0, star);
    const std::string rest = name.substr(star + 1);
    // A final '*' marks a percent-encoded value: "name*" is section 0 and encoded, "name*1*" is
    // section 1 and encoded, "name*1" is section 1 and plain.
    const bool extended = !rest.empty() ? rest.back() == '*' : true;
    const std::string digits =
        rest.empty() || rest == "*" ? "0" : rest.substr(0, rest.size() - (extended ? 1 : 0));
    int section = 0;
    for (const char c : digits) {
      // Anything but digits drops the parameter, and stopping once the number is over 1000 keeps
      // it from overflowing an int.
      if (c < '0' || c > '9' || section > 1000) {
        section = -1;
        break;
      }
      section = section * 10 + (c - '0');
    }
    if (section < 0) continue;
    if (extended) {
      // Only section 0 carries the charset and language. The quotes are looked for before
      // decoding, so an encoded %27 is not taken for one: "utf-8''a%20b" gives charset utf-8 and
      // value "a b".
      if (section == 0) {
        const size_t q1 = value.find('\'');
        const size_t q2 = q1 == std::string::npos ? std::string::npos : value.find('\'', q1 + 1);
        if (q2 != std::string::npos) {
          charset = value.substr(0, q1);
          value = value.substr(q2 + 1);
        }
      }
      value = PercentDecode(value);
    }
    sections[base][section] = value;
  }
  for (const auto& [base, parts] : sections) {
    std::string joined;
    for (const auto& [index, text] : parts) joined += text;
    result.Params[base] = ToUtf8(charset, joined);  // the extended form wins over a plain one
  }
  return result;
}

struct TWalk {
  const TMimeLimits& Limits;
  TMimeMessage& Message;
  std::string& Error;
  int Parts = 0;
};

std::string DecodeBody(const TPart& part) {
  const std::string* cte = part.Find("content-transfer-encoding");
  const std::string encoding = cte != nullptr ? Lower(Trim(*cte)) : std::string();
  if (encoding == "base64") return DecodeBase64(part.Body);
  if (encoding == "quoted-printable") return DecodeQuotedPrintable(part.Body);
  return std::string(part.Body);  // 7bit, 8bit, binary and anything unknown: as sent
}

bool Walk(std::string_view text, int depth, TWalk& w) {
  // Counts the message itself and the multipart containers too, not only the leaves.
  if (++w.Parts > w.Limits.MaxParts) {
    w.Error = "message has too many parts";
    return false;
  }
  TPart part;
  if (!SplitPart(text, w.Limits, part, w.Error)) return false;
  // Only the outermost headers describe the mail; a Subject inside a nested part is ignored.
  if (depth == 0) {
    if (const std::string* s = part.Find("subject")) w.Message.Subject = DecodeHeaderWords(Trim(*s));
    if (const std::string* f = part.Find("from")) w.Message.From = DecodeHeaderWords(Trim(*f));
  }
  const std::string* ctField = part.Find("content-type");
  TStructured type = ParseStructured(ctField != nullptr ? *ctField : "text/plain");
  if (type.Value.empty()) type.Value = "text/plain";

  if (type.Value.rfind("multipart/", 0) == 0) {
    if (depth >= w.Limits.MaxDepth) {
      w.Error = "multipart nesting is too deep";
      return false;
    }
    const std::string delimiter = "--" + type.Params["boundary"];
    // Only the two dashes: the boundary is absent or empty, and a plain "--" line would pass for a
    // delimiter.
    if (delimiter.size() == 2) {
      w.Error = "multipart part without a boundary";
      return false;
    }
    // Delimiter lines: "--boundary" with optional "--" and trailing blanks. The line break before a delimiter
    // belongs to it, not to the part above.
    const std::string_view body = part.Body;
    size_t start = std::string_view::npos;
    size_t pos = 0;
    while (pos < body.size()) {
      const size_t nl = body.find('\n', pos);
      const size_t lineEnd = nl == std::string_view::npos ? body.size() : nl;
      const size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
      const std::string_view line = body.substr(pos, lineEnd - pos);
      if (line.substr(0, delimiter.size()) == delimiter) {
        std::string_view tail = line.substr(delimiter.size());
        const bool closing = tail.substr(0, 2) == "--";
        if (closing) tail.remove_prefix(2);
        // What follows has to be blank, so with boundary "ab" the line "--abc" is ordinary text.
        if (Trim(tail).empty()) {
          if (start != std::string_view::npos) {
            size_t partEnd = pos;
            // One line break at most, LF first and then its CR, so "x\r\n\r\n" before a delimiter
            // keeps its first break. The tests against `start` allow for two delimiters in a row,
            // which give an empty part.
            if (partEnd > start && body[partEnd - 1] == '\n') --partEnd;
            if (partEnd > start && body[partEnd - 1] == '\r') --partEnd;
            if (!Walk(body.substr(start, partEnd - start), depth + 1, w)) return false;
          }
          if (closing) return true;
          start = next;
        }
      }
      pos = next;
    }
    // No closing delimiter: the last part runs to the end.
    if (start != std::string_view::npos && start < body.size()) return Walk(body.substr(start), depth + 1, w);
    return true;
  }

  const std::string* cdField = part.Find("content-disposition");
  TStructured disposition = ParseStructured(cdField != nullptr ? *cdField : "");
  std::string name = disposition.Params["filename"];
  if (name.empty()) name = type.Params["name"];
  // A part is kept if it is marked as an attachment or has a file name, so an inline picture with
  // a name counts and the unnamed message text does not.
  if (disposition.Value != "attachment" && name.empty()) return true;
  TMimeAttachment a;
  a.FileName = DecodeHeaderWords(name);
  a.ContentType = type.Value;
  a.Data = DecodeBody(part);
  w.Message.Attachments.push_back(std::move(a));
  return true;
}

std::string AddressOf(std::string_view from) {
  const size_t open = from.rfind('<');
  if (open != std::string_view::npos) {
    const size_t close = from.find('>', open);
    if (close != std::string_view::npos) return std::string(Trim(from.substr(open + 1, close - open - 1)));
  }
  return std::string(Trim(from));
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      continue;  // line breaks and anything else outside the alphabet
    bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      count = 0;
      bits = 0;
    }
  }
  // A short last group: two characters hold 12 bits, of which the top 8 make a byte, and three
  // hold 18 and make two bytes. "TWE=" leaves 79236 in `bits`; shifted by 10 that is 77, and
  // shifted by 2 its low byte is 97, so the result is "Ma". A single leftover character is
  // dropped.
  if (count == 2) out += static_cast<char>(bits >> 4 & 0xFF);
  if (count == 3) {
    out += static_cast<char>(bits >> 10 & 0xFF);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

// Works line by line. Trailing blanks are removed before the escapes are read, so a '=' followed
// by blanks still joins its line to the next, and line breaks that stay come out as CRLF even
// where the text had LF alone.
std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
      } else if (i + 1 == line.size()) {
        soft = true;
      } else if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
        i += 2;
      } else {
        out += '=';  // not an escape: kept as written
      }
    }
    if (!soft && nl != std::string_view::npos) out += "\r\n";
  }
  return out;
}

std::string DecodeHeaderWords(std::string_view value) {
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < value.size()) {
    const size_t at = value.find("=?", pos);
    if (at == std::string_view::npos) {
      out += value.substr(pos);
      break;
    }
    const std::string_view between = value.substr(pos, at - pos);
    std::string decoded;
    size_t end = 0;
    if (DecodeWord(value, at, decoded, end)) {
      // Blanks between two encoded words only separate them and are dropped; blanks next to plain
      // text stay.
      if (!(lastWasWord && Trim(between).empty())) out += between;
      out += decoded;
      pos = end;
      lastWasWord = true;
    } else {
      // Not an encoded word: the "=?" goes out as text and the scan moves past it, so the loop
      // advances even when decoding fails.
      out += value.substr(pos, at + 2 - pos);
      pos = at + 2;
      lastWasWord = false;
    }
  }
  return out;
}

bool ReadMimeMessage(std::string_view raw, const TMimeLimits& limits, TMimeMessage& message,
                     std::string& error) {
  message = TMimeMessage{};
  TWalk w{limits, message, error};
  if (!Walk(raw, 0, w)) {
    // Attachments found before the error are dropped, so a caller does not get part of a message's
    // files. Subject and From may already be set.
    message.Attachments.clear();
    return false;
  }
  message.SenderAddress = AddressOf(message.From);
  error.clear();
  return true;
}

}  // namespace norvex
