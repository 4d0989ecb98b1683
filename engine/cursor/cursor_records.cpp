// Record values: new records, validity, auto-increment values, record IDs, record hashes and the current record.
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr int32_t kMaxInteger = 2147483647;

bool IsAutoIncField(const TNORVEXFieldDefinition& field) {
  return field.DataType == NORVEX_INTEGER && field.SubType == NORVEX_SUBTYPE_AUTOINC;
}

template <typename T>
T ReadValue(const void* value) {
  T result;
  std::memcpy(&result, value, sizeof(T));
  return result;
}

// A date, time or timestamp value as a moment, the form its limits are compared in.
TNORVEXDateTime ValueMoment(uint8_t dataType, const void* value) {
  switch (dataType) {
    case NORVEX_DATE: return {ReadValue<int32_t>(value), 0};
    case NORVEX_TIME: return {DateTimeZeroDay, ReadValue<int32_t>(value)};
    default: return TimestampToDateTime(ReadValue<double>(value));
  }
}

TNORVEXDateTime LimitMoment(uint8_t dataType, const std::string& limit) {
  switch (dataType) {
    case NORVEX_DATE: return {StrToAnsiDate(limit), 0};
    case NORVEX_TIME: return {DateTimeZeroDay, StrToAnsiTime(limit)};
    default: return StrToAnsiDateTime(limit);
  }
}

int CompareMoments(const TNORVEXDateTime& a, const TNORVEXDateTime& b) {
  if (a.Date != b.Date) return a.Date < b.Date ? -1 : 1;
  if (a.Time != b.Time) return a.Time < b.Time ? -1 : 1;
  return 0;
}

template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int64_t ParseIntegerLimit(const std::string& limit, int bits) {
  int64_t value = 0;
  if (!TryTextToIntegerBits(limit, bits, value)) {
    // The parser's own message names the text.
    if (bits == 64) return StrToLargeInt(limit);
    return StrToInteger(limit);
  }
  return value;
}

}  // namespace

// ---- New records ----

void TNORVEXCursor::ClearRecord(uint8_t* recordBuffer) const { std::memset(recordBuffer, 0, FRecordSize); }

void TNORVEXCursor::InitRecord(uint8_t* recordBuffer) {
  ClearRecord(recordBuffer);
  if (!FHasDefaultValues) return;
  const int32_t count = GetPhysicalFieldCount();
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
    if (field.Default.empty() || field.DataType == NORVEX_BLOB) continue;
    const std::string& text = field.Default;
    uint8_t value[64] = {};
    std::string stringValue;
    const void* source = value;
    switch (field.DataType) {
      case NORVEX_STRING:
        stringValue = SameText(text, "CURRENT_GUID") ? OSCreateGUIDString() : text;
        source = stringValue.c_str();
        break;
      case NORVEX_DATE: {
        const int32_t date =
            SameText(text, "CURRENT_DATE") ? FloatToDateTime(ExprLocalDateTimeNow()).Date : StrToAnsiDate(text);
        std::memcpy(value, &date, 4);
        break;
      }
      case NORVEX_BOOLEAN: {
        const uint16_t flag = StrToAnsiBoolean(text) ? 1 : 0;
        std::memcpy(value, &flag, 2);
        break;
      }
      case NORVEX_SMALLINT: {
        const int16_t number = static_cast<int16_t>(StrToInteger(text));
        std::memcpy(value, &number, 2);
        break;
      }
      case NORVEX_WORD: {
        const uint16_t number = static_cast<uint16_t>(StrToInteger(text));
        std::memcpy(value, &number, 2);
        break;
      }
      case NORVEX_INTEGER: {
        const int32_t number = StrToInteger(text);
        std::memcpy(value, &number, 4);
        break;
      }
      case NORVEX_FLOAT: {
        const double number = StrToAnsiFloat(text);
        std::memcpy(value, &number, 8);
        break;
      }
      case NORVEX_BCD: {
        const TBcd bcd = CurrToTBCD(StrToAnsiCurr(text), field.Decimals);
        std::memcpy(value, &bcd, sizeof(bcd));
        break;
      }
      case NORVEX_TIME: {
        const int32_t time =
            SameText(text, "CURRENT_TIME") ? FloatToDateTime(ExprLocalDateTimeNow()).Time : StrToAnsiTime(text);
        std::memcpy(value, &time, 4);
        break;
      }
      case NORVEX_TIMESTAMP: {
        TNORVEXDateTime moment;
        const TNORVEXDateTime now = FloatToDateTime(ExprLocalDateTimeNow());
        if (SameText(text, "CURRENT_TIMESTAMP"))
          moment = now;
        else if (SameText(text, "CURRENT_DATE"))
          moment = {now.Date, 0};
        else if (SameText(text, "CURRENT_TIME"))
          moment = {DateTimeZeroDay, now.Time};
        else
          moment = StrToAnsiDateTime(text);
        const double timestamp = DateTimeToTimestamp(moment);
        std::memcpy(value, &timestamp, 8);
        break;
      }
      case NORVEX_LARGEINT: {
        const int64_t number = StrToLargeInt(text);
        std::memcpy(value, &number, 8);
        break;
      }
      default:
        // Bytes and varbytes have no default form.
        continue;
    }
    PutPhysicalField(FAlteringStructure ? field.FieldNum : pos, recordBuffer, source, false);
  }
}

// ---- Validity ----

void TNORVEXCursor::CheckRecordValidity(const uint8_t* recordBuffer) const {
  const int32_t count = GetPhysicalFieldCount();
  std::vector<uint8_t> value;
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    value.assign(static_cast<size_t>(field.DataSize) + 1, 0);
    bool isBlank = false;
    GetPhysicalField(FAlteringStructure ? field.FieldNum : pos, recordBuffer, value.data(), isBlank);
    if (field.Required && isBlank) RaiseCursorError(NORVEX_REQDERR, field.FieldName);
    if (isBlank && field.DataType != NORVEX_STRING) continue;
    // A blank string is checked as the empty string.
    if (isBlank) value[0] = 0;
    if (!field.Minimum.empty() &&
        !CheckField(field.Minimum, TNORVEXFieldExpressionType::feMinimum, field.DataType, value.data()))
      RaiseCursorError(NORVEX_MINVALERR, field.FieldName);
    if (!field.Maximum.empty() &&
        !CheckField(field.Maximum, TNORVEXFieldExpressionType::feMaximum, field.DataType, value.data()))
      RaiseCursorError(NORVEX_MAXVALERR, field.FieldName);
  }
}

bool TNORVEXCursor::CheckField(const std::string& limit, TNORVEXFieldExpressionType kind, uint8_t dataType,
                               const void* value) const {
  // The value's order against the limit: below a minimum or above a maximum is out of range.
  int order = 0;
  switch (dataType) {
    case NORVEX_STRING:
      order = OSCompareStrings(FLocaleID, static_cast<const char*>(value), limit.c_str(), 0, false);
      break;
    case NORVEX_DATE:
    case NORVEX_TIME:
    case NORVEX_TIMESTAMP:
      order = CompareMoments(ValueMoment(dataType, value), LimitMoment(dataType, limit));
      break;
    case NORVEX_BOOLEAN: {
      // True counts as the smaller value.
      const int rank = ReadValue<uint16_t>(value) != 0 ? 0 : 1;
      const int limitRank = StrToAnsiBoolean(limit) ? 0 : 1;
      order = CompareValues(rank, limitRank);
      break;
    }
    case NORVEX_SMALLINT:
      order = CompareValues<int64_t>(ReadValue<int16_t>(value), ParseIntegerLimit(limit, 32));
      break;
    case NORVEX_WORD:
      order = CompareValues<int64_t>(ReadValue<uint16_t>(value), ParseIntegerLimit(limit, 32));
      break;
    case NORVEX_INTEGER:
      order = CompareValues<int64_t>(ReadValue<int32_t>(value), ParseIntegerLimit(limit, 32));
      break;
    case NORVEX_LARGEINT:
      order = CompareValues<int64_t>(ReadValue<int64_t>(value), ParseIntegerLimit(limit, 64));
      break;
    case NORVEX_FLOAT:
      order = CompareValues(ReadValue<double>(value), StrToAnsiFloat(limit));
      break;
    case NORVEX_BCD: {
      TBcd bcd;
      std::memcpy(&bcd, value, sizeof(bcd));
      order = CompareValues<Currency>(TBCDToCurr(bcd), StrToAnsiCurr(limit));
      break;
    }
    default:
      return true;
  }
  return kind == TNORVEXFieldExpressionType::feMinimum ? order >= 0 : order <= 0;
}

// ---- Auto-increment values and record IDs ----

void TNORVEXCursor::SetAutoIncFields(uint8_t* recordBuffer, bool increment) {
  const int32_t count = GetPhysicalFieldCount();
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
    if (!IsAutoIncField(field)) continue;
    if (increment) {
      FollowAutoIncField(recordBuffer, pos);
      continue;
    }
    const int32_t fieldNum = FAlteringStructure ? field.FieldNum : pos;
    int32_t value = 0;
    bool isBlank = false;
    GetPhysicalField(fieldNum, recordBuffer, &value, isBlank);
    if (!isBlank) continue;
    value = WrapIncInteger(FTableManager->GetLastAutoIncID());
    PutPhysicalField(fieldNum, recordBuffer, &value, false);
  }
}

std::vector<int32_t> TNORVEXCursor::AutoIncFieldPositions() const {
  std::vector<int32_t> positions;
  const int32_t count = GetPhysicalFieldCount();
  for (int32_t pos = 1; pos <= count; ++pos)
    if (IsAutoIncField(GetPhysicalFieldDefinitionByPos(pos))) positions.push_back(pos);
  return positions;
}

void TNORVEXCursor::FollowAutoIncField(const uint8_t* recordBuffer, int32_t pos) {
  const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
  const int32_t fieldNum = FAlteringStructure ? field.FieldNum : pos;
  int32_t value = 0;
  bool isBlank = false;
  GetPhysicalField(fieldNum, recordBuffer, &value, isBlank);
  if (isBlank) return;
  const int32_t last = FTableManager->GetLastAutoIncID();
  const int32_t newLast = last == kMaxInteger ? value : MaximumInteger(last, value);
  SetLastAutoIncID(newLast);
  FDatabaseManager.SessionManager().SetSessionLastAutoInc(static_cast<uint32_t>(newLast));
}

void TNORVEXCursor::SetRecordID(uint8_t* recordBuffer, bool increment) {
  const int32_t last = GetLastRecordID();
  if (!increment) {
    if (FSuppressRecordIDs) return;
    if (last == kMaxInteger) FRecordIDsWrapped = true;
    PutI32(recordBuffer + NORVEX_RECORD_ID_POS, WrapIncInteger(last));
    return;
  }
  const int32_t id = GetI32(recordBuffer + NORVEX_RECORD_ID_POS);
  // An assigned ID becomes the last one, also after the IDs wrapped to 1; an ID given by the caller only
  // raises it.
  const int32_t newLast = (!FSuppressRecordIDs && last == kMaxInteger) ? id : MaximumInteger(last, id);
  if (newLast != last) SetLastRecordID(newLast);
}

// ---- Record hash ----

TMD5Digest TNORVEXCursor::CalcRecordHash(const uint8_t* recordBuffer) {
  HashedBytes(FHashedBytes);
  return CalcRecordHash(recordBuffer, FHashedBytes);
}

void TNORVEXCursor::HashedBytes(THashedBytes& hashed) {
  hashed.Whole = true;
  hashed.Areas.clear();
  if (GetBlobFieldCount() == 0 && !FResultSet) return;
  // BLOB contents and hidden fields never enter the hash: only the other fields' bytes, in place. When those
  // fields lie one behind the other and fill the record, the hash is the record's own bytes.
  const int32_t size = GetPhysicalRecordSize();
  const int32_t count = GetPhysicalFieldCount();
  int32_t covered = NORVEX_RECORD_HEADER_SIZE;
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
    if (field.DataType == NORVEX_BLOB || field.Hidden) {
      covered = -1;
      continue;
    }
    // A field right behind the previous one's area lengthens it: fewer, longer copies per record.
    const auto offset = static_cast<int32_t>(field.Offset);
    const auto length = static_cast<int32_t>(field.DataSize) + 1;
    if (!hashed.Areas.empty() && hashed.Areas.back().first + hashed.Areas.back().second == offset)
      hashed.Areas.back().second += length;
    else
      hashed.Areas.emplace_back(offset, length);
    if (covered >= 0) covered = field.Offset == covered ? covered + field.DataSize + 1 : -1;
  }
  hashed.Whole = covered == size;
  if (hashed.Whole) hashed.Areas.clear();
}

TMD5Digest TNORVEXCursor::CalcRecordHash(const uint8_t* recordBuffer, const THashedBytes& hashed) {
  TMD5Digest digest;
  HashRecordBytes(recordBuffer, GetPhysicalRecordSize(), hashed, FHashRecord->Buffer(), digest);
  return digest;
}

void TNORVEXCursor::HashRecordBytes(const uint8_t* recordBuffer, int32_t size, const THashedBytes& hashed,
                                    uint8_t* work, TMD5Digest& digest) {
  if (hashed.Whole) {
    MD5Buffer(recordBuffer + NORVEX_RECORD_HEADER_SIZE, static_cast<uint32_t>(size - NORVEX_RECORD_HEADER_SIZE),
              digest);
    return;
  }
  std::memset(work, 0, static_cast<size_t>(size));
  for (const auto& [offset, length] : hashed.Areas)
    std::memcpy(work + offset, recordBuffer + offset, static_cast<size_t>(length));
  MD5Buffer(work + NORVEX_RECORD_HEADER_SIZE, static_cast<uint32_t>(size - NORVEX_RECORD_HEADER_SIZE), digest);
}

// ---- The current record ----

void TNORVEXCursor::EndReadLockScope(bool tookReadLock, bool readLockedBefore, bool failed) {
  try {
    EndChangeDetection(tookReadLock);
    // A read that missed the cache took the table's read lock to read safely; it is not kept after the call.
    if (!readLockedBefore && TableIsReadLocked()) ReadUnlockTable();
  } catch (...) {
    // After a failure the caller hears of the first error.
    if (!failed) throw;
  }
}

int32_t TNORVEXCursor::CurrentPositionSlot() const {
  if (FTableManager->GetRecordCount() == 0) return 0;
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL || FPositionDeferred) return FCurRecordNumber;
  if (FCurrentPage == nullptr || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->GetNumberOfKeys()) return 0;
  return FCurrentPage->GetRecordNumber(FCurKeyCounter);
}

void TNORVEXCursor::ReadStoredRecord(int32_t recordNum, TNORVEXRecord& record, TNORVEXReadDirection direction) {
  TNORVEXRecord* stored = nullptr;
  // A read that had to take the read lock dropped the caches: the second read finds the current bytes. The
  // record keeps its slot number as its original number: a BLOB opened from it reads the slot again by it.
  if (!GetRecord(recordNum, 1, direction, stored, true) && !GetRecord(recordNum, 1, direction, stored, true))
    RaiseCursorError(NORVEX_FILECORRUPT);
  record.Copy(*stored);
  record.SetNumber(recordNum);
  record.SetSize(FRecordSize);
  PutRecord(stored);
}

bool TNORVEXCursor::StepsAlongLeaf(TNORVEXReadDirection direction) const {
  return direction != TNORVEXReadDirection::rdNone && FIndexPos != NORVEX_INDEX_POS_PHYSICAL && !FPositionDeferred &&
         FCurrentPage != nullptr && FCurrentPage->GetPageType() != NORVEX_PAGE_DATA;
}

void TNORVEXCursor::PrefetchFollowingRecords(TNORVEXReadDirection direction) const {
  // The records of the next keys on the leaf are looked up a few steps ahead: a walk in index order over a
  // cache larger than the processor's then waits for memory about once per record, not once for every load
  // of the lookup in turn (the lookup table's entry, the buffer, its bytes and its neighbours in the cache's
  // recently-used chain).
  if (!StepsAlongLeaf(direction)) return;
  const int32_t keys = FCurrentPage->GetNumberOfKeys();
  const int32_t step = direction == TNORVEXReadDirection::rdForward ? 1 : -1;
  try {
    for (int32_t ahead = 3; ahead >= 1; --ahead) {
      const int32_t key = FCurKeyCounter + step * ahead;
      if (key >= 1 && key <= keys) FTableManager->PrefetchRecord(FCurrentPage->GetRecordNumber(key), 3 - ahead);
    }
  } catch (...) {
    // Only a hint: a damaged page raises when the walk itself reaches the key.
  }
}

bool TNORVEXCursor::ReadPositionRecord(TNORVEXReadDirection direction) {
  // A miss reads ahead along the position's leaf.
  if (FPositionDeferred && !FTableManager->HoldsRecord(FCurRecordNumber)) PlaceFilterKeyPosition();
  const int32_t slot = CurrentPositionSlot();
  if (slot != 0) {
    PrefetchFollowingRecords(direction);
    // Whether the read misses matters only to a leaf run after it: no cache lookup of its own otherwise.
    const bool missed = StepsAlongLeaf(direction) && !FTableManager->HoldsRecord(slot);
    TNORVEXRecord* stored = nullptr;
    if (!GetRecord(slot, FRecordsToRead, direction, stored, true)) return false;
    FCurrentRecord->Copy(*stored);
    FCurrentRecord->SetSize(FRecordSize);
    PutRecord(stored);
    if (missed) ReadLeafRun(direction);
  } else {
    FCurrentRecord->Initialize(0);
    FCurrentRecord->SetNumber(0);
  }
  CalculateExpressionFields(FCurrentRecord->Buffer());
  return true;
}

void TNORVEXCursor::RefreshCurrentRecord(TNORVEXReadDirection direction) {
  // A read that had to take the read lock dropped the caches: the second read finds the current bytes.
  if (!ReadPositionRecord(direction) && !ReadPositionRecord(direction)) RaiseCursorError(NORVEX_FILECORRUPT);
}

void TNORVEXCursor::SetCurrentRecord(int32_t recNumber) {
  if (recNumber < 1 || recNumber > GetPhysicalRecordsUsed()) {
    FCurrentRecord->Initialize(0);
    FCurrentRecord->SetNumber(0);
  } else {
    const bool readLockedBefore = TableIsReadLocked();
    const bool tookReadLock = BeginChangeDetection();
    try {
      FCurRecordNumber = recNumber;
      ReadStoredRecord(recNumber, *FCurrentRecord);
      FBOF = false;
      FEOF = false;
    } catch (...) {
      EndReadLockScope(tookReadLock, readLockedBefore, true);
      throw;
    }
    EndReadLockScope(tookReadLock, readLockedBefore, false);
  }
  CalculateExpressionFields(FCurrentRecord->Buffer());
}

int32_t TNORVEXCursor::GetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  if (IsRemote()) return RemoteEditCurrentRecord(recordBuffer, lockIt);
  const bool readLockedBefore = TableIsReadLocked();
  const bool tookReadLock = BeginChangeDetection();
  int32_t result = 0;
  try {
    const int32_t slot = FCurrentRecord->Number();
    if (lockIt && slot != 0) {
      const bool pessimistic =
          FDatabaseManager.SessionManager().GetLockProtocol() == TLockProtocol::lpPessimistic;
      if (pessimistic) {
        LockRecord(slot);
        FEditRecordNumber = FExclusive || FMarkedReadOnly ? 0 : slot;
      }
      try {
        if (!FExclusive) {
          // The stored record, read under the lock: the caller's copy must still be it.
          ReadStoredRecord(slot, *FCurrentRecord);
          CalculateExpressionFields(FCurrentRecord->Buffer());
          TMD5Digest callerHash;
          std::memcpy(callerHash.v, recordBuffer + NORVEX_RECORD_HASH_POS, 16);
          if (!MD5DigestCompare(callerHash, FCurrentRecord->GetHash()) ||
              FCurrentRecord->GetStatus() == NORVEX_RECORD_DELETED)
            RaiseCursorError(NORVEX_KEYORRECDELETED);
        }
      } catch (...) {
        // An edit that does not start keeps no lock.
        if (FEditRecordNumber != 0) {
          FEditRecordNumber = 0;
          try {
            UnlockRecord(slot);
          } catch (...) {
            // The first error is the one the caller hears of.
          }
        }
        throw;
      }
      FLastRecord->Copy(*FCurrentRecord);
    }
    if (FBOF && FEOF)
      result = NORVEX_NOCURRREC;
    else if (BOF())
      result = NORVEX_BOF;
    else if (EOF_())
      result = NORVEX_EOF;
    if (result != 0)
      ClearRecord(recordBuffer);
    else
      std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  } catch (...) {
    EndReadLockScope(tookReadLock, readLockedBefore, true);
    throw;
  }
  EndReadLockScope(tookReadLock, readLockedBefore, false);
  return result;
}

int32_t TNORVEXCursor::CloneCurrentRecord(uint8_t* recordBuffer) {
  if (IsRemote()) return RemoteCloneCurrentRecord(recordBuffer);
  const bool readLockedBefore = TableIsReadLocked();
  const bool tookReadLock = BeginChangeDetection();
  try {
    RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
  } catch (...) {
    EndReadLockScope(tookReadLock, readLockedBefore, true);
    throw;
  }
  EndReadLockScope(tookReadLock, readLockedBefore, false);
  if (FBOF && FEOF) return NORVEX_NOCURRREC;
  if (recordBuffer == nullptr) return 0;
  ClearRecord(recordBuffer);
  // The BLOBs are read from a copy: opening one may refresh the current record.
  std::vector<uint8_t> source(FCurrentRecord->Buffer(), FCurrentRecord->Buffer() + FRecordSize);
  std::vector<uint8_t> value;
  for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
    const TNORVEXFieldDefinition& field = GetFieldDefinition(pos);
    value.assign(static_cast<size_t>(field.DataSize) + 1, 0);
    bool isBlank = false;
    GetField(pos, source.data(), value.data(), isBlank);
    if (isBlank || IsAutoIncField(field)) continue;
    // A BLOB gets a copy of its own, written with the clone.
    if (field.DataType == NORVEX_BLOB)
      CopyBlobContents(pos, source.data(), recordBuffer);
    else
      PutField(pos, recordBuffer, value.data(), true, false);
  }
  return 0;
}

}  // namespace norvex
