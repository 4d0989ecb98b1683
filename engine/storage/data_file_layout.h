#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/md5.h"

namespace norvex {

class TNORVEXEngineManager;

// The data file: a 512-byte header (never enciphered), FieldCount field definitions of 768 bytes (enciphered
// as one chain for an encrypted table), then the record slots of RecordLength bytes each (every slot
// enciphered by itself). Integers are little-endian; nothing is padded.
constexpr int32_t NORVEX_DATA_HEADER_SIZE = 512;
constexpr int32_t NORVEX_FIELD_DEFINITION_SIZE = 768;
constexpr int32_t NORVEX_RECORD_HEADER_SIZE = 25;
// The format version every table file carries.
constexpr uint8_t NORVEX_FILE_VERSION = 6;
constexpr uint16_t NORVEX_MAX_FIELDS = 1024;
constexpr uint16_t NORVEX_MAX_BLOB_FIELDS = 256;
// A slot holds at least the record header, rounded up to 8 bytes; at most 65534 bytes (65528 in practice,
// since slots are multiples of 8).
constexpr uint16_t NORVEX_MIN_RECORD_LENGTH = 32;
constexpr uint16_t NORVEX_MAX_RECORD_LENGTH = 65534;
// Days between 0001-01-01 (day 1) and 1899-12-30 (date-time 0): the header stores its last-updated date-time
// minus this.
constexpr double NORVEX_DATE_DELTA = 693594;
// Longest texts of the header and of a field definition.
constexpr uint8_t NORVEX_MAX_DESCRIPTION = 100;
constexpr uint8_t NORVEX_MAX_FIELD_NAME = 60;

// The data header in memory. The text is the description's characters (at most 100 are stored).
struct TNORVEXDataHeader {
  int32_t UpdateStamp = 0;         // 0
  uint8_t VersionNum = 0;          // 8
  TMD5Digest FileSignature{};      // 9
  int32_t NextFreeRecord = 0;      // 25: head of the free-slot chain, 0 when empty
  int32_t NextEndingRecord = 0;    // 29: number of the next slot appended at the end; 1 without slots
  int32_t LastRecordID = 0;        // 33
  int32_t LastAutoIncID = 0;       // 37
  int32_t RecordCount = 0;         // 41
  uint16_t RecordLength = 0;       // 45
  uint16_t FieldCount = 0;         // 47
  uint16_t BlobFieldCount = 0;     // 49
  int32_t BlobBlockSize = 0;       // 51
  int32_t LastBlobSignature = 0;   // 55
  int32_t IndexPageSize = 0;       // 59
  double LastUpdated = 0;          // 63: local date-time of the last write minus NORVEX_DATE_DELTA
  std::string Description;         // 71
  bool Encrypted = false;          // 172
  TMD5Digest Digest{};             // 173: the password's stored digest (TablePasswordDigest)
  uint32_t LocaleID = 0;           // 189
  uint16_t UserMajorVersion = 0;   // 193
  uint16_t UserMinorVersion = 0;   // 195
  bool IsDirty = false;            // 197: written as it stands (1 at every ordinary write)
};

// The 512 bytes of the header; bytes no field covers are 0. A description longer than 100 characters is cut.
void WriteDataHeader(uint8_t* page, const TNORVEXDataHeader& header);
// The header from its 512 bytes. The description's length byte is taken up to 100.
void ReadDataHeader(const uint8_t* page, TNORVEXDataHeader& header);

// 0 when the header's counts can be used to lay out the file, else NORVEX_HEADERCORRUPT: more than 1024
// fields, more BLOB fields than fields or than 256, a record length outside 32 .. 65534 or not a multiple of
// 8. Faults that header repair fixes (slot counts, the free-slot head) are left to the checks and to the
// operations that use them.
uint16_t CheckDataHeaderLayout(const TNORVEXDataHeader& header);

// A field definition as a table file stores it: the stored fields at their offsets (FieldNum, FieldName,
// Description, DataType, SubType, Length, Decimals, DataSize, DataDecimals, Offset, Required, CharCase,
// Minimum, Maximum, Default, Compression, Hidden), every other byte of the 768 zero. Texts longer than their
// room are cut.
void WriteDiskFieldDefinition(uint8_t* record, const TNORVEXFieldDefinition& field);
// The stored fields from 768 bytes; every other member is reset. A text's length byte is taken as it stands
// (a name may then read longer than 60, which the header check reports); its characters never reach past
// the 768 bytes.
void ReadDiskFieldDefinition(const uint8_t* record, TNORVEXFieldDefinition& field);

// A field definition as it travels to a peer: the stored fields, then ExpressionField, the origin fields and
// FieldPos at their offsets; the expression-token slot (481) and every other byte of the 768 zero.
void WriteWireFieldDefinition(uint8_t* record, const TNORVEXFieldDefinition& field);
// Every field of the wire record; the expression tokens stay null.
void ReadWireFieldDefinition(const uint8_t* record, TNORVEXFieldDefinition& field);

// 0 when the field's value lies inside a slot of the given length (null-flag byte at Offset, at least 25,
// then DataSize bytes), else NORVEX_HEADERCORRUPT.
uint16_t CheckFieldInRecord(const TNORVEXFieldDefinition& field, uint16_t recordLength);

// The record header at the front of every slot.
constexpr uint8_t NORVEX_RECORD_ACTIVE = 0;   // a record
constexpr uint8_t NORVEX_RECORD_DELETED = 1;  // a free slot on the chain
constexpr uint8_t NORVEX_RECORD_CACHED = 3;   // inserted or changed under cached updates

struct TNORVEXRecordHeader {
  uint8_t StatusFlag = 0;       // 0
  int32_t NextFreeNumber = 0;   // 1: next free slot of a deleted slot; a copied record's own number
  int32_t ID = 0;               // 5
  TMD5Digest Hash{};            // 9
};

void WriteRecordHeader(uint8_t* slot, const TNORVEXRecordHeader& header);
void ReadRecordHeader(const uint8_t* slot, TNORVEXRecordHeader& header);

// Byte places of the record header's fields inside a slot.
constexpr int32_t NORVEX_RECORD_STATUS_POS = 0;
constexpr int32_t NORVEX_RECORD_NEXTFREE_POS = 1;
constexpr int32_t NORVEX_RECORD_ID_POS = 5;
constexpr int32_t NORVEX_RECORD_HASH_POS = 9;

// The slot length of a table with these fields: 25 + the sum of DataSize + 1 over the fields that are not
// computed, rounded up to a multiple of 8. Above 65534 the table cannot be stored (the caller raises 9477).
int64_t CalculateRecordLength(const TNORVEXFieldDefinition* const* fields, int32_t count);

// What a table's data header stores for its password: the password's MD5 digest enciphered, as one chain of
// two blocks, with the cipher keyed by that same digest. Only the right password turns it back into its own
// digest. Enciphered through the engine's cipher hooks.
TMD5Digest TablePasswordDigest(TNORVEXEngineManager& engine, const std::string& password);
// Whether a stored digest belongs to the password.
bool MatchesTablePasswordDigest(TNORVEXEngineManager& engine, const std::string& password,
                                const TMD5Digest& stored);

}  // namespace norvex
