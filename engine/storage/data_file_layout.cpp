/*
 * Converts the data header, field definitions and record headers between their structs and fixed
 * byte positions, and tests whether a header or field can be used to lay out records. Each writer
 * and its reader share the same positions, so a change to one must be made in the other. The wire
 * form of a field definition is built on the disk form, filling places the disk form leaves zero.
 * The callers supply the buffers, and no function here checks their size. The password functions
 * compute the digest that the header stores and compare against it.
 */
#include "engine/storage/data_file_layout.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// Field definition offsets.
constexpr int kFieldNum = 0;
// A text takes a length byte plus its longest content, which fixes where the next field starts: 2
// + 1 + 60 = 63 for the description, and 63 + 1 + 100 = 164 for the data type.
constexpr int kFieldName = 2;
constexpr int kDescription = 63;
constexpr int kDataType = 164;
constexpr int kSubType = 165;
constexpr int kLength = 166;
constexpr int kDecimals = 168;
constexpr int kDataSize = 169;
constexpr int kDataDecimals = 171;
constexpr int kOffset = 172;
constexpr int kRequired = 174;
constexpr int kCharCase = 175;
// The three expression texts follow one another at 101 bytes each: 176, 277, 378, ending at 479.
constexpr int kMinimum = 176;
constexpr int kMaximum = 277;
constexpr int kDefault = 378;
constexpr int kCompression = 479;
// The five bytes before this one, 480 to 484, are not stored on disk; the wire form uses the first
// of them.
constexpr int kHidden = 485;
constexpr size_t kMaxExpressionText = 100;

// A text read with the length byte as it stands must still end inside the definition.
static_assert(kDefault + 1 + 255 <= NORVEX_FIELD_DEFINITION_SIZE);
// The header's description starts at 71, so its furthest possible read ends at 71 + 1 + 255 = 327.
static_assert(71 + 1 + 255 <= NORVEX_DATA_HEADER_SIZE);

}  // namespace

void WriteDataHeader(uint8_t* page, const TNORVEXDataHeader& h) {
  // Clears what no field below writes, such as bytes 4 to 7 and everything from 198 on, so old
  // buffer content does not reach the file.
  std::memset(page, 0, NORVEX_DATA_HEADER_SIZE);
  PutI32(page + 0, h.UpdateStamp);
  PutU8(page + 8, h.VersionNum);
  std::memcpy(page + 9, h.FileSignature.v, 16);
  PutI32(page + 25, h.NextFreeRecord);
  PutI32(page + 29, h.NextEndingRecord);
  PutI32(page + 33, h.LastRecordID);
  PutI32(page + 37, h.LastAutoIncID);
  PutI32(page + 41, h.RecordCount);
  PutU16(page + 45, h.RecordLength);
  PutU16(page + 47, h.FieldCount);
  PutU16(page + 49, h.BlobFieldCount);
  PutI32(page + 51, h.BlobBlockSize);
  PutI32(page + 55, h.LastBlobSignature);
  PutI32(page + 59, h.IndexPageSize);
  PutF64(page + 63, h.LastUpdated);
  PutShortText(page + 71, h.Description, NORVEX_MAX_DESCRIPTION);
  PutU8(page + 172, h.Encrypted ? 1 : 0);
  std::memcpy(page + 173, h.Digest.v, 16);
  PutU32(page + 189, h.LocaleID);
  PutU16(page + 193, h.UserMajorVersion);
  PutU16(page + 195, h.UserMinorVersion);
  PutU8(page + 197, h.IsDirty ? 1 : 0);
}

void ReadDataHeader(const uint8_t* page, TNORVEXDataHeader& h) {
  h.UpdateStamp = GetI32(page + 0);
  h.VersionNum = GetU8(page + 8);
  std::memcpy(h.FileSignature.v, page + 9, 16);
  h.NextFreeRecord = GetI32(page + 25);
  h.NextEndingRecord = GetI32(page + 29);
  h.LastRecordID = GetI32(page + 33);
  h.LastAutoIncID = GetI32(page + 37);
  h.RecordCount = GetI32(page + 41);
  h.RecordLength = GetU16(page + 45);
  h.FieldCount = GetU16(page + 47);
  h.BlobFieldCount = GetU16(page + 49);
  h.BlobBlockSize = GetI32(page + 51);
  h.LastBlobSignature = GetI32(page + 55);
  h.IndexPageSize = GetI32(page + 59);
  h.LastUpdated = GetF64(page + 63);
  // The limit of 100 ends the text at byte 171 at the latest, just before the Encrypted flag at
  // 172, even if the length byte is larger.
  h.Description = GetShortText(page + 71, NORVEX_MAX_DESCRIPTION);
  // Any nonzero byte reads as true, while the writer stores exactly 1.
  h.Encrypted = GetU8(page + 172) != 0;
  std::memcpy(h.Digest.v, page + 173, 16);
  h.LocaleID = GetU32(page + 189);
  h.UserMajorVersion = GetU16(page + 193);
  h.UserMinorVersion = GetU16(page + 195);
  h.IsDirty = GetU8(page + 197) != 0;
}

uint16_t CheckDataHeaderLayout(const TNORVEXDataHeader& h) {
  if (h.FieldCount > NORVEX_MAX_FIELDS) return NORVEX_HEADERCORRUPT;
  if (h.BlobFieldCount > NORVEX_MAX_BLOB_FIELDS || h.BlobFieldCount > h.FieldCount) return NORVEX_HEADERCORRUPT;
  // The lower bound also turns away a length of 0. A length of 36 passes both bounds but fails the
  // multiple of 8.
  if (h.RecordLength < NORVEX_MIN_RECORD_LENGTH || h.RecordLength > NORVEX_MAX_RECORD_LENGTH ||
      h.RecordLength % 8 != 0)
    return NORVEX_HEADERCORRUPT;
  return 0;
}

void WriteDiskFieldDefinition(uint8_t* r, const TNORVEXFieldDefinition& f) {
  // Besides the unstored bytes, this clears the rest of each text's room, so a short name leaves
  // no remains of a longer one.
  std::memset(r, 0, NORVEX_FIELD_DEFINITION_SIZE);
  PutU16(r + kFieldNum, f.FieldNum);
  PutShortText(r + kFieldName, f.FieldName, NORVEX_MAX_FIELD_NAME);
  PutShortText(r + kDescription, f.Description, NORVEX_MAX_DESCRIPTION);
  PutU8(r + kDataType, f.DataType);
  PutU8(r + kSubType, f.SubType);
  PutU16(r + kLength, f.Length);
  PutU8(r + kDecimals, f.Decimals);
  PutU16(r + kDataSize, f.DataSize);
  PutU8(r + kDataDecimals, f.DataDecimals);
  PutU16(r + kOffset, f.Offset);
  PutU8(r + kRequired, f.Required ? 1 : 0);
  PutU8(r + kCharCase, f.CharCase);
  PutShortText(r + kMinimum, f.Minimum, kMaxExpressionText);
  PutShortText(r + kMaximum, f.Maximum, kMaxExpressionText);
  PutShortText(r + kDefault, f.Default, kMaxExpressionText);
  PutU8(r + kCompression, f.Compression);
  PutU8(r + kHidden, f.Hidden ? 1 : 0);
}

void ReadDiskFieldDefinition(const uint8_t* r, TNORVEXFieldDefinition& f) {
  // Resets members the disk form lacks, such as FieldPos, which would otherwise keep the values of
  // the definition read before.
  f = TNORVEXFieldDefinition();
  f.FieldNum = GetU16(r + kFieldNum);
  // A limit of 255 is the most a length byte can say, so a damaged length shows up as a name over
  // 60 characters for the header check to find. Such a read runs on into the description and
  // beyond, ending at byte 258.
  f.FieldName = GetShortText(r + kFieldName, 255);
  f.Description = GetShortText(r + kDescription, 255);
  f.DataType = GetU8(r + kDataType);
  f.SubType = GetU8(r + kSubType);
  f.Length = GetU16(r + kLength);
  f.Decimals = GetU8(r + kDecimals);
  f.DataSize = GetU16(r + kDataSize);
  f.DataDecimals = GetU8(r + kDataDecimals);
  f.Offset = GetU16(r + kOffset);
  f.Required = GetU8(r + kRequired) != 0;
  f.CharCase = GetU8(r + kCharCase);
  f.Minimum = GetShortText(r + kMinimum, 255);
  f.Maximum = GetShortText(r + kMaximum, 255);
  f.Default = GetShortText(r + kDefault, 255);
  f.Compression = GetU8(r + kCompression);
  f.Hidden = GetU8(r + kHidden) != 0;
}

namespace {
// Places of the fields a table file does not store.
constexpr int32_t kExpressionField = 480;
// The origin text takes 101 bytes and ends at 587. Two 16-bit numbers follow, and the second text
// runs from 591 to 692, within the 768.
constexpr int32_t kFieldOrigin = 486;
constexpr int32_t kOriginFieldNum = 587;
constexpr int32_t kFieldPos = 589;
constexpr int32_t kFieldDatabaseOrigin = 591;
constexpr size_t kMaxOriginText = 100;
static_assert(kFieldDatabaseOrigin + 1 + kMaxOriginText <= NORVEX_FIELD_DEFINITION_SIZE);
}  // namespace

void WriteWireFieldDefinition(uint8_t* r, const TNORVEXFieldDefinition& f) {
  // Must come first: it clears the whole record and would wipe out the wire fields if called after
  // them.
  WriteDiskFieldDefinition(r, f);
  PutU8(r + kExpressionField, f.ExpressionField ? 1 : 0);
  PutShortText(r + kFieldOrigin, f.FieldOrigin, kMaxOriginText);
  PutU16(r + kOriginFieldNum, f.OriginFieldNum);
  PutU16(r + kFieldPos, f.FieldPos);
  PutShortText(r + kFieldDatabaseOrigin, f.FieldDatabaseOrigin, kMaxOriginText);
}

void ReadWireFieldDefinition(const uint8_t* r, TNORVEXFieldDefinition& f) {
  // Must come first, since it resets the definition and would discard wire members already read.
  ReadDiskFieldDefinition(r, f);
  f.ExpressionField = GetU8(r + kExpressionField) != 0;
  // Limited to its room, unlike the disk texts, so a large length byte cannot pull in the numbers
  // that follow.
  f.FieldOrigin = GetShortText(r + kFieldOrigin, kMaxOriginText);
  f.OriginFieldNum = GetU16(r + kOriginFieldNum);
  f.FieldPos = GetU16(r + kFieldPos);
  f.FieldDatabaseOrigin = GetShortText(r + kFieldDatabaseOrigin, kMaxOriginText);
}

uint16_t CheckFieldInRecord(const TNORVEXFieldDefinition& f, uint16_t recordLength) {
  if (f.Offset < NORVEX_RECORD_HEADER_SIZE) return NORVEX_HEADERCORRUPT;
  // The sum is made in 32 bits. Offset 25 with a size of 65535 gives 65561 and is refused; in 16
  // bits it would wrap to 25 and pass.
  if (static_cast<int32_t>(f.Offset) + 1 + f.DataSize > recordLength) return NORVEX_HEADERCORRUPT;
  return 0;
}

// Touches only the first 25 bytes of the slot (1 + 4 + 4 + 16) and leaves the field values after
// them alone.
void WriteRecordHeader(uint8_t* slot, const TNORVEXRecordHeader& h) {
  PutU8(slot + NORVEX_RECORD_STATUS_POS, h.StatusFlag);
  PutI32(slot + NORVEX_RECORD_NEXTFREE_POS, h.NextFreeNumber);
  PutI32(slot + NORVEX_RECORD_ID_POS, h.ID);
  std::memcpy(slot + NORVEX_RECORD_HASH_POS, h.Hash.v, 16);
}

void ReadRecordHeader(const uint8_t* slot, TNORVEXRecordHeader& h) {
  h.StatusFlag = GetU8(slot + NORVEX_RECORD_STATUS_POS);
  h.NextFreeNumber = GetI32(slot + NORVEX_RECORD_NEXTFREE_POS);
  h.ID = GetI32(slot + NORVEX_RECORD_ID_POS);
  std::memcpy(h.Hash.v, slot + NORVEX_RECORD_HASH_POS, 16);
}

// The sum is 64 bits wide so that a total over the limit reaches the caller intact: one field of
// 65503 bytes gives 25 + 65504 = 65529, rounded up to 65536. With a count of 0 the array is not
// read and the result is 32.
int64_t CalculateRecordLength(const TNORVEXFieldDefinition* const* fields, int32_t count) {
  int64_t length = NORVEX_RECORD_HEADER_SIZE;
  for (int32_t i = 0; i < count; ++i)
    if (!fields[i]->ExpressionField) length += fields[i]->DataSize + 1;
  return (length + 7) / 8 * 8;
}

TMD5Digest TablePasswordDigest(TNORVEXEngineManager& engine, const std::string& password) {
  TMD5Digest digest = MD5String(password);
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(digest.v, 16, state, stateSize);
  // Encryption works in place, so it is given a copy and the digest that served as the key stays
  // unchanged.
  TMD5Digest stored = digest;
  // The cipher state belongs to this function once CryptoInit returns, so it is released on the
  // exception path as well as the normal one.
  try {
    engine.Encrypt(state, stored.v, 16);
  } catch (...) {
    DeAllocMem(state);
    throw;
  }
  DeAllocMem(state);
  return stored;
}

bool MatchesTablePasswordDigest(TNORVEXEngineManager& engine, const std::string& password,
                                const TMD5Digest& stored) {
  // Repeats the computation and compares the enciphered forms, so the stored digest is never
  // deciphered here.
  return MD5DigestCompare(TablePasswordDigest(engine, password), stored);
}

}  // namespace norvex
