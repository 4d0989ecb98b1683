// The index file's header check and repair.

#include <algorithm>
#include <array>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/plan_texts.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/data_types.h"
#include "engine/storage/header_repair_log.h"
#include "engine/storage/index_file.h"

namespace norvex {

namespace {

// The empty test comes first, so name[0] is read only when there is a character.
bool StartsAsIdentifier(const std::string& name) { return !name.empty() && IsAlpha(name[0]); }

// A zero key field at the position with a field after it.
bool IsGap(const TNORVEXIndexDefinition& d, int32_t position) {
  // Zeros at the end are unused places, not gaps: {3, 5, 0, ...} has none, while {3, 0, 5, 0, ...}
  // has one at position 1.
  if (d.KeyFields[static_cast<size_t>(position)] != 0) return false;
  for (int32_t p = position + 1; p < NORVEX_MAX_KEY_FIELDS; ++p)
    if (d.KeyFields[static_cast<size_t>(p)] != 0) return true;
  return false;
}

bool HasGap(const TNORVEXIndexDefinition& d) {
  for (int32_t p = 0; p < NORVEX_MAX_KEY_FIELDS; ++p)
    if (IsGap(d, p)) return true;
  return false;
}

// A memo BLOB counts as text here, so the text index can hold a field type that CheckHeader
// refuses in slots 0 to IndexCount.
bool IsTextField(const TNORVEXFieldDefinition& field) {
  return field.DataType == NORVEX_STRING ||
         (field.DataType == NORVEX_BLOB && field.SubType == NORVEX_SUBTYPE_MEMO);
}

// Moves the key fields after the position down one place.
void RemoveKeyField(TNORVEXIndexDefinition& d, int32_t position) {
  // The descending flag has to move with its field, or the fields behind the removed one would
  // take on each other's direction. KeyFieldCount is not touched; RepairHeader sets it once the
  // whole key has been examined.
  for (int32_t p = position; p + 1 < NORVEX_MAX_KEY_FIELDS; ++p) {
    d.KeyFields[static_cast<size_t>(p)] = d.KeyFields[static_cast<size_t>(p + 1)];
    d.KeyDescendingFields[static_cast<size_t>(p)] = d.KeyDescendingFields[static_cast<size_t>(p + 1)];
  }
  // After the shift the last place still holds its old field, now also one place lower; clearing
  // it keeps the field from standing in the key twice.
  d.KeyFields[NORVEX_MAX_KEY_FIELDS - 1] = 0;
  d.KeyDescendingFields[NORVEX_MAX_KEY_FIELDS - 1] = false;
}

}  // namespace

// Stops at the first fault and changes nothing, unlike RepairHeader, which goes on through all
// slots. IndexCount must be 30 or less before this runs, because it bounds loops that index the
// 32-slot arrays directly.
void TNORVEXIndexFile::CheckHeader() {
  auto check = [this](bool valid) {
    if (!valid) RaiseTableError(NORVEX_HEADERCORRUPT);
  };
  // Three keys have to fit into a page's data area. With 4096-byte pages that is (4096 - 13) / 3 =
  // 1361 bytes; with 16384-byte pages it would be 5457, so the fixed limit of 4106 applies.
  const int32_t maximumKey = std::min(NORVEX_MAX_KEY_SIZE, GetBufferSize() / 3);
  check(CheckPageNumber(FHeader.NextFreePage));
  for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
    const TNORVEXIndexDefinition& d = FIndexDefinitions[static_cast<size_t>(slot)];
    if (slot == NORVEX_PRIMARY_INDEX_SLOT) {
      check(d.IndexName.empty() && d.KeyUnique && d.KeyFields[0] != 0);
    } else {
      check(StartsAsIdentifier(d.IndexName) && d.IndexName.size() <= NORVEX_MAX_INDEX_NAME);
      // Only secondary slots are compared with each other, since slot 0 has to be unnamed.
      // Trimming and ignoring case make "ByName" and "byname " the same name.
      for (int32_t other = 1; other <= FHeader.IndexCount; ++other)
        check(other == slot || !SameText(TrimText(FIndexDefinitions[static_cast<size_t>(other)].IndexName),
                                         TrimText(d.IndexName)));
    }
    check(d.KeyFieldCount >= 1 && d.KeyFieldCount <= NORVEX_MAX_KEY_FIELDS);
    check(!HasGap(d));
    int32_t size = 0;
    int32_t found = 0;
    // Adds up the key from the table's field definitions, one extra byte per field. The one-field
    // record-ID index with its key size of 5 therefore has 4 bytes of value and 1 extra byte.
    for (int16_t number : d.KeyFields) {
      if (number == 0) continue;
      const TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(number);
      check(field != nullptr && field->DataType != NORVEX_BLOB);
      size += GetIndexedSize(*field) + 1;
      ++found;
    }
    // The limit applies to the fields alone. A non-unique index stores 4 bytes more, so fields
    // adding up to 21 need a stored KeySize of 25, or 21 when the index is unique.
    check(size >= 1 && size <= maximumKey);
    // Pages size their entries by the stored key size and keys are built field by field up to the stored
    // count: both must be what the key fields give, as the repair sets them.
    check(d.KeySize == size + (d.KeyUnique ? 0 : 4) && d.KeyFieldCount == found);
    check(CheckPageNumber(FHeader.RootPages[static_cast<size_t>(slot)]));
    check(CheckPageNumber(FHeader.DataRootPages[static_cast<size_t>(slot)]));
  }
  // The text slot is checked whatever IndexCount says. Its key size is a constant, not a sum over
  // its fields, and it may have no key fields at all.
  const TNORVEXIndexDefinition& text = FIndexDefinitions[NORVEX_TEXT_INDEX_SLOT];
  check(text.KeyFieldCount <= NORVEX_MAX_KEY_FIELDS && SameText(text.IndexName, NORVEX_TEXT_INDEX_NAME) &&
        text.KeySize == NORVEX_TEXT_INDEX_KEY_SIZE && text.KeyCompressionType == NORVEX_KEY_COMPRESS_FULL &&
        text.NoKeyStatistics);
  check(!HasGap(text));
  int32_t textFields = 0;
  for (int16_t number : text.KeyFields) {
    if (number == 0) continue;
    const TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(number);
    check(field != nullptr && IsTextField(*field));
    ++textFields;
  }
  check(text.KeyFieldCount == textFields);
  check(CheckPageNumber(FHeader.RootPages[NORVEX_TEXT_INDEX_SLOT]));
  check(CheckPageNumber(FHeader.DataRootPages[NORVEX_TEXT_INDEX_SLOT]));
}

// Works through the same rules as CheckHeader but logs each fault and continues. Page pointers are
// only reported, while names, key fields, sizes and counts are corrected in a copy of the
// definitions. An index without a usable key is flagged first and deleted at the end, when no loop
// depends on slot positions any more.
bool TNORVEXIndexFile::RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) {
  TNORVEXRepairLog log(cursor, verifyOnly);
  const bool repair = log.Repairing();
  // Fixes go to a copy, which replaces the definitions only when repairing.
  std::array<TNORVEXIndexDefinition, NORVEX_INDEX_SLOTS> definitions = FIndexDefinitions;
  const int32_t maximumKey = std::min(NORVEX_MAX_KEY_SIZE, GetBufferSize() / 3);

  if (!CheckPageNumber(FHeader.NextFreePage)) log.Reported("Invalid free index page pointer");

  // Gaps and unknown field numbers (and for the text index fields that are not text) leave the key; answers
  // how many fields stay and the size of their key.
  auto examineKeyFields = [&](TNORVEXIndexDefinition& d, const std::string& name, bool textIndex,
                              int32_t& keySize) {
    // Example when repairing: {3, 0, 5} keeps 3, drops the gap at position 1 and becomes {3, 5};
    // position 1 is examined again and holds 5, and the zero at position 2 ends the loop with two
    // fields found.
    int32_t found = 0;
    keySize = 0;
    for (int32_t p = 0; p < NORVEX_MAX_KEY_FIELDS;) {
      const int16_t number = d.KeyFields[static_cast<size_t>(p)];
      if (number == 0 && !IsGap(d, p)) break;
      const TNORVEXFieldDefinition* field =
          number == 0 ? nullptr : FTableManager->GetFieldDefinitionByNumber(number);
      std::string fault;
      if (field == nullptr) {
        fault = "Invalid field number " + std::to_string(number) + " in index " + name;
      } else if (textIndex && !IsTextField(*field)) {
        fault = "Invalid field type " +
                NativeDataTypeToSQLString(field->DataType, field->SubType, field->DataSize, field->Decimals) +
                " in index " + name;
      }
      if (!fault.empty()) {
        log.Fault(fault, fault + ", error fixed and field removed from index");
        if (repair) {
          RemoveKeyField(d, p);
          continue;  // the field moved into this place is examined next
        }
      } else {
        ++found;
        keySize += GetIndexedSize(*field) + 1;
      }
      // Also reached for a faulty field when only verifying: the field stays in place, so the
      // position has to advance or the loop would not end.
      ++p;
    }
    return found;
  };
  auto examinePages = [&](int32_t slot, const std::string& name) {
    if (!CheckPageNumber(FHeader.RootPages[static_cast<size_t>(slot)]))
      log.Reported("Invalid root page pointer for index " + name);
    if (!CheckPageNumber(FHeader.DataRootPages[static_cast<size_t>(slot)]))
      log.Reported("Invalid data root page pointer for index " + name);
  };
  auto examineFieldCount = [&](TNORVEXIndexDefinition& d, const std::string& name, int32_t found) {
    // The count is compared with the fields that passed, so a removed field usually leads to a
    // second log line here.
    if (d.KeyFieldCount == found) return;
    log.Fixed("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + name);
    if (repair) d.KeyFieldCount = static_cast<uint8_t>(found);
  };

  for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
    TNORVEXIndexDefinition& d = definitions[static_cast<size_t>(slot)];
    // The flag is also part of the stored definition. Clearing it first makes the deletion at the
    // end depend only on what this run finds.
    d.RemoveIndex = false;
    // A copy of the name as it was found: log lines keep using it after the definition has been
    // renamed.
    const std::string name = d.IndexName;
    if (slot == NORVEX_PRIMARY_INDEX_SLOT) {
      if (!name.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
        log.Fixed("Invalid primary index definition");
        if (repair) {
          // Without a first key field there is nothing to save, so the slot falls back to the
          // record-ID index. Otherwise the user's key fields stay and only name and uniqueness are
          // corrected.
          if (d.KeyFields[0] == 0) d = AutoPrimaryIndexDefinition();
          d.IndexName.clear();
          d.KeyUnique = true;
        }
      }
    } else {
      // "1st" becomes "_1st"; a name that already has 60 characters loses its last one to make
      // room.
      const std::string renamed = ("_" + name).substr(0, NORVEX_MAX_INDEX_NAME);
      if (!StartsAsIdentifier(name)) {
        log.Fixed("Invalid index name for index " + name);
        if (repair) d.IndexName = renamed;
      }
      if (name.size() > NORVEX_MAX_INDEX_NAME) {
        log.Fixed("Invalid index name (too long) for index " + name);
        // Cuts the definition's current name, not the copy, so an underscore put in front just
        // above is kept.
        if (repair) d.IndexName = d.IndexName.substr(0, NORVEX_MAX_INDEX_NAME);
      }
      // The other names are read from the working copy, so earlier renames count. If slots 1 and 2
      // are both "ByName", slot 1 becomes "_ByName" and slot 2 then finds no duplicate; when only
      // verifying, both slots report it.
      for (int32_t other = 1; other <= FHeader.IndexCount; ++other) {
        if (other == slot ||
            !SameText(TrimText(definitions[static_cast<size_t>(other)].IndexName), TrimText(name)))
          continue;
        log.Fixed("Duplicate index name for index " + name);
        if (repair) d.IndexName = renamed;
      }
    }
    int32_t keySize = 0;
    const int32_t found = examineKeyFields(d, name, false, keySize);
    // Zero means that no key field was valid. The index is only flagged, because deleting it now
    // would shift the slots this loop is walking through.
    if (keySize == 0 || keySize > maximumKey) {
      const std::string fault = "Invalid key size of " + std::to_string(keySize) + " for index " + name;
      log.Fault(fault, fault + ", error fixed and index removed");
      if (repair) d.RemoveIndex = true;
    } else {
      const int32_t expected = keySize + (d.KeyUnique ? 0 : 4);
      if (d.KeySize != expected) {
        log.Fixed("Invalid key size of " + std::to_string(d.KeySize) + " for index " + name);
        if (repair) d.KeySize = static_cast<uint16_t>(expected);
      }
    }
    examineFieldCount(d, name, found);
    examinePages(slot, name);
  }

  TNORVEXIndexDefinition& text = definitions[NORVEX_TEXT_INDEX_SLOT];
  const std::string textName = text.IndexName;
  if (!SameText(textName, NORVEX_TEXT_INDEX_NAME) || text.KeySize != NORVEX_TEXT_INDEX_KEY_SIZE ||
      text.KeyCompressionType != NORVEX_KEY_COMPRESS_FULL || !text.NoKeyStatistics) {
    log.Fixed("Invalid index definition for index " + textName);
    if (repair) {
      text.IndexName = NORVEX_TEXT_INDEX_NAME;
      text.KeySize = NORVEX_TEXT_INDEX_KEY_SIZE;
      text.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
      text.NoKeyStatistics = true;
    }
  }
  int32_t textKeySize = 0;
  // The inner call runs first and may remove fields from the text definition; the count is then
  // compared with what is left. The summed size is ignored because this index has a fixed key
  // size.
  examineFieldCount(text, textName, examineKeyFields(text, textName, true, textKeySize));
  examinePages(NORVEX_TEXT_INDEX_SLOT, textName);

  if (repair) {
    // Has to come before the deletions, since DeleteIndex works on the member definitions and not
    // on the copy.
    FIndexDefinitions = definitions;
    // Runs from the highest slot down because a deletion moves later slots down. Going upwards
    // with slots 2 and 3 flagged, deleting 2 would move 3 into its place, and the loop would step
    // past it.
    for (int32_t slot = FHeader.IndexCount; slot >= 0; --slot)
      if (FIndexDefinitions[static_cast<size_t>(slot)].RemoveIndex) DeleteIndex(slot, true);
    FHeader.VersionNum = NORVEX_FILE_VERSION;
    MarkDirty();
  }
  return log.Valid();
}

}  // namespace norvex
