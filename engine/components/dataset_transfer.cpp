// Delimited text and record streams of a data set, on the cursor the table or the query hands in.

#include <array>
#include <limits>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// The cursor's text routines take at most this many columns.
constexpr int kMaxListFields = 1024;

// The definitions handed to the cursor for the columns of a file: copies of the cursor's definitions that
// live as long as this object, one entry per column, an empty entry skipping its column.
class TColumnDefinitions {
 public:
  // Refuses a list the array cannot hold before anything is read or written.
  explicit TColumnDefinitions(const TStrings* names) {
    if (names != nullptr && names->Count() > kMaxListFields) {
      throw EDatabaseError("A field list can name at most " + std::to_string(kMaxListFields) + " fields, not " +
                           std::to_string(names->Count()));
    }
  }
  TColumnDefinitions(const TColumnDefinitions&) = delete;
  TColumnDefinitions& operator=(const TColumnDefinitions&) = delete;

  // Every field of the cursor, in order.
  void AddAllFields(const TNORVEXCursor& cursor) {
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) Add(&cursor.GetFieldDefinition(pos));
  }
  // A copy of definition (none: the column is skipped) for the next column.
  void Add(const TNORVEXFieldDefinition* definition) {
    const size_t column = FCount++;
    if (definition == nullptr) return;
    FCopies[column] = std::make_unique<TNORVEXFieldDefinition>(*definition);
    FEntries[column] = FCopies[column].get();
  }

  uint16_t Count() const { return static_cast<uint16_t>(FCount); }
  const TNORVEXFieldDefinition* const* Entries() const { return FEntries.data(); }

 private:
  std::array<std::unique_ptr<TNORVEXFieldDefinition>, kMaxListFields> FCopies;
  std::array<const TNORVEXFieldDefinition*, kMaxListFields> FEntries{};
  size_t FCount = 0;
};

}  // namespace

template <typename TOperation>
void TNORVEXDataSet::RunOnCursor(bool resync, TOperation operation) {
  const bool open = Active();
  if (open) CheckBrowseMode();
  try {
    operation();
  } catch (...) {
    if (open) {
      try {
        ReturnToRecord(resync);
      } catch (const std::exception& e) {
        InternalHandleException(e);
      }
    }
    throw;
  }
  if (open) ReturnToRecord(resync);
}

void TNORVEXDataSet::ReturnToRecord(bool resync) {
  CursorPosChanged();
  UpdateCursorPos();
  if (resync) Resync(false, false);
}

void TNORVEXDataSet::ImportData(TNORVEXCursor& cursor, const std::string& fileToImport, char delimiter,
                                bool readHeaders, const TStrings* fieldsToImport, const std::string& dateFormat,
                                const std::string& timeFormat, char decSeparator) {
  TColumnDefinitions columns(fieldsToImport);
  RunOnCursor(true, [&] {
    if (!readHeaders) {
      if (fieldsToImport == nullptr) {
        columns.AddAllFields(cursor);
      } else {
        for (int i = 0; i < fieldsToImport->Count(); ++i) {
          const std::string name = UTF8ToAnsi(fieldsToImport->Strings(i));
          columns.Add(cursor.FieldExists(name) ? &cursor.GetFieldDefinitionByName(name) : nullptr);
        }
      }
    }
    cursor.SetProgressCallback(this, CursorRelay<&ImportProgress>);
    cursor.ImportTable(UTF8ToAnsi(fileToImport), delimiter, columns.Count(), columns.Entries(),
                       UTF8ToAnsi(dateFormat), UTF8ToAnsi(timeFormat), decSeparator, readHeaders,
                       static_cast<bool>(OnImportProgress));
  });
}

void TNORVEXDataSet::ExportData(TNORVEXCursor& cursor, const std::string& exportToFile, char delimiter,
                                bool writeHeaders, const TStrings* fieldsToExport, const std::string& dateFormat,
                                const std::string& timeFormat, char decSeparator) {
  TColumnDefinitions columns(fieldsToExport);
  RunOnCursor(false, [&] {
    // Every name is resolved before the cursor creates the file: an unknown one leaves no file behind.
    if (fieldsToExport == nullptr) {
      columns.AddAllFields(cursor);
    } else {
      for (int i = 0; i < fieldsToExport->Count(); ++i) {
        columns.Add(&cursor.GetFieldDefinitionByName(UTF8ToAnsi(fieldsToExport->Strings(i))));
      }
    }
    cursor.SetProgressCallback(this, CursorRelay<&ExportProgress>);
    cursor.ExportTable(UTF8ToAnsi(exportToFile), delimiter, columns.Count(), columns.Entries(),
                       UTF8ToAnsi(dateFormat), UTF8ToAnsi(timeFormat), decSeparator, writeHeaders,
                       static_cast<bool>(OnExportProgress));
  });
}

void TNORVEXDataSet::LoadDataFromStream(TNORVEXCursor& cursor, TStream& sourceStream) {
  RunOnCursor(true, [&] {
    cursor.SetProgressCallback(this, CursorRelay<&LoadFromStreamProgress>);
    const int64_t size = sourceStream.Size();
    // The cursor takes a record stream of at most 2^31 - 1 bytes, the most it ever writes.
    if (size > std::numeric_limits<int32_t>::max()) {
      EngineManager().RaiseError(NORVEX_LOADSTREAMERROR, {.TableName = cursor.GetProperTableName()});
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    sourceStream.SetPosition(0);
    if (size > 0) sourceStream.ReadBuffer(buffer.data(), size);
    cursor.LoadFromStream(buffer.data(), static_cast<int32_t>(size), 0, static_cast<bool>(OnLoadFromStreamProgress),
                          false);
  });
}

void TNORVEXDataSet::SaveDataToStream(TNORVEXCursor& cursor, TStream& destStream) {
  RunOnCursor(false, [&] {
    cursor.SetProgressCallback(this, CursorRelay<&SaveToStreamProgress>);
    std::vector<uint8_t> buffer;
    cursor.SaveToStream(buffer, 0, static_cast<bool>(OnSaveToStreamProgress));
    destStream.SetSize(0);
    destStream.SetPosition(0);
    if (!buffer.empty()) destStream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
  });
}

}  // namespace norvex
