// The string functions of the report language and the billing functions that need no service.

#include <algorithm>

#include "hq/reports/report_functions.h"

namespace norvex {

namespace {

// Compares ASCII ranges, so the result does not depend on the locale and each byte of an accented
// UTF-8 letter counts as no letter.
bool IsAlphaNum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Cuts blanks and control characters, everything up to the space. The casts to unsigned matter:
// where char is signed, bytes from 0x80 on would be negative and be cut as well.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Copy (s, p, c) with positions from 1: a start below 1 is 1, the end of s ends the piece.
std::string Copy(const std::string& s, int64_t p, int64_t c) {
  // Moving the start does not shorten the count: Copy("Smith", -1, 3) gives "Smi".
  if (p < 1) p = 1;
  // Must come before substr, which throws for a start past the end; a count that is too long is
  // simply cut there.
  if (c <= 0 || p > static_cast<int64_t>(s.size())) return {};
  return s.substr(static_cast<size_t>(p - 1), static_cast<size_t>(c));
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

// Takes a suffix off the end, swaps the parts around the first comma and puts the suffix back
// last. "Smith, John Jr." has 15 characters; the window from position 12 is " Jr", trimmed and
// lowered to "jr", which is in the list. The blank is at 12, so the suffix is "Jr." and the rest
// "Smith, John", giving "John Smith Jr.".
std::string PutLastNameLast(const std::string& fullName) {
  std::string s = fullName;
  // Signed, because the subtractions below go under zero for short names and an unsigned length
  // would wrap to a huge position.
  const int64_t length = static_cast<int64_t>(s.size());
  std::string suffix;
  const std::string window = Lower(Trim(Copy(s, length - 3, 3)));
  // The empty test is needed: find of an empty string succeeds at 0 and would make every blank
  // window a suffix.
  if (!window.empty() && std::string("sr.jr.i.ii.iii.iv.v.").find(window) != std::string::npos) {
    // The blank before the suffix, in the last five characters. The position counts from where that piece
    // really starts, so that a name shorter than six characters keeps its first part.
    const int64_t start = std::max<int64_t>(1, length - 5);
    const size_t d = Copy(s, start, 5).find(' ');
    if (d != std::string::npos) {
      // The start counts from 1 and d from 0, so p is the blank's position from 1. Used as an
      // index from 0, the same number points just after the blank.
      const int64_t p = start + static_cast<int64_t>(d);
      suffix = s.substr(static_cast<size_t>(p));
      s = Trim(Copy(s, 1, p - 1));
    }
  }
  const size_t comma = s.find(',');
  std::string result = s;
  // A comma in first place has no last name before it, so the text is left in its order.
  if (comma != std::string::npos && comma >= 1) {
    result = Trim(s.substr(comma + 1)) + " " + Trim(s.substr(0, comma));
  }
  if (!suffix.empty()) result += " " + suffix;
  return result;
}

std::string KeepAlphaNumerics(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (IsAlphaNum(c)) out += c;
  }
  return out;
}

std::string StripPunctuation(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (IsAlphaNum(c) || c == ' ') out += c;
  }
  return out;
}

// Empty parts add no separator. "St. John", "Jr.", "Mary", "Ann" give "St John Jr, Mary, A"; the
// periods go last, over the joined text, so those of every part are removed.
std::string FormatClaimName(const std::string& lastName, const std::string& suffix, const std::string& firstName,
                            const std::string& middleName) {
  std::string s = lastName;
  if (!suffix.empty()) s += " " + suffix;
  if (!firstName.empty()) s += ", " + firstName;
  if (!middleName.empty()) s += ", " + middleName.substr(0, 1);
  std::erase(s, '.');
  return s;
}

// "(212) 555-0123" becomes "212   5550123". Any length but seven takes this path: characters after
// the tenth are dropped, and empty text gives three blanks.
std::string FormatClaimPhone(const std::string& text) {
  const std::string t = KeepAlphaNumerics(text);
  if (t.size() == 7) return std::string(7, ' ') + t;
  return Copy(t, 1, 3) + "   " + Copy(t, 4, 7);
}

// "1,2,A" gives "ABJ": the digits 1 to 9 become A to I, and A to C go on with J to L. Other
// characters, 0 and small letters among them, are skipped.
std::string GetDiagCodePointer(const std::string& codes) {
  std::string out;
  for (char c : codes) {
    if (c >= '1' && c <= '9') out += static_cast<char>('A' + (c - '1'));
    if (c == 'A') out += 'J';
    if (c == 'B') out += 'K';
    if (c == 'C') out += 'L';
  }
  return out;
}

// The parameters hold the inputs from 0 on and the result in the slot after the last input: here
// 1, for the four-part claim name 4.
void TPutLastNameLast::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, PutLastNameLast(params.GetParamValue(0).AsString()));
}

void TKeepOnlyAlphaNums::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, KeepAlphaNumerics(params.GetParamValue(0).AsString()));
}

void TStripPunctuation::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, StripPunctuation(params.GetParamValue(0).AsString()));
}

void TFormatClaimName::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(4, FormatClaimName(params.GetParamValue(0).AsString(), params.GetParamValue(1).AsString(),
                                          params.GetParamValue(2).AsString(), params.GetParamValue(3).AsString()));
}

void TFormatClaimPhone::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, FormatClaimPhone(params.GetParamValue(0).AsString()));
}

void TGetProgramOptionAsString::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, params.GetParamValue(0));
}

void TInitializeBilling::ExecuteFunction(TReportParams& params) { params.SetParamValue(1, false); }

void TMarkEncounterAsBilled::ExecuteFunction(TReportParams& params) { params.SetParamValue(2, "OK"); }

void TGetDiagCodePointer::ExecuteFunction(TReportParams& params) {
  params.SetParamValue(1, GetDiagCodePointer(params.GetParamValue(0).AsString()));
}

void TGetClaimFooterHeight::ExecuteFunction(TReportParams& params) { params.SetParamValue(0, 0.0); }

}  // namespace norvex
