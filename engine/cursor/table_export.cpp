// Export of a cursor's records to a delimited text file.

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/delimited_text.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// Room for any value's text: ConvertExpression writes up to 512 characters and a terminator.
constexpr size_t kValueBufferSize = 1024;

// Output staged in blocks of the window size and written to the file.
class TTextWriter {
 public:
  explicit TTextWriter(TNORVEXEngineFile& file) : FFile(file) { FStaged.reserve(NORVEX_TEXT_WINDOW_SIZE); }
  void Add(const std::string& text) {
    // What is staged goes out before a text that would fill the block, so no text is split. A text
    // longer than the window is staged whole. With a window of 65,536, 65,000 staged bytes and a
    // text of 600 give 65,600, so the 65,000 are written first.
    if (FStaged.size() + text.size() >= static_cast<size_t>(NORVEX_TEXT_WINDOW_SIZE)) Flush();
    FStaged += text;
  }
  // There is no flush on destruction: the user of the writer must call this after the last Add, or
  // the end of the text is lost.
  void Flush() {
    if (!FStaged.empty()) FFile.Write(FStaged.data(), static_cast<int32_t>(FStaged.size()));
    FStaged.clear();
  }

 private:
  TNORVEXEngineFile& FFile;
  std::string FStaged;
};

// The text between double quotes, each inner double quote doubled.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The value a"b comes out as "a""b", so a reader can tell an inner quote from the closing one.
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Bare unless the text would end or split the value or line: then quoted, so every line keeps its columns.
std::string QuotedWhenNeeded(const std::string& text, char delimiter) {
  if (text.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) return text;
  return Quoted(text);
}

}  // namespace

// Returns the number of records written. The arguments are checked ahead of the remote branch, so
// both ways of exporting start from the same checks.
int32_t TNORVEXCursor::ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                                   const TNORVEXFieldDefinition* const* fields, const std::string& dateFormat,
                                   const std::string& timeFormat, char decSeparator, bool writeHeaders,
                                   bool sendProgress) {
  CheckTextArguments(*this, NORVEX_EXPORTERROR, delimiter, fieldCount, false);
  if (IsRemote())
    return RemoteTransferTable(false, fileName, delimiter, fieldCount, fields, dateFormat, timeFormat,
                               decSeparator, writeHeaders, sendProgress);
  if (fieldCount == 0) RaiseTextError(*this, NORVEX_EXPORTERROR, "No fields specified for export data");
  std::vector<int32_t> columns;
  // Columns are resolved before the file is created, so an error raised here leaves no new file
  // behind.
  for (uint16_t i = 0; i < fieldCount; ++i) columns.push_back(TextColumnPosition(*this, fields[i]));

  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  TNORVEXEngineFile file(engine.FileServices());
  file.SetFileName(fileName);
  file.SetExclusive(true);
  file.CreateFile();
  TTextWriter out(file);
  // Taken once and used for progress alone; the loop below ends by the result of GetNextRecord,
  // not by this count.
  const int32_t total = GetRecordCount();
  TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);

  int32_t written = 0;
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> value(kValueBufferSize);
  // The value of a column as text; empty for a null value and for every BLOB.
  auto valueText = [&](const TNORVEXFieldDefinition& field, int32_t pos) -> std::string {
    if (field.DataType == NORVEX_BLOB) return {};
    // The buffer grows with the widest field and is not shrunk: a field of size 10 needs 1034
    // bytes, so the initial 1024 become 1034.
    if (value.size() < static_cast<size_t>(field.DataSize) + kValueBufferSize)
      value.resize(static_cast<size_t>(field.DataSize) + kValueBufferSize);
    // The result is read up to its first 0 byte, so bytes of a longer earlier value must not
    // remain behind a shorter one.
    std::fill(value.begin(), value.end(), 0);
    bool blank = true;
    GetField(pos, record.data(), value.data(), blank);
    // A null gives nothing between the delimiters, while a string that is empty but not null gives
    // a pair of quotes, which keeps the two apart in the file.
    if (blank) return {};
    bool converted = true;
    switch (field.DataType) {
      case NORVEX_STRING:
        return Quoted(reinterpret_cast<const char*>(value.data()));
      case NORVEX_FLOAT:
      case NORVEX_BCD:
        // The conversions work in place: the value's bytes go in and its text comes back in the
        // same buffer. A number such as 1,5 exported with a comma as delimiter is then quoted by
        // the return below.
        converted = ConvertNumberToFormat(value.data(), value.size(), field.DataType, decSeparator);
        break;
      case NORVEX_DATE:
      case NORVEX_TIME:
      case NORVEX_TIMESTAMP:
        converted = ConvertDateTimeToFormat(value.data(), value.size(), field.DataType, dateFormat, timeFormat);
        break;
      default:
        converted = ConvertExpression(field.DataType, field.DataSize, field.DataDecimals, NORVEX_STRING, 512, 0,
                                      value.data());
        break;
    }
    if (!converted) RaiseTextError(*this, NORVEX_EXPORTERROR, "Error exporting data value", field.FieldName);
    return QuotedWhenNeeded(reinterpret_cast<const char*>(value.data()), delimiter);
  };

  try {
    SetToBegin();
    if (writeHeaders) {
      std::string line;
      for (size_t c = 0; c < columns.size(); ++c) {
        line += QuotedWhenNeeded(GetFieldDefinition(columns[c]).FieldName, delimiter);
        // With three columns, the first two are followed by the delimiter and the third by CR LF.
        // The records below follow the same pattern.
        line += c + 1 < columns.size() ? std::string(1, delimiter) : std::string("\r\n");
      }
      out.Add(line);
    }
    while (GetNextRecord(record.data()) == 0) {
      for (size_t c = 0; c < columns.size(); ++c) {
        std::string text = valueText(GetFieldDefinition(columns[c]), columns[c]);
        text += c + 1 < columns.size() ? std::string(1, delimiter) : std::string("\r\n");
        out.Add(text);
      }
      ++written;
      if (total > 0) progress.Progress(written, total);
    }
    // The last block is written inside the try, so a failed write closes the file as well.
    out.Flush();
  } catch (...) {
    // The file is closed but not deleted: blocks written before the failure stay in it, and text
    // still staged is dropped.
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  if (total > 0 || written > 0) progress.Finish();
  return written;
}

}  // namespace norvex
