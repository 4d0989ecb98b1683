/*
 * Translates between the engine's numeric codes and the component layer's enumerations and sets:
 * field types, rights words and statement kinds. DecodeFieldDefinition builds on NativeToFieldType
 * to turn an engine field definition into platform values, and CheckTypeSize holds the size rule
 * for such types. The functions keep no state between calls. Unknown codes mostly fall back to a
 * neutral value, while a bad size raises an exception. The two field type maps are not exact
 * inverses, since several types on either side share one counterpart.
 */
#include "engine/components/type_maps.h"

#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// The refinement of a string-like native type by its subtype.
TFieldType StringKind(TNORVEXNativeSubType subType, TFieldType plain) {
  // These subtypes win over the plain type for bytes as well as strings: a NORVEX_BYTES field with
  // the GUID subtype becomes ftGuid, not ftBytes.
  if (subType == NORVEX_SUBTYPE_FIXEDCHAR) return ftFixedChar;
  if (subType == NORVEX_SUBTYPE_GUID) return ftGuid;
  return plain;
}

}  // namespace

TFieldType NativeToFieldType(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType) {
  switch (dataType) {
    case NORVEX_STRING: return StringKind(subType, ftString);
    case NORVEX_DATE: return ftDate;
    case NORVEX_BLOB:
      // Three subtypes are read as memo, but FieldTypeToNative writes only 22 for it, so 24 and 33
      // do not survive a round trip. A subtype not listed still gives a usable ftBlob.
      switch (subType) {
        case 22:
        case 24:
        case 33: return ftMemo;
        case 26: return ftGraphic;
        default: return ftBlob;
      }
    case NORVEX_BOOLEAN: return ftBoolean;
    case NORVEX_SMALLINT: return ftSmallint;
    case NORVEX_INTEGER: return subType == NORVEX_SUBTYPE_AUTOINC ? ftAutoInc : ftInteger;
    case NORVEX_FLOAT: return subType == NORVEX_SUBTYPE_MONEY ? ftCurrency : ftFloat;
    case NORVEX_BCD: return ftBCD;
    case NORVEX_BYTES: return StringKind(subType, ftBytes);
    case NORVEX_TIME: return ftTime;
    case NORVEX_TIMESTAMP: return ftDateTime;
    case NORVEX_WORD: return ftWord;
    // Read only: FieldTypeToNative writes ftInteger as 6 and ftLargeint as 18, so types 13 and 19
    // come back under another number.
    case 13: return ftInteger;
    case NORVEX_VARBYTES: return StringKind(subType, ftVarBytes);
    case NORVEX_LARGEINT:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

// Both outputs are overwritten on each call, whatever the caller had in them. Some field types
// lose their identity: ftWideString gives 1/0 like ftString, and ftFmtMemo gives 3/22 like ftMemo,
// so mapping back yields the plainer type.
void FieldTypeToNative(TFieldType fieldType, TNORVEXNativeDataType& dataType, TNORVEXNativeSubType& subType) {
  struct Pair {
    uint8_t type, sub;
  };
  Pair p{0, 0};
  switch (fieldType) {
    case ftString: p = {1, 0}; break;
    case ftSmallint: p = {5, 0}; break;
    case ftInteger: p = {6, 0}; break;
    case ftWord: p = {12, 0}; break;
    case ftBoolean: p = {4, 0}; break;
    case ftFloat: p = {7, 0}; break;
    case ftCurrency: p = {7, 21}; break;
    case ftBCD: p = {8, 0}; break;
    case ftDate: p = {2, 0}; break;
    case ftTime: p = {10, 0}; break;
    case ftDateTime: p = {11, 0}; break;
    case ftBytes: p = {9, 0}; break;
    case ftVarBytes: p = {15, 0}; break;
    case ftAutoInc: p = {6, 29}; break;
    case ftBlob: p = {3, 0}; break;
    case ftMemo: p = {3, 22}; break;
    case ftGraphic: p = {3, 26}; break;
    case ftFmtMemo: p = {3, 22}; break;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: p = {3, 0}; break;
    case ftCursor: p = {17, 0}; break;
    case ftFixedChar: p = {1, 31}; break;
    case ftWideString: p = {1, 0}; break;
    case ftLargeint: p = {18, 0}; break;
    case ftADT: p = {20, 0}; break;
    case ftArray: p = {21, 0}; break;
    case ftReference: p = {22, 0}; break;
    case ftDataSet: p = {23, 0}; break;
    case ftOraBlob:
    case ftOraClob: p = {3, 0}; break;
    case ftGuid: p = {1, 50}; break;
    default: break;
  }
  dataType = p.type;
  subType = p.sub;
}

// For a string, 512 passes while 0 and 513 raise. BCD accepts 0 because its size counts decimal
// places. The default branch also refuses a harmless-looking size, such as 4 for ftInteger.
void CheckTypeSize(TFieldType fieldType, uint16_t size) {
  bool ok;
  switch (fieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes: ok = size >= 1 && size <= 512; break;
    case ftBCD: ok = size <= 32; break;
    default: ok = size == 0; break;
  }
  if (!ok) throw EDatabaseError("Invalid field size");
}

TDecodedFieldDefinition DecodeFieldDefinition(const TNORVEXFieldDefinition& field) {
  TDecodedFieldDefinition d;
  d.FieldNo = field.FieldNum;
  d.Name = AnsiToUTF8(field.FieldName);
  d.Description = AnsiToUTF8(field.Description);
  d.Minimum = AnsiToUTF8(field.Minimum);
  d.Maximum = AnsiToUTF8(field.Maximum);
  d.Default = AnsiToUTF8(field.Default);
  d.Required = field.Required;
  // The byte is compared before the cast, so a value beyond fcUpperCase becomes fcNoChange and not
  // an enumerator that does not exist.
  d.CharCase = field.CharCase <= fcUpperCase ? static_cast<TFieldCharCase>(field.CharCase) : fcNoChange;
  d.Compression = field.Compression;
  d.DataType = NativeToFieldType(field.DataType, field.SubType);
  // Chosen by the native type, not by the mapped one, so fixed character and GUID fields keep
  // their length too. For BCD the size is the number of decimals. Other types get 0 whatever
  // length is stored, which is the only size CheckTypeSize accepts for them.
  switch (field.DataType) {
    case NORVEX_STRING:
    case NORVEX_BYTES:
    case NORVEX_VARBYTES: d.Size = field.Length; break;
    case NORVEX_BCD: d.Size = field.Decimals; break;
    default: d.Size = 0; break;
  }
  return d;
}

uint32_t DatabaseRightsTypeToInternal(const TDatabaseRights& rights) {
  uint32_t word = 0;
  // The enumerator's value is its bit position, so the right with value 3 adds 8 to the word.
  // Renumbering the enumeration would change the meaning of existing words.
  for (uint8_t r = drRead; r <= drRestore; ++r) {
    if (rights.Contains(static_cast<TDatabaseRight>(r))) word |= 1u << r;
  }
  return word;
}

TDatabaseRights InternalToDatabaseRightsType(uint32_t rights) {
  TDatabaseRights set;
  for (uint8_t r = drRead; r <= drRestore; ++r) {
    // Testing only the positions from drRead to drRestore also keeps Include inside the set's 11
    // bits; std::bitset::set throws std::out_of_range beyond them.
    if (rights & (1u << r)) set.Include(static_cast<TDatabaseRight>(r));
  }
  return set;
}

uint32_t ProcedureRightsTypeToInternal(const TProcedureRights& rights) { return rights.Contains(prExecute) ? 1 : 0; }

TProcedureRights InternalToProcedureRightsType(uint32_t rights) {
  TProcedureRights set;
  // Only bit 0 is looked at, so a word of 3 gives the same set as 1.
  if (rights & 1) set.Include(prExecute);
  return set;
}

TSQLStatementType InternalToStatementType(uint8_t kind) {
  // Indexed by the engine's kind, whose order differs from the public enumeration, so a plain cast
  // would be wrong: kind 6 is stAlterTable, which has the value 7, and kind 16 is stCreateIndex,
  // which has the value 6. Entries must stay in the engine's order.
  static const TSQLStatementType map[23] = {
      stUnknown,       stSelect,       stInsert,        stUpdate,           stDelete,
      stCreateTable,   stAlterTable,   stEmptyTable,    stOptimizeTable,    stExportTable,
      stImportTable,   stVerifyTable,  stRepairTable,   stUpgradeTable,     stDropTable,
      stRenameTable,   stCreateIndex,  stDropIndex,     stStartTransaction, stRollbackTransaction,
      stCommitTransaction, stBackup,   stRestore,
  };
  // The kind is unsigned, so one upper bound is enough; 23 and above give stUnknown without
  // touching the array.
  return kind <= 22 ? map[kind] : stUnknown;
}

}  // namespace norvex
