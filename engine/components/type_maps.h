#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/server_admin.h"  // TDatabaseRight, TProcedureRight
#include "platform/base/field_type.h"

namespace norvex {

// ---- Native types and field types ----

// The field type of a native type, refined by its subtype (the map of table field definitions).
TFieldType NativeToFieldType(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType);
// The native type and subtype of a field type; 0/0 when the field type has none.
void FieldTypeToNative(TFieldType fieldType, TNORVEXNativeDataType& dataType, TNORVEXNativeSubType& subType);

// The size rule of field definitions: 1 to 512 for the string and bytes types, 0 to 32 (places) for BCD, 0
// for every other type. A size outside it raises EDatabaseError "Invalid field size".
void CheckTypeSize(TFieldType fieldType, uint16_t size);

// The values of a platform field definition taken from an engine field definition (texts as UTF-8).
struct TDecodedFieldDefinition {
  int32_t FieldNo = 0;
  std::string Name;
  TFieldType DataType = ftUnknown;
  uint16_t Size = 0;
  bool Required = false;
  std::string Description;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;
};
TDecodedFieldDefinition DecodeFieldDefinition(const TNORVEXFieldDefinition& field);

// ---- Rights ----

// A set over an enumeration of at most N members, held as bits.
template <typename E, size_t N>
class TEnumSet {
 public:
  TEnumSet() = default;
  TEnumSet(std::initializer_list<E> members) {
    for (E e : members) Include(e);
  }
  void Include(E e) { FBits.set(static_cast<size_t>(e)); }
  void Exclude(E e) { FBits.reset(static_cast<size_t>(e)); }
  bool Contains(E e) const { return FBits.test(static_cast<size_t>(e)); }
  friend bool operator==(const TEnumSet&, const TEnumSet&) = default;

 private:
  std::bitset<N> FBits;
};

using TDatabaseRights = TEnumSet<TDatabaseRight, 11>;
using TProcedureRights = TEnumSet<TProcedureRight, 1>;

// Rights words: bit n is right n. Bits above the last right are ignored when reading.
uint32_t DatabaseRightsTypeToInternal(const TDatabaseRights& rights);
TDatabaseRights InternalToDatabaseRightsType(uint32_t rights);
uint32_t ProcedureRightsTypeToInternal(const TProcedureRights& rights);
TProcedureRights InternalToProcedureRightsType(uint32_t rights);

// ---- Statement kinds ----

enum TSQLStatementType : uint8_t {
  stUnknown = 0,
  stSelect = 1,
  stInsert = 2,
  stUpdate = 3,
  stDelete = 4,
  stCreateTable = 5,
  stCreateIndex = 6,
  stAlterTable = 7,
  stEmptyTable = 8,
  stOptimizeTable = 9,
  stExportTable = 10,
  stImportTable = 11,
  stVerifyTable = 12,
  stRepairTable = 13,
  stUpgradeTable = 14,
  stDropIndex = 15,
  stDropTable = 16,
  stRenameTable = 17,
  stStartTransaction = 18,
  stRollbackTransaction = 19,
  stCommitTransaction = 20,
  stBackup = 21,
  stRestore = 22,
};

// The public statement type of the SQL engine's statement kind byte.
TSQLStatementType InternalToStatementType(uint8_t kind);

}  // namespace norvex
