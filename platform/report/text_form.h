#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/report/template_model.h"

namespace norvex {

// The text form of a template, plain ASCII, one object per block:
//   object Name: TClass          (an object without a name: object TClass)
//     Prop = value               one property per line, indented two blanks per level
//     object Child: TClass
//     end
//   end
// Values: integers; doubles as the shortest text that reads back to the same bits, always with a "."
// (1.0e-300, -0.0); strings in single quotes with '' for a quote and #nnn for every control or non-ASCII byte,
// never wrapped or split across lines ('it''s'#13#10'x'); identifiers bare; True and False; sets [a, b]; lists
// (v v); bytes {0AFF} in hex.
//
// What the text cannot hold faithfully is refused with EReportStreamError rather than written differently:
// names that are not identifiers (a property name may hold dots), identifiers spelled True or False, and
// doubles that are not finite. The reader raises EReportStreamError with line and column for any fault.
std::string WriteObjectText(const TReportObject& root);
// A name the text form holds: a letter or "_", then letters, digits and "_"; with dotted, such names joined by
// single dots.
bool IsReportIdentifier(const std::string& s, bool dotted = false);
std::unique_ptr<TReportObject> ReadObjectText(std::string_view text);

}  // namespace norvex
