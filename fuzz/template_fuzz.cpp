// Feeds arbitrary bytes to the report platform's readers: as a binary template stream, as the text form of a
// template and as a report expression. Every input must read or be refused with the platform's own errors;
// whatever reads must convert to the other form and back to the same template.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/report/binary_form.h"
#include "platform/report/language_eval.h"
#include "platform/report/report_errors.h"
#include "platform/report/text_form.h"

namespace norvex {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Binary(std::string_view bytes) {
  std::unique_ptr<TReportObject> root;
  try {
    root = ReadObjectBinary(bytes);
  } catch (const EReportStreamError&) {
    return;
  }
  const std::string written = WriteObjectBinary(*root);
  Check(ReadObjectBinary(written)->SameAs(*root));
  std::string text;
  try {
    text = WriteObjectText(*root);
  } catch (const EReportStreamError&) {
    return;  // names or values the text form cannot hold are refused, never changed
  }
  Check(ObjectTextToBinary(text) == written);
}

void Text(std::string_view text) {
  std::unique_ptr<TReportObject> root;
  try {
    root = ReadObjectText(text);
  } catch (const EReportStreamError&) {
    return;
  }
  std::string bytes;
  try {
    bytes = WriteObjectBinary(*root);
  } catch (const EReportStreamError&) {
    return;  // beyond the binary form's limits
  }
  Check(ReadObjectBinary(bytes)->SameAs(*root));
  const std::string again = WriteObjectText(*root);
  Check(ReadObjectText(again)->SameAs(*root));
}

class TNoFields : public TReportFieldSource {
 public:
  bool GetFieldValue(const std::string& name, TReportVariant& value) override {
    value = TReportVariant(static_cast<int64_t>(name.size()));
    return name.size() % 2 == 0;
  }
};

void Expression(std::string_view text) {
  try {
    TNoFields fields;
    TReportExpression(std::string(text), "fuzz").Evaluate(&fields);
  } catch (const EReportError&) {
  }
}

}  // namespace
}  // namespace norvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  norvex::Binary(input);
  norvex::Text(input);
  norvex::Expression(input);
  return 0;
}
