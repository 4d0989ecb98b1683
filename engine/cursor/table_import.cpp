// Import of a delimited text file into a cursor's table, token by token through the import parser.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/delimited_text.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/import_parser.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

constexpr size_t kMaxValueLength = 512;  // characters of a value that are used
// A value's text and its converted form share the buffer: room for the text, its terminator and any value.
constexpr size_t kImportValueBufferSize = 1024;

// The file read through a window of 65,536 bytes and a terminating 0. The window always starts at a line
// start; it is refilled only when no further line end lies in it, so every line must fit.
class TImportWindow {
 public:
  explicit TImportWindow(TNORVEXEngineFile& file) : FFile(file), FFileSize(file.GetSize()) {}

  // Moves the bytes from `from` on to the front and fills the window behind them.
  void Refill(const char* from) {
    const size_t rest = static_cast<size_t>(FBuffer.data() + FLength - from);
    FStart += static_cast<int64_t>(FLength - rest);
    std::memmove(FBuffer.data(), from, rest);
    const int64_t wanted = std::min<int64_t>(NORVEX_TEXT_WINDOW_SIZE - static_cast<int64_t>(rest),
                                             FFileSize - FRead);
    int32_t got = 0;
    if (wanted > 0) got = FFile.Read(FBuffer.data() + rest, static_cast<int32_t>(wanted), true);
    FRead += got;
    if (got < wanted) FRead = FFileSize;  // the file ended early: read to its end
    FLength = rest + static_cast<size_t>(got);
    FBuffer[FLength] = 0;
  }
  const char* Data() const { return FBuffer.data(); }
  const char* End() const { return FBuffer.data() + FLength; }
  bool AtFileEnd() const { return FRead >= FFileSize; }
  // Bytes of the file before the position in the window.
  int64_t Consumed(const char* at) const { return FStart + (at - FBuffer.data()); }
  int64_t FileSize() const { return FFileSize; }

 private:
  TNORVEXEngineFile& FFile;
  int64_t FFileSize;
  int64_t FRead = 0;   // bytes of the file read so far
  int64_t FStart = 0;  // file offset of the window's first byte
  std::vector<char> FBuffer = std::vector<char>(NORVEX_TEXT_WINDOW_SIZE + 1, 0);
  size_t FLength = 0;
};

}  // namespace

int32_t TNORVEXCursor::ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                                   const TNORVEXFieldDefinition* const* fields, const std::string& dateFormat,
                                   const std::string& timeFormat, char decSeparator, bool readHeaders,
                                   bool sendProgress) {
  CheckTextArguments(*this, NORVEX_IMPORTERROR, delimiter, fieldCount, true);
  if (IsRemote())
    return RemoteTransferTable(true, fileName, delimiter, fieldCount, fields, dateFormat, timeFormat,
                               decSeparator, readHeaders, sendProgress);
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  TNORVEXEngineFile file(engine.FileServices());
  file.SetFileName(fileName);
  file.SetExclusive(true);
  file.SetReadOnly(true);
  file.OpenFile();
  TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);

  int32_t appended = 0;
  try {
    TImportWindow window(file);
    TNORVEXImportParser parser(nullptr);
    parser.FFieldDelimiter = delimiter;
    parser.FErrorCode = NORVEX_IMPORTERROR;
    parser.FErrorTableName = GetProperTableName();
    parser.FErrorContext = "import data";
    if (fieldCount == 0 && !readHeaders) parser.InvalidError("No fields specified");
    std::vector<int32_t> columns;  // cursor positions; 0 skips the column
    if (!readHeaders)
      for (uint16_t i = 0; i < fieldCount; ++i)
        columns.push_back(fields[i] == nullptr ? 0 : TextColumnPosition(*this, fields[i]));

    window.Refill(window.Data());
    parser.SetExpression(window.Data());
    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> value(kImportValueBufferSize);
    InitRecord(record.data());
    size_t column = 0;
    bool lineHasData = false;
    bool firstLine = true;
    auto headerLine = [&] { return firstLine && readHeaders; };

    // One value into the column's field; a value that does not convert is the parser's invalid expression.
    auto storeValue = [&](int32_t pos) {
      const TNORVEXFieldDefinition& field = GetFieldDefinition(pos);
      if (field.DataType == NORVEX_BLOB) {
        PutField(pos, record.data(), nullptr, false, false);
        return;
      }
      const std::string text = parser.TokenAsString().substr(0, kMaxValueLength);
      const size_t room = std::max(kImportValueBufferSize, static_cast<size_t>(field.DataSize) + kMaxValueLength + 1);
      if (value.size() < room) value.resize(room);
      std::fill(value.begin(), value.end(), 0);
      std::memcpy(value.data(), text.data(), text.size());
      bool converted = true;
      switch (field.DataType) {
        case NORVEX_FLOAT:
        case NORVEX_BCD:
          converted = ConvertFormatToNumber(value.data(), value.size(), field.DataType, field.DataDecimals,
                                            decSeparator);
          break;
        case NORVEX_DATE:
        case NORVEX_TIME:
        case NORVEX_TIMESTAMP:
          converted = ConvertFormatToDateTime(value.data(), value.size(), field.DataType, dateFormat, timeFormat);
          break;
        default:
          converted = ConvertExpression(NORVEX_STRING, static_cast<uint16_t>(kMaxValueLength), 0, field.DataType,
                                        field.DataSize, field.DataDecimals, value.data());
          break;
      }
      if (!converted) parser.InvalidExpressionError();
      PutField(pos, record.data(), value.data(), false, false);
    };

    // The line ends: its record appended (not the header's), and the next line starts fresh.
    auto endLine = [&] {
      if (headerLine() && !lineHasData) parser.InvalidError("No fields specified");
      parser.IncLine();
      if (lineHasData && !headerLine()) {
        AppendRecord(record.data(), false, true, false, false, false);
        ++appended;
      }
      InitRecord(record.data());
      column = 0;
      lineHasData = false;
      firstLine = false;
      progress.Progress(window.Consumed(parser.FPtr), window.FileSize());
      // Unless another line end lies ahead in the window (or nothing more is to come), the rest moves to the
      // front and the window fills behind it; the line count goes on.
      if (window.AtFileEnd() || std::find(parser.FPtr, window.End(), '\n') != window.End()) return;
      window.Refill(parser.FPtr);
      const int32_t line = parser.FCurLine;
      parser.SetExpression(window.Data());
      parser.FCurLine = line;
    };

    for (;;) {
      const uint8_t token = parser.NextToken();
      if (token == NORVEX_IMPORT_END) {
        // A 0 byte inside the text, or a line that does not fit the window.
        if (parser.FTokenPtr < window.End() || !window.AtFileEnd()) parser.InvalidExpressionError();
        if (lineHasData && !headerLine()) {
          AppendRecord(record.data(), false, true, false, false, false);
          ++appended;
        }
        break;
      }
      if (token == static_cast<uint8_t>(delimiter)) {
        lineHasData = true;
        ++column;
      } else if (token == NORVEX_IMPORT_VALUE || token == NORVEX_IMPORT_SINGLE_QUOTED ||
                 token == NORVEX_IMPORT_DOUBLE_QUOTED) {
        if (headerLine()) {
          lineHasData = true;
          if (columns.size() >= NORVEX_TEXT_MAX_COLUMNS)
            RaiseTextError(*this, NORVEX_IMPORTERROR, "Invalid number of fields");
          const TNORVEXFieldDefinition& named = GetFieldDefinitionByName(parser.TokenAsString());
          columns.resize(column + 1, 0);
          columns[column] = TextColumnPosition(*this, &named);
        } else {
          if (column >= columns.size()) parser.InvalidError("Invalid number of fields");
          if (columns[column] != 0) {
            lineHasData = true;
            storeValue(columns[column]);
          }
        }
      } else if (token == '\r') {
        if (parser.NextToken() != '\n') parser.ExpectedTokenError('\n');
        endLine();
      } else if (token == '\n') {
        // A bare line feed (text written on Linux) ends a line as CR LF does.
        endLine();
      }
    }
  } catch (...) {
    file.CloseFile();
    // The import's own error is the one to report; the records appended before it stay and show after the
    // refresh, which a failure of its own leaves to the cursor's next operation.
    try {
      ForceRefresh();
    } catch (...) {
    }
    throw;
  }
  file.CloseFile();
  ForceRefresh();
  progress.Finish();
  return appended;
}

}  // namespace norvex
