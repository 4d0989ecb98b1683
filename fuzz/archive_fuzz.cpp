// Feeds arbitrary bytes to the report archive reader. Every input must read or be refused with the platform's
// own error; whatever reads must write back to the very same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/report/render/archive.h"
#include "platform/report/report_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<norvex::TReportPage> pages;
  try {
    pages = norvex::ReadReportArchive(bytes);
  } catch (const norvex::EReportStreamError&) {
    return 0;
  }
  if (norvex::WriteReportArchive(pages) != bytes) std::abort();
  return 0;
}
