#pragma once

#include <string>
#include <string_view>

namespace norvex {

// The border between the programs' text (UTF-8) and the engine's 8-bit text (Windows-1252).
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control
// characters U+0081, U+008D, U+008F, U+0090 and U+009D, so every byte survives a round trip through UTF-8.
// A character the code page lacks, and each byte of malformed UTF-8, becomes "?".
std::string UTF8ToAnsi(std::string_view text);
std::string AnsiToUTF8(std::string_view text);

// Whether the UTF-8 text converts without a "?" replacement.
bool IsAnsiCompatible(std::string_view text);

// Compares two UTF-8 names ignoring letter case as the engine's locale 0 does: both are converted to 8-bit
// text and upper-cased by its fixed table, then compared as unsigned bytes. -1, 0 or 1.
int AnsiCompareText(std::string_view a, std::string_view b);
inline bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

}  // namespace norvex
