/*
 * Turns stored report rows into files, each a prefix built from the row's columns followed by the
 * row's template bytes. ExportReports asks for the destination and puts the shared item table on
 * each wanted row; ExportAReport then reads whatever row that table stands on, so a successful
 * FindReport has to come first. The proposed name is cleaned before the extension is added.
 */
#include "hq/reports/report_export.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/components/table_component.h"
#include "hq/reports/report_items.h"
#include "hq/reports/report_library_rules.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"

namespace norvex {

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TReportHeader HeaderOfRow(TNORVEXTable& items, TNORVEXTable& folders) {
  TReportHeader h;
  h.DefaultFolder = GetDefaultFolder(folders, items.FieldByName("Folder Number")->AsInteger());
  h.Author = items.FieldByName("Author")->AsString();
  h.Version = items.FieldByName("Version")->AsString();
  h.Category = items.FieldByName("Category")->AsString();
  h.FactoryReport = items.FieldByName("Factory Report")->AsInteger();
  h.Description = items.FieldByName("Description")->AsString();
  h.Password = items.FieldByName("Password")->AsString();
  h.DateCreated = items.FieldByName("Date Created")->AsDateTime();
  h.DateModified = items.FieldByName("Date Modified")->AsDateTime();
  return h;
}

std::string StoredTemplate(TNORVEXTable& items) {
  auto* blob = dynamic_cast<TBlobField*>(items.FieldByName("Template"));
  return blob != nullptr ? blob->AsBytes() : items.FieldByName("Template")->AsString();
}

}  // namespace

std::string ReportExportFileName(const std::string& reportName) {
  std::string name = reportName;
  for (char& c : name) {
    // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
    // there and pass for a control character below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = ' ';
  }
  if (name.find_first_not_of(' ') == std::string::npos) return "Report";
  return name;
}

std::string WithReportExtension(const std::string& fileName, int itemType) {
  // The length test has to come first: for "tm", 2 - 4 would wrap to a huge offset and substr
  // would throw.
  const bool known =
      fileName.size() >= 4 && std::string(".rtm .dtm .ctm").find(LowerAscii(fileName.substr(fileName.size() - 4))) !=
                                  std::string::npos;
  if (known) return fileName;
  switch (itemType) {
    case 1:
      return fileName + ".rtm";
    case 2:
      return fileName + ".ctm";
    case 3:
      return fileName + ".dtm";
    default:
      return fileName;
  }
}

bool ExportAReport(TNORVEXTable& items, TNORVEXTable& folders, const std::string& fileName, uint8_t version) {
  const std::string name = WithReportExtension(fileName, items.FieldByName("Item Type")->AsInteger());
  // The whole content is built before the file is opened, so an exception while reading the row
  // leaves an existing file untouched.
  const std::string bytes = WriteReportFilePrefix(version, HeaderOfRow(items, folders)) + StoredTemplate(items);
  bool written = false;
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Buffered bytes may reach the disk only on close, so the stream's state is read after it; a
      // full disk can show up just here.
      out.close();
      written = !out.fail();
    }
  }
  if (!written) {
    std::error_code ignored;
    // remove would also delete an empty directory, and a directory of this name is one reason for
    // the open to fail, hence the regular-file test.
    if (std::filesystem::is_regular_file(name, ignored)) std::filesystem::remove(name, ignored);
    Dialogs::Show(TDialogKind::Information, "File \"" + name + "\" cannot be saved", TDialogButtons::Ok);
  }
  return written;
}

void ExportReports(TNORVEXTable& items, TNORVEXTable& folders, int32_t n, const std::vector<std::string>& selected,
                   uint8_t version) {
  if (n <= 0) return;
  TReportItems finder(items, nullptr);
  if (selected.size() < 2) {
    if (!finder.FindReport(n)) return;
    TFileDialogOptions options;
    options.Title = kExportDialogTitle;
    options.Filter = kExportDialogFilter;
    options.DefaultExtension = "rtm";
    options.FileName = ReportExportFileName(items.FieldByName("Name")->AsString());
    options.OverwritePrompt = true;
    const std::optional<std::string> file = FileDialogs::Save(options);
    if (file) ExportAReport(items, folders, *file, version);
    return;
  }
  const std::optional<std::string> folder = FileDialogs::SelectFolder(kExportDialogTitle);
  if (!folder) return;
  for (const std::string& entry : selected) {
    int32_t number = 0;
    const char* end = entry.data() + entry.size();
    const auto [last, error] = std::from_chars(entry.data(), end, number);
    // from_chars stops at the first character that is no digit, so "12x" would pass as 12 without
    // the end check. An entry that fails here is skipped without a message.
    if (error != std::errc() || last != end || !finder.FindReport(number)) continue;
    std::string path = *folder;
    if (path.empty() || path.back() != '/') path += '/';
    ExportAReport(items, folders, path + ReportExportFileName(items.FieldByName("Name")->AsString()), version);
  }
}

}  // namespace norvex
