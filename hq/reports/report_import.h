#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TNORVEXTable;

// The import of report export files (report_header.h) into the report library, over the tables of the session
// "RemoteSession" and the database "SystemDatabase": "ReportFolder" and "ReportItem" by their name indexes, and
// a second "ReportItem" for name searches. Messages go through Dialogs.
//
// Each file, in list order: the header; the template converted to its text form, the foreign data plug-in and
// database type names replaced, checked for SQL that the engine words differently (such a report gets "FIX
// SQL- " before its description and is counted); the text back to the stored template; the item type from the
// extension (".dtm" 3, ".ctm" 2, else 1); the target folder; the report name from the file name, made unique
// in the target folder unless the file holds a factory report; then the row of that name in the target folder
// is replaced (number, name, password and favorite mark kept) or a row is appended.
//
// A file that cannot be read, is 417 bytes or shorter, is above 64 MiB, holds no template of this program, a
// date outside 1 January 0001 to 31 December 9999 or a name that is empty once cleaned ends the run there with
// an error message: the rows posted before stay, the later files are neither imported nor deleted. The tables
// are closed on every path.
struct TReportImportOptions {
  int32_t Folder = 0;             // the target folder, and the fall-back when a file names none
  bool UseFileFolders = true;     // each report goes to the folder its file names (made when missing)
  bool DeleteAfterImport = false; // each file is deleted once its row is posted
  // Told the number of files done before each file is read.
  std::function<void(size_t done)> Progress;
};

// Imports the files; true when at least one was imported. The tables that cannot be opened are reported and
// nothing is imported.
bool ImportReportFiles(const std::vector<std::string>& files, const TReportImportOptions& options);

// The folder of that name in the open "ReportFolder" (its index "By Name", without case): its "Number", or a
// new row with "Parent Number" 0 and "Date Modified" := localNow. 0 for an empty name.
int32_t GetDefaultFolderByName(TNORVEXTable& folders, const std::string& name, double localNow);

// The import's unique name: name, "name (1)", "name (2)", ... until the first row of that name in the open
// item table's name index (without case) is missing or lies in another folder. Each candidate keeps within
// the report name length.
std::string GetImportUniqueName(TNORVEXTable& itemsByName, const std::string& name, int32_t folder);

// The closing message when reports need their SQL corrected.
std::string FixSqlMessage(int count);

// Whether a template's text form holds one of the SQL words the engine spells differently.
bool NeedsSqlCorrection(const std::string& templateText);

}  // namespace norvex
