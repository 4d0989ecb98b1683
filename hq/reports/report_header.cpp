/*
 * Turns a TReportHeader into the fixed-layout record at the front of a report export file and
 * back. Writer and reader share one set of offsets, all relative to the byte after the version
 * byte, so the writer steps over that byte first and the reader must be handed bytes that already
 * start behind it. Text crosses the code page in both directions.
 */
#include "hq/reports/report_header.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/bytes.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Header offsets (file offset minus one).
constexpr size_t kDefaultFolderAt = 0;
constexpr size_t kAuthorAt = 51;
constexpr size_t kVersionAt = 82;
constexpr size_t kCategoryAt = 93;
constexpr size_t kFactoryReportAt = 124;
constexpr size_t kDescriptionAt = 128;
constexpr size_t kPasswordAt = 379;
constexpr size_t kDateCreatedAt = 400;
constexpr size_t kDateModifiedAt = 408;
// The password's length byte, its room and the filler must end where the dates begin: 379 + 1 + 15
// + 5 = 400.
static_assert(kPasswordAt + 1 + TReportHeaderRoom::Password + 5 == kDateCreatedAt);
static_assert(kDateModifiedAt + 8 == kReportHeaderSize);

void PutText(uint8_t* header, size_t at, const std::string& text, size_t room) {
  PutShortText(header + at, UTF8ToAnsi(text), room);
}

std::string GetText(const uint8_t* header, size_t at, size_t room) {
  // The length byte comes from the file and may be up to 255, so a Password length of 200 reads 15
  // bytes instead of running on into the dates.
  const size_t n = std::min<size_t>(header[at], room);
  return AnsiToUTF8(std::string_view(reinterpret_cast<const char*>(header + at + 1), n));
}

}  // namespace

std::string WriteReportFilePrefix(uint8_t version, const TReportHeader& h) {
  std::string out(kReportTemplateOffset, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = version;
  uint8_t* header = p + 1;
  PutText(header, kDefaultFolderAt, h.DefaultFolder, TReportHeaderRoom::DefaultFolder);
  PutText(header, kAuthorAt, h.Author, TReportHeaderRoom::Author);
  PutText(header, kVersionAt, h.Version, TReportHeaderRoom::Version);
  PutText(header, kCategoryAt, h.Category, TReportHeaderRoom::Category);
  PutI32(header + kFactoryReportAt, h.FactoryReport);
  PutText(header, kDescriptionAt, h.Description, TReportHeaderRoom::Description);
  PutText(header, kPasswordAt, h.Password, TReportHeaderRoom::Password);
  PutF64(header + kDateCreatedAt, h.DateCreated);
  PutF64(header + kDateModifiedAt, h.DateModified);
  return out;
}

TReportHeader ReadReportHeader(std::string_view bytes) {
  const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
  TReportHeader h;
  h.DefaultFolder = GetText(header, kDefaultFolderAt, TReportHeaderRoom::DefaultFolder);
  h.Author = GetText(header, kAuthorAt, TReportHeaderRoom::Author);
  h.Version = GetText(header, kVersionAt, TReportHeaderRoom::Version);
  h.Category = GetText(header, kCategoryAt, TReportHeaderRoom::Category);
  h.FactoryReport = GetI32(header + kFactoryReportAt);
  h.Description = GetText(header, kDescriptionAt, TReportHeaderRoom::Description);
  h.Password = GetText(header, kPasswordAt, TReportHeaderRoom::Password);
  h.DateCreated = GetF64(header + kDateCreatedAt);
  h.DateModified = GetF64(header + kDateModifiedAt);
  return h;
}

// The upper bound is exclusive so that 2958465.75, an evening on the last day, passes while
// 2958466.0 does not.
bool IsReportFileDate(double date) { return std::isfinite(date) && date >= -693593.0 && date < 2958466.0; }

}  // namespace norvex
