/*
 * Brings report export files into the library tables, one after the other. ImportReportFiles opens
 * the tables and gives each path to TImportRun, which checks the bytes, converts the template
 * through its text form, settles the folder and then the name, and posts one row. The folder comes
 * first because a name is judged unique within its folder. Failures travel as exceptions up to
 * ImportReportFiles, which shows their text and stops the loop.
 */
#include "hq/reports/report_import.h"

#include <QApplication>
#include <QGuiApplication>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/components/table_component.h"
#include "engine/foundation/os_system.h"
#include "hq/reports/report_header.h"
#include "hq/reports/report_import_text.h"
#include "hq/reports/report_library_rules.h"
#include "platform/base/code_page.h"
#include "platform/qt/busy_cursor.h"
#include "platform/qt/dialogs.h"
#include "platform/report/binary_form.h"
#include "platform/report/report_errors.h"

namespace norvex {

namespace {

// These lengths count code page bytes, not UTF-8 bytes: 50 accented letters fit a folder name
// although their UTF-8 form takes 100.
constexpr size_t kDescriptionLength = 250;
constexpr size_t kFolderNameLength = 50;
// Bounds the buffer in ReadReportFile, which takes a whole file into one string.
constexpr uintmax_t kLargestReportFile = 64u << 20;

// A failure that ends the run at one file; its text is shown.
class EReportImportFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unaltered.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(const std::string& text, std::string_view word) {
  if (word.size() > text.size()) return false;
  // The last start tried is text.size() - word.size(), which keeps text[i + k] in range: "NOW(" is
  // tried in the 11 characters of "x := now();" from 0 to at most 7 and matches at 5.
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && LowerAscii(text[i + k]) == LowerAscii(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// UTF-8 text with control characters as spaces, cut to room 8-bit characters.
std::string CleanName(const std::string& text, size_t room) {
  // Cleaning and cutting work on the code page form, one byte to a character, so the cut cannot
  // split a UTF-8 sequence.
  std::string ansi = UTF8ToAnsi(text);
  for (char& c : ansi) {
    // Where char is signed, an accented letter would be negative and count as a control character
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (ansi.size() > room) ansi.resize(room);
  return AnsiToUTF8(ansi);
}

// Unlike CleanName this keeps control characters, so line breaks in a description survive.
std::string CutAnsi(const std::string& text, size_t room) {
  std::string ansi = UTF8ToAnsi(text);
  if (ansi.size() > room) ansi.resize(room);
  return AnsiToUTF8(ansi);
}

std::string Quoted(const std::string& file) { return "The file \"" + file + "\""; }

std::string ReadReportFile(const std::string& file, uintmax_t& size) {
  std::error_code error;
  size = std::filesystem::file_size(file, error);
  if (error) throw EReportImportFailure(Quoted(file) + " cannot be read");
  // This floor is what lets ImportFile take the header and a non-empty template out of the bytes
  // without length checks of its own.
  if (size <= kReportTemplateOffset) throw EReportImportFailure(Quoted(file) + " is too short to be a report file");
  if (size > kLargestReportFile) throw EReportImportFailure(Quoted(file) + " is too large to be a report file");
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A file that shrinks after its size was taken is refused here, not passed on with zeros at its
  // end.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      in.gcount() != static_cast<std::streamsize>(bytes.size()))
    throw EReportImportFailure(Quoted(file) + " cannot be read");
  return bytes;
}

// The stored template of the file's template bytes, through the text form; flagged when its SQL needs a look.
std::string ConvertTemplate(const std::string& file, std::string_view bytes, bool& flagged) {
  const std::string notOurs = Quoted(file) + " is not a report template of this program";
  // A template shorter than four bytes gives a shorter view, which compares unequal and is refused
  // as well.
  if (bytes.substr(0, 4) != std::string_view(ReportStreamSignature, 4)) throw EReportImportFailure(notOurs);
  std::string text;
  try {
    // The names are replaced before the SQL check, so the check sees the same text that is stored.
    text = ReplaceDatabaseProductNames(ObjectBinaryToText(bytes));
    flagged = NeedsSqlCorrection(text);
    // The stored form carries one zero byte after the object stream; it is added here.
    return ObjectTextToBinary(text) + std::string(1, '\0');
  } catch (const EReportStreamError& e) {
    throw EReportImportFailure(notOurs + ": " + e.what());
  }
}

// The file name without its folder ("/" or "\\") and the extension: the text from its last dot on.
std::string FileNameOf(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? file : file.substr(slash + 1);
}
std::string ExtensionOf(const std::string& file) {
  const std::string name = FileNameOf(file);
  // "a.b.rtm" gives ".rtm". For a file called just ".rtm" the whole name is the extension, which
  // leaves an empty report name that ImportFile refuses.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}
std::string ReportNameOf(const std::string& file) {
  const std::string name = FileNameOf(file);
  return name.substr(0, name.size() - ExtensionOf(file).size());
}

int ItemTypeOfFile(const std::string& file) {
  std::string extension = ExtensionOf(file);
  for (char& c : extension) c = LowerAscii(c);
  if (extension == ".dtm") return 3;
  if (extension == ".ctm") return 2;
  return 1;
}

// The table comes back configured but closed. The index given here decides which field FindKey
// searches.
std::unique_ptr<TNORVEXTable> SystemTable(const char* name, const char* index) {
  auto table = std::make_unique<TNORVEXTable>(nullptr);
  table->SetSessionName("RemoteSession");
  table->SetDatabaseName("SystemDatabase");
  table->SetTableName(name);
  table->SetIndexName(index);
  return table;
}

// One run's tables, closed on every path.
struct TImportTables {
  std::unique_ptr<TNORVEXTable> Folders = SystemTable("ReportFolder", "By Name");
  std::unique_ptr<TNORVEXTable> Items = SystemTable("ReportItem", "BY NAME");
  // A second cursor on the same table, so the search for a free name does not move Items.
  std::unique_ptr<TNORVEXTable> Search = SystemTable("ReportItem", "BY NAME");

  ~TImportTables() {
    for (TNORVEXTable* t : {Search.get(), Items.get(), Folders.get()}) {
      try {
        // A failure between Edit or Append and Post leaves a half-filled row; Cancel drops it
        // before the table is closed. Each table has its own try, so trouble with one does not
        // keep the others open.
        if (t->State() != dsInactive && t->State() != dsBrowse) t->Cancel();
        t->Close();
      } catch (const std::exception&) {
        // Closing after a failure: the failure has been shown already.
      }
    }
  }
};

// Holds references only, so the tables and options must outlive it. Its results add up over the
// files, and Imported is read even after a later file has failed.
class TImportRun {
 public:
  TImportRun(TImportTables& tables, const TReportImportOptions& options) : T(tables), FOptions(options) {}

  void ImportFile(const std::string& file) {
    uintmax_t size = 0;
    const std::string bytes = ReadReportFile(file, size);
    const TReportHeader header = ReadReportHeader(std::string_view(bytes).substr(1, kReportHeaderSize));
    if (!IsReportFileDate(header.DateCreated) || !IsReportFileDate(header.DateModified))
      throw EReportImportFailure(Quoted(file) + " holds a date that no report can have");
    bool flagged = false;
    const std::string stored = ConvertTemplate(file, std::string_view(bytes).substr(kReportTemplateOffset), flagged);
    if (flagged) ++FixSqlCount;
    const int itemType = ItemTypeOfFile(file);

    int32_t folder = FOptions.Folder;
    if (FOptions.UseFileFolders) {
      const int32_t named = GetDefaultFolderByName(
          *T.Folders, CleanName(header.DefaultFolder, kFolderNameLength), LocalDateTimeNow());
      if (named != 0) folder = named;
    }

    std::string name = CleanName(ReportNameOf(file), kReportNameLength);
    if (name.empty()) throw EReportImportFailure(Quoted(file) + " gives no report name");
    // A factory report keeps its plain name so that the lookup below can find the stored row and
    // replace it. Other reports get a free name and therefore end in the append branch.
    if (header.FactoryReport == 0) name = GetImportUniqueName(*T.Search, name, folder);

    TNORVEXTable& items = *T.Items;
    // The mark goes in front before the cut, so a full description of 250 characters loses its
    // last 9 and not the mark.
    const std::string description =
        CutAnsi(flagged ? "FIX SQL- " + header.Description : header.Description, kDescriptionLength);
    if (items.FindKey({Variant(name)}) && items.FieldByName("Folder Number")->AsInteger() == folder) {
      items.Edit();
      items.FieldByName("Factory Report")->SetAsInteger(header.FactoryReport);
    } else {
      items.Append();
      items.FieldByName("Name")->SetAsString(name);
      // For zero or less the field is not set in a new row, whereas the replacing branch writes
      // the number as it is.
      if (header.FactoryReport > 0) items.FieldByName("Factory Report")->SetAsInteger(header.FactoryReport);
      items.FieldByName("Password")->SetAsString(header.Password);
    }
    items.FieldByName("Author")->SetAsString(header.Author);
    items.FieldByName("Version")->SetAsString(header.Version);
    items.FieldByName("Category")->SetAsString(header.Category);
    items.FieldByName("Description")->SetAsString(description);
    items.FieldByName("Item Type")->SetAsInteger(itemType);
    items.FieldByName("Folder Number")->SetAsInteger(folder);
    // The size of the whole file, header included. The limit of 64 MiB keeps it within 32 bits.
    items.FieldByName("Size")->SetAsInteger(static_cast<int32_t>(size));
    items.FieldByName("Date Modified")->SetAsDateTime(header.DateModified);
    items.FieldByName("Date Created")->SetAsDateTime(header.DateCreated);
    // A field that is no blob makes the reference cast throw, which ends the run like other
    // failures.
    dynamic_cast<TBlobField&>(*items.FieldByName("Template")).SetAsBytes(stored);
    items.Post();

    // Set once the row is posted and before the deletion, whose failure is ignored: the import
    // counts even if the file stays.
    Imported = true;
    if (FOptions.DeleteAfterImport) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }

  bool Imported = false;
  int FixSqlCount = 0;

 private:
  TImportTables& T;
  const TReportImportOptions& FOptions;
};

}  // namespace

// Searches the whole template text, program code included, and knows no word boundaries. The
// bracket belongs to the word, so "YEAR (d)" does not match, while "SQL_" matches wherever it
// stands.
bool NeedsSqlCorrection(const std::string& templateText) {
  static constexpr std::array<std::string_view, 23> kWords = {
      "CONVERT(",     "TIMESTAMPDIFF(", "TIMESTAMPADD(", "CURRDATE(",    "CURRENT_DATE(", "CURRENT_TIME(",
      "CURRENT_TIMESTAMP(", "CURTIME(", "NOW(",          "MONTH(",       "HOUR(",         "MINUTE(",
      "SECOND(",      "WEEK(",          "YEAR(",         "DAYOFWEEK(",   "DAYOFYEAR(",    "MONTHNAME(",
      "DAYOFMONTH(",  "DAYNAME(",       "QUARTER(",      "SQL_",         "IIF("};
  for (std::string_view word : kWords)
    if (ContainsNoCase(templateText, word)) return true;
  return false;
}

std::string FixSqlMessage(int count) {
  return "The were at least " + std::to_string(count) +
         " reports that need to have their SQL statements corrected.\nTo identify these reports, look for "
         "\"FIX SQL\" in the report description.";
}

int32_t GetDefaultFolderByName(TNORVEXTable& folders, const std::string& name, double localNow) {
  if (name.empty()) return 0;
  if (folders.FindKey({Variant(name)})) return folders.FieldByName("Number")->AsInteger();
  folders.Append();
  folders.FieldByName("Name")->SetAsString(name);
  folders.FieldByName("Parent Number")->SetAsInteger(0);
  folders.FieldByName("Date Modified")->SetAsDateTime(localNow);
  folders.Post();
  // The number is not set in this function; it is read back from the row just posted.
  return folders.FieldByName("Number")->AsInteger();
}

std::string GetImportUniqueName(TNORVEXTable& itemsByName, const std::string& name, int32_t folder) {
  const std::string base = UTF8ToAnsi(name).substr(0, kReportNameLength);
  auto taken = [&](const std::string& candidate) {
    return itemsByName.FindKey({Variant(AnsiToUTF8(candidate))}) &&
           itemsByName.FieldByName("Folder Number")->AsInteger() == folder;
  };
  std::string candidate = base;
  // Each suffix goes onto a freshly cut base, not onto the previous candidate. With a limit of 60,
  // a taken name of 60 letters becomes its first 56 plus " (1)", and " (10)" would leave 55.
  for (int i = 1; taken(candidate); ++i) {
    const std::string suffix = " (" + std::to_string(i) + ")";
    candidate = base.substr(0, kReportNameLength - suffix.size()) + suffix;
  }
  return AnsiToUTF8(candidate);
}

bool ImportReportFiles(const std::vector<std::string>& files, const TReportImportOptions& options) {
  // Declared before the run and outside the try, so the tables outlive everything that uses them
  // and are closed at each return.
  TImportTables tables;
  try {
    tables.Folders->Open();
    tables.Items->Open();
    tables.Search->Open();
  } catch (const std::exception& e) {
    Dialogs::ShowError(e.what());
    return false;
  }
  TBusyCursor busy;
  TImportRun run(tables, options);
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      if (options.Progress) options.Progress(i);
      run.ImportFile(files[i]);
    }
  } catch (const std::exception& e) {
    Dialogs::ShowError(e.what());
    return run.Imported;
  }
  // Reached only when no file failed; it brings the progress to its full count. The SQL message
  // likewise appears only after a complete run.
  if (options.Progress) options.Progress(files.size());
  if (run.FixSqlCount > 0) Dialogs::ShowInformation(FixSqlMessage(run.FixSqlCount));
  return run.Imported;
}

}  // namespace norvex
