// The query component's delimited text and record streams, on its open result cursor.

#include "engine/components/query.h"

namespace norvex {

void TNORVEXQuery::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                               const TStrings* fieldsToImport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
  // A closed query raises EDatabaseError here, before FHandle is dereferenced; the three methods
  // below keep the same order.
  CheckActive();
  ImportData(*FHandle, fileToImport, delimiter, readHeaders, fieldsToImport, dateFormat, timeFormat, decSeparator);
}

void TNORVEXQuery::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                               const TStrings* fieldsToExport, const std::string& dateFormat,
                               const std::string& timeFormat, char decSeparator) {
  // Checking first also means that a closed query creates no file.
  CheckActive();
  ExportData(*FHandle, exportToFile, delimiter, writeHeaders, fieldsToExport, dateFormat, timeFormat, decSeparator);
}

void TNORVEXQuery::LoadFromStream(TStream& sourceStream) {
  // The rows enter through the result cursor, so with a live result they land in the query's
  // table.
  CheckActive();
  LoadDataFromStream(*FHandle, sourceStream);
}

void TNORVEXQuery::SaveToStream(TStream& destStream) {
  CheckActive();
  SaveDataToStream(*FHandle, destStream);
}

}  // namespace norvex
