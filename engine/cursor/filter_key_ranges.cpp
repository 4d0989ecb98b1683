// Key ranges of indexed filter terms: a constant prepared as a key of the current index, turned into the begin
// and end keys of the comparison's range, and the records of those ranges marked or counted.
//
// NULL handling follows the evaluator's comparisons, so that an index answers exactly what reading the records
// would: numeric ordering leaves nulls out; texts order a null as the empty text (a blank sorts first); "<>"
// keeps nulls (the halves of a not-equal pair leave their not-null bytes alone).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/filter_key_buffers.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_types.h"

namespace norvex {

namespace {

// Key buffers given back by finished plans, kept per thread for the next plan: a filter reset once per row of
// an outer table plans its ranges again each time, and would otherwise allocate every buffer anew.
constexpr size_t kSpareKeyBuffers = 16;
thread_local std::vector<std::vector<uint8_t>> tSpareKeyBuffers;

// A zeroed key buffer of NORVEX_KEY_BUFFER_SIZE bytes.
std::vector<uint8_t> KeyBuffer() {
  if (tSpareKeyBuffers.empty()) return std::vector<uint8_t>(NORVEX_KEY_BUFFER_SIZE, 0);
  std::vector<uint8_t> key = std::move(tSpareKeyBuffers.back());
  tSpareKeyBuffers.pop_back();
  key.assign(NORVEX_KEY_BUFFER_SIZE, 0);
  return key;
}

// A key buffer holding a copy of the key.
std::vector<uint8_t> KeyBuffer(const std::vector<uint8_t>& key) {
  std::vector<uint8_t> copy = KeyBuffer();
  std::copy(key.begin(), key.end(), copy.begin());
  return copy;
}

// A work key of the plan itself, given back when the plan is made.
struct TWorkKey {
  std::vector<uint8_t> Key = KeyBuffer();
  TWorkKey() = default;
  TWorkKey(const TWorkKey&) = delete;
  TWorkKey& operator=(const TWorkKey&) = delete;
  ~TWorkKey() { GiveBackKeyBuffer(Key); }
};

// Writes the constant behind a not-null byte of 1, as a stored value of the field would be keyed; false (the key
// left zero) for a missing or null constant. A boolean becomes 0 or 1: the evaluator takes any non-zero word as
// true, keys compare bytes.
bool PrepareConstantKey(const TNORVEXFieldDefinition& field, const TNORVEXExprToken* constant, uint8_t* key,
                        bool caseInsensitive, uint32_t localeID) {
  if (constant == nullptr || constant->FIsNull) return false;
  key[0] = 1;
  const TNORVEXCaseSensitivity sensitivity =
      caseInsensitive ? TNORVEXCaseSensitivity::csInsensitive : TNORVEXCaseSensitivity::csSensitive;
  if (field.DataType == NORVEX_BOOLEAN) {
    uint8_t word[2] = {};
    PutU16(word, GetU16(constant->Value()) != 0 ? 1 : 0);
    PrepareDataForIndex(field, word, key, sensitivity, localeID);
  } else {
    PrepareDataForIndex(field, constant->Value(), key, sensitivity, localeID);
  }
  return true;
}

}  // namespace

void GiveBackKeyBuffer(std::vector<uint8_t>& key) {
  if (key.capacity() < NORVEX_KEY_BUFFER_SIZE || tSpareKeyBuffers.size() >= kSpareKeyBuffers) return;
  tSpareKeyBuffers.push_back(std::move(key));
  key.clear();
}

// ---- Plans ----

TNORVEXCursor::TFilterRangePlan TNORVEXCursor::PlanIndexedComparison(TNORVEXExprOperator op,
                                                                     const TNORVEXExprToken* fieldToken,
                                                                     const TNORVEXExprToken* constantToken,
                                                                     int32_t partialLength) const {
  TFilterRangePlan plan;
  const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(fieldToken->FFieldNumber);
  const uint8_t dataType = field.DataType;
  const int32_t indexedSize = GetIndexedSize(field);
  const bool text = dataType == NORVEX_STRING;
  TWorkKey work;
  std::vector<uint8_t>& constant = work.Key;
  const bool hasValue = PrepareConstantKey(field, constantToken, constant.data(), FKeyCaseInsensitive, FLocaleID);
  if (!hasValue && ((!text && (op == eoGT || op == eoLT)) || (text && op == eoLT))) {
    plan.Empty = true;
    return plan;
  }
  auto add = [&](std::vector<TFilterKeyRange>& ranges, TNORVEXExprOperator rangeOp, bool isNull, bool pair) {
    TFilterKeyRange range{KeyBuffer(constant), KeyBuffer()};
    if (BuildRangeFromConstant(rangeOp, dataType, indexedSize, partialLength, range.Begin.data(), range.End.data(),
                               isNull, pair))
      ranges.push_back(std::move(range));
  };
  auto addWholeIndex = [&] {
    TFilterKeyRange range{KeyBuffer(), KeyBuffer()};
    FillAllLowBytes(range.Begin.data());
    FillAllHighBytes(range.End.data());
    plan.Mark.push_back(std::move(range));
  };
  const bool collated = text && FLocaleID != 0 && hasValue && partialLength == 0;
  if (op == eoNE && hasValue && partialLength == 0) {
    if (collated) {
      addWholeIndex();
      add(plan.Exclude, eoEQ, false, false);
    } else {
      add(plan.Mark, eoLT, false, true);
      add(plan.Mark, eoGT, false, true);
    }
  } else if (op == eoNE && hasValue) {
    add(plan.Mark, eoNE, false, false);
    plan.Invert = true;
  } else if (collated && (op == eoGT || op == eoLT)) {
    add(plan.Mark, op == eoGT ? eoGE : eoLE, false, false);
    add(plan.Exclude, eoEQ, false, false);
  } else {
    add(plan.Mark, op, !hasValue, false);
  }
  plan.Empty = plan.Mark.empty() && !plan.Invert;
  return plan;
}

TNORVEXCursor::TFilterRangePlan TNORVEXCursor::PlanIndexedRange(TNORVEXExprOperator op,
                                                                const TNORVEXExprToken* fieldToken,
                                                                const TNORVEXExprToken* lowToken,
                                                                const TNORVEXExprToken* highToken) const {
  TFilterRangePlan plan;
  const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(fieldToken->FFieldNumber);
  const uint8_t dataType = field.DataType;
  const int32_t indexedSize = GetIndexedSize(field);
  const bool text = dataType == NORVEX_STRING;
  TWorkKey workLow;
  TWorkKey workHigh;
  std::vector<uint8_t>& low = workLow.Key;
  std::vector<uint8_t>& high = workHigh.Key;
  const bool lowNull = !PrepareConstantKey(field, lowToken, low.data(), FKeyCaseInsensitive, FLocaleID);
  const bool highNull = !PrepareConstantKey(field, highToken, high.data(), FKeyCaseInsensitive, FLocaleID);
  auto wholeIndex = [&] {
    TFilterKeyRange range{KeyBuffer(), KeyBuffer()};
    FillAllLowBytes(range.Begin.data());
    FillAllHighBytes(range.End.data());
    return range;
  };
  if (!text && lowNull != highNull) {
    // One null bound: no number lies between, so NOT BETWEEN holds for every record.
    if (op == eoNOTBETWEEN)
      plan.Mark.push_back(wholeIndex());
    else
      plan.Empty = true;
    return plan;
  }
  if (op == eoNOTBETWEEN && !(text && FLocaleID != 0)) {
    TFilterKeyRange below{KeyBuffer(low), KeyBuffer()};
    if (BuildRangeFromConstant(eoLT, dataType, indexedSize, 0, below.Begin.data(), below.End.data(), lowNull, true))
      plan.Mark.push_back(std::move(below));
    TFilterKeyRange above{KeyBuffer(high), KeyBuffer()};
    if (BuildRangeFromConstant(eoGT, dataType, indexedSize, 0, above.Begin.data(), above.End.data(), highNull, true))
      plan.Mark.push_back(std::move(above));
    plan.Empty = plan.Mark.empty();
    return plan;
  }
  TFilterKeyRange between{KeyBuffer(low), KeyBuffer(high)};
  BuildRangeFromConstant(eoBETWEEN, dataType, indexedSize, 0, between.Begin.data(), between.End.data(),
                         lowNull && highNull, false);
  if (op == eoBETWEEN) {
    plan.Mark.push_back(std::move(between));
  } else {
    // Under a locale a strict text bound cannot be stepped: every key but those of the inclusive range.
    plan.Mark.push_back(wholeIndex());
    plan.Exclude.push_back(std::move(between));
  }
  return plan;
}

void TNORVEXCursor::MarkIndexedRecords(const TFilterRangePlan& plan, TNORVEXSparseBitmap& bitmap) {
  if (plan.Empty) {
    bitmap.ClearBits();
    return;
  }
  for (const TFilterKeyRange& range : plan.Mark) NavigateIndexedRecords(range.Begin.data(), range.End.data(), bitmap);
  if (!plan.Exclude.empty()) {
    TNORVEXSparseBitmap excluded;
    excluded.SetBitCount(bitmap.BitCount());
    for (const TFilterKeyRange& range : plan.Exclude)
      NavigateIndexedRecords(range.Begin.data(), range.End.data(), excluded);
    int32_t slot = 0;
    while (excluded.NextBitSet(slot)) bitmap.ClearBit(slot, false);
  }
  if (plan.Invert) {
    bitmap.NotBits();
    NavigateNonDeletedRecords(bitmap);
  }
}

// ---- Range keys ----

bool TNORVEXCursor::BuildRangeFromConstant(TNORVEXExprOperator op, uint8_t dataType, int32_t indexedSize,
                                           int32_t partialLength, uint8_t* lowKey, uint8_t* highKey, bool isNull,
                                           bool notEqualPair) const {
  const int32_t length = partialLength != 0 ? partialLength + 1 : indexedSize;
  const bool text = dataType == NORVEX_STRING;
  const bool descending = GetIndexFieldDescending(0);
  if (!text && isNull && (op == eoGE || op == eoLE)) op = eoEQ;
  switch (op) {
    case eoBETWEEN:
    case eoNOTBETWEEN:
      if (descending) std::swap_ranges(lowKey, lowKey + NORVEX_KEY_BUFFER_SIZE, highKey);
      break;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      if (descending) {
        // Index order runs against the values: the range above a value is the keys before it.
        if (op == eoGT || op == eoLT)
          op = op == eoGT ? eoLT : eoGT;
        else
          op = op == eoGE ? eoLE : eoGE;
      }
      // Past the field's highest (lowest) value lie only the nulls, on the side where the index keeps them
      // (first when ascending, last when descending); only the halves of a not-equal pair keep them, and
      // nothing lies past a null.
      if (op == eoGT) {
        if (isNull && !descending) {
          lowKey[0] = 1;
        } else if (!IncKeyBuffer(lowKey, dataType, length)) {
          if (isNull || !notEqualPair || !descending) return false;
          lowKey[0] = 0;
          SetLowBytes(lowKey, 1);
        }
      } else if (op == eoLT) {
        if (isNull && descending) {
          lowKey[0] = 1;
        } else if (!DecKeyBuffer(lowKey, dataType, length)) {
          if (isNull || !notEqualPair || descending) return false;
          lowKey[0] = 0;
          SetHighBytes(lowKey, 1);
        }
      }
      if (op == eoLT || op == eoLE) {
        std::memcpy(highKey, lowKey, NORVEX_KEY_BUFFER_SIZE);
        FillAllLowBytes(lowKey);
      } else {
        FillAllHighBytes(highKey);
      }
      if (!notEqualPair && !text && (op == eoGT || op == eoLT || !isNull)) {
        lowKey[0] = 1;
        highKey[0] = 1;
      }
      break;
    case eoEQ:
    case eoNE:
      std::memcpy(highKey, lowKey, NORVEX_KEY_BUFFER_SIZE);
      if (op == eoNE && isNull) lowKey[0] = highKey[0] = 1;
      break;
    default:
      break;
  }
  const int32_t fill = isNull ? 1 : (partialLength != 0 ? partialLength + 1 : indexedSize + 1);
  SetLowBytes(lowKey, fill);
  SetHighBytes(highKey, fill);
  return true;
}

bool TNORVEXCursor::IncKeyBuffer(uint8_t* key, uint8_t dataType, int32_t length) const {
  // A text's last character position; any other value's last byte.
  int32_t position = dataType == NORVEX_STRING ? length - 1 : length;
  return IncLastByte(key, position);
}

bool TNORVEXCursor::DecKeyBuffer(uint8_t* key, uint8_t dataType, int32_t length) const {
  int32_t position = dataType == NORVEX_STRING ? length - 1 : length;
  return DecLastByte(key, position);
}

int32_t TNORVEXCursor::KeyFieldBlockStart(int32_t position) const {
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) break;
    const int32_t end = offset + GetIndexedSize(*field) + 1;
    if (position < end) return offset;
    offset = end;
  }
  return position;  // the tail: no field to step
}

bool TNORVEXCursor::StepLastByte(uint8_t* key, int32_t& position, bool up) const {
  // A carry (borrow) that would reach the not-null byte means the field has no value beyond: stepping that
  // byte would turn a null into a value and select every row.
  const int32_t start = KeyFieldBlockStart(position);
  // Up in index order raises the bytes of an ascending field and lowers those of a descending one.
  const bool rising = up != GetIndexFieldDescending(position);
  const bool text = GetIndexFieldDataType(position) == NORVEX_STRING;
  const uint8_t firstChar = FCharMap != nullptr ? (*FCharMap)[0] : 0;
  const uint8_t lastChar = FCharMap != nullptr ? (*FCharMap)[255] : 255;
  for (; position > start; --position) {
    uint8_t& byte = key[position];
    if (rising) {
      if (text ? EqualToLastChar(byte) : byte == 255) {
        byte = text ? firstChar : 0;
        continue;
      }
      byte = text ? GetNextChar(byte) : static_cast<uint8_t>(byte + 1);
    } else {
      if (text ? EqualToFirstChar(byte) : byte == 0) {
        byte = text ? lastChar : 255;
        continue;
      }
      byte = text ? GetPriorChar(byte) : static_cast<uint8_t>(byte - 1);
    }
    return true;
  }
  return false;
}

bool TNORVEXCursor::IncLastByte(uint8_t* key, int32_t& position) const { return StepLastByte(key, position, true); }

bool TNORVEXCursor::DecLastByte(uint8_t* key, int32_t& position) const { return StepLastByte(key, position, false); }

}  // namespace norvex
