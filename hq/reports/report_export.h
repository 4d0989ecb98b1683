#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/reports/report_header.h"

namespace norvex {

class TNORVEXTable;

// Writing stored reports to report export files (see report_header.h). Messages go through Dialogs, the save
// and folder dialogs through FileDialogs.

// The file name proposed for a report name: \ / : * ? " < > | and control characters become spaces; a name
// that leaves nothing becomes "Report". The result never names another folder.
std::string ReportExportFileName(const std::string& reportName);

// The file name with the extension of its item type (".rtm" 1, ".ctm" 2, ".dtm" 3, none for others), unless
// its last four characters, lowercased, occur in ".rtm .dtm .ctm" already.
std::string WithReportExtension(const std::string& fileName, int itemType);

// Writes the current row of the open item table to a file (created or replaced), with the extension rule
// above; folders is the open "ReportFolder", which names the row's folder. A file that cannot be written
// shows "File "<name>" cannot be saved" and leaves nothing behind; false then.
bool ExportAReport(TNORVEXTable& items, TNORVEXTable& folders, const std::string& fileName,
                   uint8_t version = kReportFileVersion);

// Nothing for n <= 0. With fewer than two selected entries, report n through the save dialog; otherwise the
// folder dialog and, for each selected report that exists, in order, a file of its name directly inside
// that folder. A report that cannot be written does not stop the others.
void ExportReports(TNORVEXTable& items, TNORVEXTable& folders, int32_t n, const std::vector<std::string>& selected,
                   uint8_t version = kReportFileVersion);

inline constexpr const char* kExportDialogTitle = "Export Template Report to File";
inline constexpr const char* kExportDialogFilter = "Report Files|*.rtm|Code Files|*.ctm|Data Module|*.dtm";

}  // namespace norvex
