// The table component's delimited text and record streams: the table's open cursor, or one of its own
// opened shared for the call, goes to the data set's import, export and stream operations.

#include "engine/components/table_component.h"
#include "engine/components/table_cursor.h"

namespace norvex {

void TNORVEXTable::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                               const TStrings* fieldsToImport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  ImportData(*cursor, fileToImport, delimiter, readHeaders, fieldsToImport, dateFormat, timeFormat, decSeparator);
  cursor.Release();
}

void TNORVEXTable::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                               const TStrings* fieldsToExport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  ExportData(*cursor, exportToFile, delimiter, writeHeaders, fieldsToExport, dateFormat, timeFormat, decSeparator);
  cursor.Release();
}

void TNORVEXTable::LoadFromStream(TStream& sourceStream) {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  LoadDataFromStream(*cursor, sourceStream);
  cursor.Release();
}

void TNORVEXTable::SaveToStream(TStream& destStream) {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  SaveDataToStream(*cursor, destStream);
  cursor.Release();
}

}  // namespace norvex
