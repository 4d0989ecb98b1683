// The data file's header check and repair.

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_types.h"
#include "engine/storage/header_repair_log.h"
#include "engine/storage/locales.h"

namespace norvex {

namespace {

// Ends the messages about one field; after the field part that RepairHeader builds, a message
// reads "Invalid field length for field Name in table header".
const char kInHeader[] = " in table header";

// Strings, bytes and varbytes declare a length: up to 256 wide characters, else up to 512.
bool HasLength(const TNORVEXFieldDefinition& f) {
  return f.DataType == NORVEX_STRING || f.DataType == NORVEX_BYTES || f.DataType == NORVEX_VARBYTES;
}

uint16_t MaximumLength(const TNORVEXFieldDefinition& f) {
  return f.SubType == NORVEX_SUBTYPE_WIDECHAR ? 256 : 512;
}

// Whether another field's trimmed name is the name, case ignored.
bool NameTaken(const std::vector<TNORVEXFieldDefinition>& fields, size_t self, const std::string& name) {
  // The field itself is skipped, or it would match its own name and no name would ever count as
  // free.
  for (size_t j = 0; j < fields.size(); ++j)
    if (j != self && SameText(TrimText(fields[j].FieldName), name)) return true;
  return false;
}

// A new name for a field whose name another field has: the name with "_" and the first number that makes it
// unique, cut to fit 60 characters.
std::string UniqueFieldName(const std::vector<TNORVEXFieldDefinition>& fields, size_t self,
                            const std::string& name) {
  // Each number gives a different ending, so with a finite list of fields the loop reaches a free
  // candidate.
  for (int k = 1;; ++k) {
    const std::string suffix = '_' + std::to_string(k);
    // The name gives way to the suffix, not the reverse: a 60-character name keeps 58 characters
    // before "_1" and 57 before "_10". A short name stays whole.
    const std::string candidate = name.substr(0, NORVEX_MAX_FIELD_NAME - suffix.size()) + suffix;
    if (!NameTaken(fields, self, TrimText(candidate))) return candidate;
  }
}

// The record length of a running offset: a multiple of 8.
int64_t RoundedRecordLength(int64_t offset) { return (offset + 7) / 8 * 8; }

}  // namespace

// Tests the loaded header against values computed from the field definitions and the file size,
// and raises an error at a fault instead of collecting findings as RepairHeader does. It is not
// purely a reader: the size and decimals updates act on the live definitions.
void TNORVEXDataFile::CheckHeader() {
  if (FHeader.LocaleID != 0 && !IsValidLocale(FHeader.LocaleID)) RaiseTableError(NORVEX_CANNOTLOADLDDRV);
  auto check = [this](bool valid) {
    if (!valid) RaiseTableError(NORVEX_HEADERCORRUPT);
  };
  // Offset at which the next field must start. Each field takes a null-flag byte plus its
  // DataSize, so sizes 4 and 8 must sit at 25 and 30 and end at 39.
  int64_t offset = NORVEX_RECORD_HEADER_SIZE;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TNORVEXFieldDefinition& f = *FFieldDefinitions[i];
    // Has to come before the offset arithmetic below, which relies on DataSize.
    UpdateFieldSize(f);
    UpdateFieldDecimals(f);
    check(!f.FieldName.empty() && IsAlpha(f.FieldName[0]) && f.FieldName.size() <= NORVEX_MAX_FIELD_NAME);
    for (size_t j = 0; j < FFieldDefinitions.size(); ++j) {
      if (j == i) continue;
      check(FFieldDefinitions[j]->FieldNum != f.FieldNum);
      check(!SameText(TrimText(FFieldDefinitions[j]->FieldName), f.FieldName));
    }
    check(f.DataType != 0);
    check(HasLength(f) ? f.Length <= MaximumLength(f) : f.Length == 0);
    check(VerifyBasicExpression(f.Default, f.DataType) && VerifyBasicExpression(f.Minimum, f.DataType) &&
          VerifyBasicExpression(f.Maximum, f.DataType));
    check(f.Decimals == 0 || f.DataType == NORVEX_BCD);
    check(f.Offset == offset);
    offset += f.DataSize + 1;
    check(f.FieldNum == static_cast<int64_t>(i) + 1);
  }
  // For fields ending at 39 the header must say 40. Once this holds the divisions below have a
  // nonzero divisor, since the offset starts at 25 and rounds to at least 32.
  check(FHeader.RecordLength == RoundedRecordLength(offset));
  const int64_t size = GetSize();
  const int64_t header = GetHeaderSize();
  // A file no longer than its header part has zero slots. With a header part of 2048 bytes,
  // records of 40 and a size of 2168, there are 120 / 40 = 3.
  const int64_t slots = size > header ? (size - header) / FHeader.RecordLength : 0;
  check(size <= header || (size - header) % FHeader.RecordLength == 0);
  // Slots are numbered from 1, so three slots make 4 the next one to append, and the free-slot
  // head may be 0 (no free slot) up to 3.
  check(FHeader.NextEndingRecord == slots + 1);
  check(FHeader.NextFreeRecord >= 0 && FHeader.NextFreeRecord <= slots);
}

// Makes the same kind of tests as CheckHeader but carries on after a finding, logging each one,
// and returns the log's verdict. Every change is guarded by the repair flag, so a verifying run
// reports without altering the header, the definitions or the file.
bool TNORVEXDataFile::RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) {
  TNORVEXRepairLog log(cursor, verifyOnly);
  const bool repair = log.Repairing();
  // Fixes go to copies, which replace the header and the definitions only when repairing.
  TNORVEXDataHeader header = FHeader;
  // Duplicate names are judged against these copies, so a rename made for an earlier field is
  // already visible when later fields are tested.
  std::vector<TNORVEXFieldDefinition> fields;
  for (const auto& field : FFieldDefinitions) fields.push_back(*field);

  int64_t offset = NORVEX_RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    TNORVEXFieldDefinition& f = fields[i];
    UpdateFieldSize(f);
    UpdateFieldDecimals(f);
    // The name before any fix. The tests and messages below go by it while f.FieldName changes, so
    // one field can gather several findings.
    const std::string name = f.FieldName;
    const std::string field = " for field " + name + kInHeader;

    if (TrimText(name).empty()) {
      log.Fixed("Invalid field name (blank) for field # " + std::to_string(f.FieldNum) + kInHeader);
      // Uses the number still stored in the definition; renumbering happens only at the end of
      // this pass.
      if (repair) f.FieldName = "Repaired_Fld" + std::to_string(f.FieldNum);
    } else if (!IsAlpha(name[0])) {
      log.Fixed("Invalid field name (first character)" + field);
      if (repair) f.FieldName = ("_" + name).substr(0, NORVEX_MAX_FIELD_NAME);
    }
    if (name.size() > NORVEX_MAX_FIELD_NAME) {
      log.Fixed("Invalid field name (too long)" + field);
      if (repair) f.FieldName = f.FieldName.substr(0, NORVEX_MAX_FIELD_NAME);
    }
    // A finding is logged for each match, but the field is renamed once. With three fields named
    // "A", a repair turns the first into "A_1" and the second into "A_2", because "A_1" is taken
    // by then; the third finds no match left and stays "A".
    bool renamed = false;
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i || !SameText(TrimText(fields[j].FieldName), name)) continue;
      log.Fixed("Invalid field name (duplicate)" + field);
      if (repair && !renamed) f.FieldName = UniqueFieldName(fields, i, f.FieldName);
      renamed = true;
    }

    if (f.DataType == 0) {
      const std::string fault = "Invalid field data type (Unknown)" + field;
      log.Fault(fault, fault + ", error cannot be fixed");
    }
    if (HasLength(f)) {
      const std::string fault = "Invalid field length" + field + " (";
      if (f.Length > MaximumLength(f)) {
        log.Fault(fault + std::to_string(f.Length) + ")",
                  fault + std::to_string(f.Length) + "), error fixed");
        if (repair) {
          f.Length = MaximumLength(f);
          // The shorter length changes the size, and the running offset below must advance by the
          // new one.
          UpdateFieldSize(f);
        }
      }
      if (f.Length == 0) log.Fault(fault + "0)", fault + "0), error cannot be fixed");
    } else if (f.Length != 0) {
      log.Fixed("Invalid field length" + field);
      if (repair) f.Length = 0;
    }

    struct TText {
      const char* what;
      std::string* text;
    };
    for (const TText& t :
         {TText{"default", &f.Default}, TText{"minimum", &f.Minimum}, TText{"maximum", &f.Maximum}}) {
      if (VerifyBasicExpression(*t.text, f.DataType)) continue;
      log.Fixed(std::string("Invalid ") + t.what + " value" + field);
      if (repair) t.text->clear();
    }
    if (f.Decimals != 0 && f.DataType != NORVEX_BCD) {
      log.Fixed("Invalid field decimals" + field);
      if (repair) {
        f.Decimals = 0;
        UpdateFieldDecimals(f);
      }
    }
    // The expected offset grows from the field sizes, not from stored offsets, so one wrong offset
    // does not make the following fields look wrong too.
    if (f.Offset != offset) {
      log.Fixed("Invalid field offset" + field);
      if (repair) f.Offset = static_cast<uint16_t>(offset);
    }
    offset += f.DataSize + 1;
    if (f.FieldNum != static_cast<int64_t>(i) + 1) {
      log.Fixed("Invalid field number" + field);
      if (repair) f.FieldNum = static_cast<uint16_t>(i + 1);
    }
  }

  // The slots are measured with the length the record must have, whatever the header says.
  const int64_t length = RoundedRecordLength(offset);
  // The field sizes decide the length, so one above the limit is only reported and the header
  // keeps its value.
  if (header.RecordLength != length) {
    const std::string fault = "Invalid physical record length in table header";
    if (length <= NORVEX_MAX_RECORD_LENGTH) {
      log.Fixed(fault);
      if (repair) header.RecordLength = static_cast<uint16_t>(length);
    } else {
      log.Fault(fault, fault + ", error cannot be fixed");
    }
  }
  const int64_t headerSize = GetHeaderSize();
  int64_t size = GetSize();
  // Bytes left over after the last whole slot. With a header part of 2048, a length of 40 and a
  // size of 2180, 132 % 40 leaves 12, and a repair cuts the file to 2168.
  const int64_t remainder = size > headerSize ? (size - headerSize) % length : 0;
  if (remainder != 0) {
    log.Fixed("Physical records not aligned on even record size boundaries");
    if (repair) {
      // Unlike the other fixes, this one reaches the file at once. The size is read again so that
      // the slot count below rests on what the file now holds.
      TruncateFile(size - remainder);
      size = GetSize();
    }
  }
  const int64_t slots = size > headerSize ? (size - headerSize) / length : 0;
  if (header.NextEndingRecord != slots + 1) {
    log.Fixed("Physical record count not correct");
    if (repair) header.NextEndingRecord = static_cast<int32_t>(slots + 1);
  }
  if (header.NextFreeRecord < 0 || header.NextFreeRecord > slots) {
    log.Fixed("Invalid next free record pointer");
    if (repair) header.NextFreeRecord = 0;
  }
  uint16_t blobFields = 0;
  for (const TNORVEXFieldDefinition& f : fields)
    if (f.DataType == NORVEX_BLOB) ++blobFields;
  if (header.BlobFieldCount != blobFields) {
    log.Fixed("Invalid BLOB field count in table header");
    if (repair) header.BlobFieldCount = blobFields;
  }

  // Until here the live header and definitions were untouched, so an exception on the way leaves
  // them as they were. A repairing run gets here even when it found no fault.
  if (repair) {
    header.VersionNum = NORVEX_FILE_VERSION;
    // Any repair empties the free-slot chain, even if its head was in range, because only the head
    // was tested and the links between slots were not followed.
    header.NextFreeRecord = 0;
    header.IsDirty = true;
    FHeader = header;
    // The values go into the existing definition objects, so pointers to them stay valid.
    for (size_t i = 0; i < fields.size(); ++i) *FFieldDefinitions[i] = fields[i];
    FFieldsAreDirty = true;
  }
  return log.Valid();
}

}  // namespace norvex
