#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace norvex {

class TNORVEXStringList;

// Engine text is 8-bit (Windows-1252) in std::string. That code page has no lead bytes, so every character is
// one byte. Positions in these routines are 1-based, as the SQL string functions expose them.

// ---- Pieces of strings ----

// The text with `c` prefixed (PadLeft) or appended (PadRight) until it has `length` characters; a text that
// long or longer is returned unchanged.
std::string PadLeft(const std::string& text, int length, char c);
std::string PadRight(const std::string& text, int length, char c);

// The text repeated `count` times; empty for a count of 0 or less.
std::string Replicate(const std::string& text, int count);

// The first / last `count` characters, the whole text when it is shorter; empty for a count of 0 or less.
std::string GetLeft(const std::string& text, int count);
std::string GetRight(const std::string& text, int count);

// `count` characters from the 1-based `start`, cut at the end of the text; a start below 1 counts as 1.
std::string Substr(const std::string& text, int start, int count);

// 1-based position of the first (At) or last (Rat) occurrence of `part`, exact bytes; 0 when absent or when
// `part` is empty.
int At(const std::string& part, const std::string& text);
int Rat(const std::string& part, const std::string& text);

// Answers the piece of `text` before the first `separator` and leaves in `text` only what follows that
// separator. Without a separator the whole text is the piece and `text` becomes empty.
std::string Extract(std::string& text, char separator);

// Clears the list, then adds the pieces of Extract in order until the text is empty: consecutive separators
// give empty pieces, a final separator no empty last piece, an empty text an empty list. Each line gets
// object 0; the list's sorted flag and duplicates policy apply.
void StringToList(const std::string& text, char separator, TNORVEXStringList& list);

// The text without leading and trailing blanks and control characters (bytes up to 32).
std::string TrimText(const std::string& text);

// The text without carriage returns and line feeds.
std::string StripCRLFs(const std::string& text);

// Collapses each doubled quote character to one, scanning from the end (so a run of three quotes gives two).
// With a quote character other than ' and ", doubled ' and doubled " are both collapsed.
std::string ConvertQuotes(char quote, const std::string& text);

// The text as a string literal of the engine's SQL: in single quotes with each quote doubled; a control
// character (code below 32) is written outside the quotes as +#<decimal code>, so "a\nb" gives 'a'+#10+'b',
// "" gives '' and "\n" gives ''+#10.
std::string ConvertToLiteral(const std::string& text);

// ---- Character sets ----

// A set of the 256 byte values; bit c is character c.
using TNORVEXCharSet = std::bitset<256>;

// The members as text in ascending code order; character 0 is never written.
std::string CharSetToString(const TNORVEXCharSet& set);
// The set of all characters of the text.
TNORVEXCharSet StringToCharSet(const std::string& text);

// ---- Zero-terminated text (the caller sizes the destination) ----

// Remove leading / trailing / both occurrences of `c` in place; each answers `text`.
char* LeftTrimString(char* text, char c);
char* RightTrimString(char* text, char c);
char* TrimString(char* text, char c);

// At most the first `count` characters of source into dest (count+1 bytes). Answers dest.
char* LeftString(const char* source, int count, char* dest);
// The last `count` characters of source into dest; empty when source is shorter than count. Answers dest.
char* RightString(const char* source, int count, char* dest);
// `count` copies of source into dest, one copy when count is below 1. Answers dest.
char* RepeatString(const char* source, int count, char* dest);

// 1-based position of the first occurrence of part in text; 0 when absent or when part is empty.
int PosString(const char* part, const char* text);
// Number of non-overlapping occurrences of part (the search goes on after each match); 0 for an empty part.
int OccursString(const char* part, const char* text);
// The length text will have after ReplaceString.
int CalculateReplaceSize(const char* oldPart, const char* newPart, const char* text);
// text with every non-overlapping occurrence of oldPart replaced by newPart, left to right, into dest
// (CalculateReplaceSize + 1 bytes). Equal parts, or an empty oldPart, copy text unchanged. Answers dest.
char* ReplaceString(const char* oldPart, const char* newPart, const char* text, char* dest);

// ---- Character classes of the SQL lexer and the text-index defaults ----

// A to Z, a to z, "_" and the codes 128 to 254: characters that may start an identifier.
bool IsAlpha(char c);
// 0 to 9.
bool IsNumeric(char c);
bool IsAlphaNumeric(char c);
// "!", "$" and "@": allowed inside an identifier after its first character.
bool IsNonLeading(char c);
// The codes 42-47, 58-62, 92 and 96; with the codes 1 to 32 they are the default word separators of text
// indexes.
bool IsSpace(char c);

// ---- Comparisons under a locale (0: plain byte order) ----

// (CompareChar of two characters lives with the locale routines, os_locale.h.)
// The characters at two positions compared by OSCompareCharNoAccent (every character is one byte): with
// locale 0 as unsigned bytes, otherwise by the locale's collation with accents ignored.
int CompareMBCSChar(uint32_t locale, const char* p1, const char* p2);
// Advances p by one character; it never moves past the terminating zero.
void MBCSInc(uint32_t locale, const char*& p);

// True when the texts have the same length and are equal under locale 0 ignoring case: how the names of
// fields and indexes compare.
bool SameText(const std::string& a, const std::string& b);

// True when both lists are missing, or both hold the same number of lines and each line equals the line of
// the same number in the other list under the locale, ignoring case. False when exactly one is missing.
bool CompareTStrings(uint32_t locale, const TNORVEXStringList* list1, const TNORVEXStringList* list2);

}  // namespace norvex
