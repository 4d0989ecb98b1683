// Aggregate columns row by row: the input of a row stored into its result record, rows folded into their
// group's record, groups finished (averages, standard deviations, counts), running sums and HAVING.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_locale.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

// Room for any non-BLOB value of a result column (strings up to 512 characters, BCD records).
constexpr size_t kValueRoom = 520;

using TValue = std::array<uint8_t, kValueRoom>;

// Copies through memcpy because the values lie in raw byte buffers with no promised alignment;
// casting the pointer and reading through it would be undefined behaviour.
template <typename T>
T Load(const uint8_t* value) {
  T result{};
  std::memcpy(&result, value, sizeof(T));
  return result;
}

template <typename T>
void Store(uint8_t* value, T number) {
  std::memcpy(value, &number, sizeof(T));
}

// Dates and times share the signed 32-bit layout of integers, so one branch can add or compare all
// three.
bool IsInteger32(uint8_t type) { return type == NORVEX_DATE || type == NORVEX_INTEGER || type == NORVEX_TIME; }
bool IsFloat(uint8_t type) { return type == NORVEX_FLOAT || type == NORVEX_TIMESTAMP; }

// A numeric value as a float (BCD through its currency value).
double AsFloat(uint8_t type, const uint8_t* value) {
  switch (type) {
    case NORVEX_SMALLINT: return Load<int16_t>(value);
    case NORVEX_WORD: return Load<uint16_t>(value);
    case NORVEX_DATE:
    case NORVEX_INTEGER:
    case NORVEX_TIME: return Load<int32_t>(value);
    case NORVEX_LARGEINT: return static_cast<double>(Load<int64_t>(value));
    // The currency value is an integer scaled by 10000, so 12.5 arrives as 125000 and is divided
    // back to 12.5.
    case NORVEX_BCD: return static_cast<double>(TBCDToCurr(Load<TBcd>(value))) / 10000.0;
    default: return Load<double>(value);
  }
}

// Gives the number of bytes to copy for a value. A string counts as the full 520 bytes whatever
// its length, so both source and target of such a copy must be at least that large.
size_t ValueSize(uint8_t type) {
  switch (type) {
    case NORVEX_SMALLINT:
    case NORVEX_WORD:
    case NORVEX_BOOLEAN: return 2;
    case NORVEX_DATE:
    case NORVEX_INTEGER:
    case NORVEX_TIME: return 4;
    case NORVEX_BCD: return sizeof(TBcd);
    case NORVEX_STRING: return kValueRoom;
    default: return 8;
  }
}

}  // namespace

// Brings a source value into the form its accumulator uses. Sums and averages widen small integers
// to 32 bits and INTEGER to 64, so the result column's type has to match the widened one. Types
// without a case of their own, and minimum and maximum, are copied as they are.
void TNORVEXQueryManager::MassageCalculatedField(TNORVEXResultCalculation calculation, uint8_t sourceType,
                                                 const uint8_t* value, uint8_t* converted) const {
  switch (calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg:
      switch (sourceType) {
        case NORVEX_SMALLINT: Store<int32_t>(converted, Load<int16_t>(value)); return;
        case NORVEX_WORD: Store<int32_t>(converted, Load<uint16_t>(value)); return;
        case NORVEX_INTEGER: Store<int64_t>(converted, Load<int32_t>(value)); return;
        default: break;
      }
      break;
    case rcStdDevSum: Store<double>(converted, AsFloat(sourceType, value)); return;
    case rcStdDev: {
      // Stores the square, since a standard deviation needs both the sum and the sum of squares;
      // rcStdDevSum above yields the plain number for the other one.
      const double number = AsFloat(sourceType, value);
      Store<double>(converted, number * number);
      return;
    }
    // Each row that has a value counts as 1, whatever the value is.
    case rcCount: Store<int32_t>(converted, 1); return;
    default: break;
  }
  std::memcpy(converted, value, ValueSize(sourceType));
}

// Seeds a record with one row's contribution, so that it can either start a group or be folded
// into one by GroupRecords. A blank input only sets the result field to null; the helper sum and
// count fields are not written here.
void TNORVEXQueryManager::PutAggregateInput(const TNORVEXResultField& column, uint8_t dataType,
                                            const uint8_t* value, bool blank, uint8_t* recordBuffer) {
  TNORVEXCursor& result = *FResultCursor;
  if (blank) {
    result.PutField(column.FResultNum, recordBuffer, nullptr, false, false);
    return;
  }
  if (column.FCalculationType == rcList) {
    // The scan stops at 519 bytes, so it stays inside the value room even when no terminator is
    // found.
    const auto length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value), kValueRoom - 1));
    int32_t size = 0;
    result.OpenBlob(column.FResultNum, recordBuffer, NORVEX_BLOB_READWRITE, true, false, size);
    if (length > 0) result.PutBlob(column.FResultNum, recordBuffer, 0, value, length, true);
    return;
  }
  const int32_t one = 1;
  TValue converted{};
  // Three fields work together here: the sum in FSumNum, the sum of squares in the result field
  // and the row count in FCountNum. An input of 3 stores 3, 9 and 1.
  if (column.FCalculationType == rcStdDev) {
    MassageCalculatedField(rcStdDevSum, dataType, value, converted.data());
    result.PutField(column.FSumNum, recordBuffer, converted.data(), false, false);
    MassageCalculatedField(rcStdDev, dataType, value, converted.data());
    result.PutField(column.FResultNum, recordBuffer, converted.data(), false, false);
    result.PutField(column.FCountNum, recordBuffer, &one, false, false);
    return;
  }
  MassageCalculatedField(column.FCalculationType, dataType, value, converted.data());
  result.PutField(column.FResultNum, recordBuffer, converted.data(), false, false);
  // The average keeps its sum in the result field until CalculateGroupRecord divides it by this
  // count.
  if (column.FCalculationType == rcAvg) result.PutField(column.FCountNum, recordBuffer, &one, false, false);
}

// Folds one non-blank value into the accumulator in place. Both must already have the layout of
// dataType, which is the type after widening, not that of the source column. A blank accumulator
// counts as zero for sums and counts, and is simply replaced for minimum and maximum.
void TNORVEXQueryManager::ProcessCalculation(const TNORVEXResultField& column, TNORVEXResultCalculation calculation,
                                             uint8_t dataType, bool accumulatorBlank, uint8_t* accumulator,
                                             const uint8_t* value) {
  auto overflow = [&] {
    Statement().ExecuteError("Integer overflow in the calculation of the " + column.FResultName + " column");
  };
  switch (calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg:
    case rcStdDev:
    case rcStdDevSum:
      if (IsInteger32(dataType)) {
        int32_t total = 0;
        // The builtin returns true when the exact sum does not fit, as with 2147483647 + 1 in 32
        // bits.
        if (__builtin_add_overflow(accumulatorBlank ? 0 : Load<int32_t>(accumulator), Load<int32_t>(value), &total))
          overflow();
        Store<int32_t>(accumulator, total);
      } else if (dataType == NORVEX_LARGEINT) {
        int64_t total = 0;
        if (__builtin_add_overflow(accumulatorBlank ? 0 : Load<int64_t>(accumulator), Load<int64_t>(value), &total))
          overflow();
        Store<int64_t>(accumulator, total);
      } else if (dataType == NORVEX_BCD) {
        // BCD values are added as integers scaled by 10000: 1.25 + 2.5 becomes 12500 + 25000 =
        // 37500, stored back as 3.75 with four decimal places.
        Currency total = 0;
        const Currency base = accumulatorBlank ? 0 : TBCDToCurr(Load<TBcd>(accumulator));
        if (__builtin_add_overflow(base, TBCDToCurr(Load<TBcd>(value)), &total)) overflow();
        Store<TBcd>(accumulator, CurrToTBCD(total, 4));
      } else {
        // Every type not caught above is read as an 8-byte double, so SMALLINT and WORD inputs
        // must have been widened before they get here.
        Store<double>(accumulator, (accumulatorBlank ? 0.0 : Load<double>(accumulator)) + Load<double>(value));
      }
      return;
    case rcMin:
    case rcMax: {
      if (accumulatorBlank) {
        std::memcpy(accumulator, value, ValueSize(dataType));
        return;
      }
      // Negative means the new value sorts before the accumulator, positive after it. It stays 0
      // for a type without a comparison below, and then the accumulator is kept.
      int order = 0;
      switch (dataType) {
        case NORVEX_STRING:
          // Strings are ordered by the collation of the query's locale, not by byte values.
          order = OSCompareStrings(static_cast<uint32_t>(FLocaleID), reinterpret_cast<const char*>(value),
                                   reinterpret_cast<const char*>(accumulator), 0, false);
          break;
        case NORVEX_SMALLINT: order = Load<int16_t>(value) < Load<int16_t>(accumulator) ? -1 : Load<int16_t>(value) > Load<int16_t>(accumulator); break;
        case NORVEX_WORD: order = Load<uint16_t>(value) < Load<uint16_t>(accumulator) ? -1 : Load<uint16_t>(value) > Load<uint16_t>(accumulator); break;
        case NORVEX_LARGEINT: order = Load<int64_t>(value) < Load<int64_t>(accumulator) ? -1 : Load<int64_t>(value) > Load<int64_t>(accumulator); break;
        case NORVEX_BCD: {
          const Currency a = TBCDToCurr(Load<TBcd>(value));
          const Currency b = TBCDToCurr(Load<TBcd>(accumulator));
          order = a < b ? -1 : a > b;
          break;
        }
        default:
          if (IsInteger32(dataType)) {
            order = Load<int32_t>(value) < Load<int32_t>(accumulator) ? -1 : Load<int32_t>(value) > Load<int32_t>(accumulator);
          } else if (IsFloat(dataType)) {
            order = Load<double>(value) < Load<double>(accumulator) ? -1 : Load<double>(value) > Load<double>(accumulator);
          }
          break;
      }
      // Ties keep the value already held.
      if ((calculation == rcMin && order < 0) || (calculation == rcMax && order > 0))
        std::memcpy(accumulator, value, ValueSize(dataType));
      return;
    }
    case rcCount:
      // Adds 1 per call and ignores the value passed in, so each call must stand for exactly one
      // row.
      Store<int32_t>(accumulator, (accumulatorBlank ? 0 : Load<int32_t>(accumulator)) + 1);
      return;
    default: return;
  }
}

// Folds the record of a single row into its group. The counts grow by 1 per call rather than by
// the count in newRecord, so a record that already combines several rows must not be passed as
// newRecord.
void TNORVEXQueryManager::GroupRecords(uint8_t* newRecord, uint8_t* groupRecord) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (column.FCalculationType == rcNone) continue;
    const uint16_t field = column.FResultNum;
    if (column.FCalculationType == rcList) {
      bool blank = false;
      // Only the blank flag of this read is used; the BLOB's contents are fetched separately
      // below.
      uint8_t reference[8] = {};
      result.GetPhysicalField(field, newRecord, reference, blank);
      if (blank) continue;
      int32_t size = 0;
      result.GetBlobSize(field, newRecord, size, true);
      std::vector<uint8_t> added(static_cast<size_t>(size));
      int32_t actual = 0;
      if (size > 0) result.GetBlob(field, newRecord, 0, added.data(), size, actual, true);
      // The row's text has been copied to memory by now, so its BLOB can be released; doing this
      // before the read would lose the text.
      result.FreeBlob(field, newRecord, true, false);
      int32_t groupSize = 0;
      result.OpenBlob(field, groupRecord, NORVEX_BLOB_READWRITE, true, false, groupSize);
      std::string piece;
      // The separator goes in only when the group already holds text. With "a" in the group and a
      // comma as separator, "b" is written as ",b" at offset 1, giving "a,b".
      if (groupSize > 0) piece = column.FListSeparator;
      piece.append(reinterpret_cast<const char*>(added.data()), static_cast<size_t>(actual));
      if (!piece.empty()) {
        result.PutBlob(field, groupRecord, groupSize, piece.data(), static_cast<int32_t>(piece.size()), true);
      }
      continue;
    }
    TValue value{};
    TValue accumulator{};
    bool valueBlank = false;
    bool accumulatorBlank = false;
    result.GetPhysicalField(field, newRecord, value.data(), valueBlank);
    result.GetPhysicalField(field, groupRecord, accumulator.data(), accumulatorBlank);
    if (!valueBlank) {
      ProcessCalculation(column, column.FCalculationType, column.FResultDataType, accumulatorBlank,
                         accumulator.data(), value.data());
      result.PutField(field, groupRecord, accumulator.data(), false, false);
    } else if (column.FCalculationType == rcCount) {
      const int32_t count = accumulatorBlank ? 0 : Load<int32_t>(accumulator.data());
      result.PutField(field, groupRecord, &count, false, false);
    }
    // Blank inputs leave the helper sum and count alone, so 4, null, 8 averages as 12 / 2 = 6 and
    // not 12 / 3.
    if (valueBlank) continue;
    if (column.FCalculationType == rcStdDev) {
      TValue sum{};
      TValue groupSum{};
      bool sumBlank = false;
      bool groupSumBlank = false;
      result.GetPhysicalField(column.FSumNum, newRecord, sum.data(), sumBlank);
      result.GetPhysicalField(column.FSumNum, groupRecord, groupSum.data(), groupSumBlank);
      if (!sumBlank) {
        // The helper sum is handled as a float whatever the column's source type, matching what
        // PutAggregateInput stored.
        ProcessCalculation(column, rcStdDevSum, NORVEX_FLOAT, groupSumBlank, groupSum.data(), sum.data());
        result.PutField(column.FSumNum, groupRecord, groupSum.data(), false, false);
      }
    }
    if (column.FCalculationType == rcAvg || column.FCalculationType == rcStdDev) {
      int32_t count = 0;
      bool countBlank = false;
      result.GetPhysicalField(column.FCountNum, groupRecord, &count, countBlank);
      // A missing count starts from 0, which covers a group whose earlier rows were all blank.
      count = (countBlank ? 0 : count) + 1;
      result.PutField(column.FCountNum, groupRecord, &count, false, false);
    }
  }
}

// Turns the accumulated sums into final values by overwriting them in the same fields. Run it once
// per group, after the last GroupRecords call: a second pass would divide an average again.
void TNORVEXQueryManager::CalculateGroupRecord(uint8_t* recordBuffer) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    const uint16_t field = column.FResultNum;
    TValue value{};
    bool blank = false;
    if (column.FCalculationType == rcCount) {
      result.GetPhysicalField(field, recordBuffer, value.data(), blank);
      if (blank) {
        const int32_t zero = 0;
        result.PutField(field, recordBuffer, &zero, false, false);
      }
      continue;
    }
    if (column.FCalculationType != rcAvg && column.FCalculationType != rcStdDev) continue;
    result.GetPhysicalField(field, recordBuffer, value.data(), blank);
    int32_t count = 0;
    bool countBlank = false;
    result.GetPhysicalField(column.FCountNum, recordBuffer, &count, countBlank);
    if (countBlank) count = 0;
    if (column.FCalculationType == rcAvg) {
      // With no non-blank input there is no sum, and the average stays null.
      if (blank) continue;
      const uint8_t type = column.FResultDataType;
      if (IsInteger32(type)) {
        // Integer division drops the fraction toward zero: 7 / 2 gives 3 and -7 / 2 gives -3.
        Store<int32_t>(value.data(), count == 0 ? 0 : Load<int32_t>(value.data()) / count);
      } else if (type == NORVEX_LARGEINT) {
        Store<int64_t>(value.data(), count == 0 ? 0 : Load<int64_t>(value.data()) / count);
      } else if (type == NORVEX_BCD) {
        const Currency sum = TBCDToCurr(Load<TBcd>(value.data()));
        // Currency division, rounded half away from zero to four places.
        Currency average = 0;
        if (count != 0) {
          const Currency quotient = sum / count;
          const Currency remainder = sum % count;
          // A sum of 2.0000 over 3 rows is 20000 / 3 = 6666 with remainder 2; twice that reaches
          // 3, so the result is 6667, or 0.6667. The remainder has the sign of the sum, hence the
          // absolute value.
          average = quotient + (2 * std::llabs(remainder) >= count ? (sum < 0 ? -1 : 1) : 0);
        }
        Store<TBcd>(value.data(), CurrToTBCD(average, 4));
      } else if (IsFloat(type)) {
        Store<double>(value.data(), count == 0 ? 0.0 : Load<double>(value.data()) / count);
      }
      result.PutField(field, recordBuffer, value.data(), false, false);
      continue;
    }
    double sum = 0;
    bool sumBlank = false;
    result.GetPhysicalField(column.FSumNum, recordBuffer, &sum, sumBlank);
    // No sum means no row had a value, so the result field keeps its null.
    if (sumBlank) continue;
    const double squares = blank ? 0.0 : Load<double>(value.data());
    double deviation = 0;
    // A single value has no spread to estimate and would make the divisor below zero, so it yields
    // 0.
    if (count > 1) {
      // Sample variance from the running sums. For 2, 4 and 6 the squares total 56 and the sum is
      // 12: (56 - 144 / 3) / 2 = 4, a deviation of 2.
      const double variance = (squares - sum * sum / count) / (count - 1);
      // Rounding can push the variance of nearly equal values slightly below zero, where the
      // square root would give NaN.
      deviation = variance > 0 ? std::sqrt(variance) : 0.0;
    }
    result.PutField(field, recordBuffer, &deviation, false, false);
  }
}

// Evaluates expressions over the result record itself, so the columns they read must already hold
// their final values.
void TNORVEXQueryManager::EvaluateAggregateResultFields(uint8_t* recordBuffer) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (!column.FIsAggregateExpression) continue;
    TNORVEXExprToken* tree = column.FExpressionTokens.get();
    EvaluateExpressionToken(tree, recordBuffer, this, static_cast<uint32_t>(FLocaleID), EvaluateResultFieldData);
    if (tree->FIsNull) {
      result.PutField(column.FResultNum, recordBuffer, nullptr, false, false);
      continue;
    }
    if (column.FResultDataType == NORVEX_BLOB) {
      const auto size = static_cast<int32_t>(strnlen(tree->ValueText(), static_cast<size_t>(tree->DataSize())));
      int32_t newSize = 0;
      result.OpenBlob(column.FResultNum, recordBuffer, NORVEX_BLOB_READWRITE, true, false, newSize);
      if (size > 0) result.PutBlob(column.FResultNum, recordBuffer, 0, tree->Value(), size, true);
      continue;
    }
    // The zeroed buffer is never smaller than the value room, and its extra byte leaves a
    // terminator behind even the longest text.
    std::vector<uint8_t> value(std::max<size_t>(static_cast<size_t>(tree->DataSize()), kValueRoom) + 1, 0);
    std::memcpy(value.data(), tree->Value(), static_cast<size_t>(tree->DataSize()));
    result.PutField(column.FResultNum, recordBuffer, value.data(), false, false);
  }
}

// Starts the totals from the first record, whose own values are already its running sums. Pass the
// later records to RunSumRecords; passing the first one there too would count it twice.
void TNORVEXQueryManager::InitializeRunSum(const uint8_t* recordBuffer, uint8_t* totals) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (column.FCalculationType != rcRunSum) continue;
    TValue value{};
    bool blank = false;
    result.GetPhysicalField(column.FResultNum, recordBuffer, value.data(), blank);
    if (!blank) result.PutField(column.FResultNum, totals, value.data(), false, false);
  }
}

// Adds the record to the totals, then writes the new total back into the record. After a first
// record of 5, a record holding 3 leaves 8 in both.
void TNORVEXQueryManager::RunSumRecords(uint8_t* recordBuffer, uint8_t* totals) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (column.FCalculationType != rcRunSum) continue;
    TValue value{};
    TValue total{};
    bool blank = false;
    bool totalBlank = false;
    result.GetPhysicalField(column.FResultNum, recordBuffer, value.data(), blank);
    result.GetPhysicalField(column.FResultNum, totals, total.data(), totalBlank);
    if (!blank) {
      ProcessCalculation(column, rcRunSum, column.FResultDataType, totalBlank, total.data(), value.data());
      result.PutField(column.FResultNum, totals, total.data(), false, false);
      totalBlank = false;
    }
    // A blank row shows the total reached so far; it stays null only while no value has been seen
    // yet.
    if (!totalBlank) result.PutField(column.FResultNum, recordBuffer, total.data(), false, false);
  }
}

bool TNORVEXQueryManager::HavingRecord(uint8_t* recordBuffer) {
  TNORVEXExprToken* tree = FHavingExpressionTokens.get();
  EvaluateExpressionToken(tree, recordBuffer, this, static_cast<uint32_t>(FLocaleID), EvaluateResultFieldData);
  // A null condition rejects the group just as false does. The boolean result is read as a
  // two-byte value, in line with ValueSize.
  return !tree->FIsNull && Load<uint16_t>(tree->Value()) != 0;
}

}  // namespace norvex
