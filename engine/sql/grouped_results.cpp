// The grouped, single-row and distinct generations of a canned result.
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/md5.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/row_progress.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

namespace {

constexpr int32_t kRecordDataPos = 25;  // the record's fields start behind its header

// The running sums of a grouped result, in the result's primary index order as it stands before any total is
// written: the first group starts the totals and every later one takes the totals so far. A total written into
// an ORDER BY column moves its record in that index, so the order is taken first and the groups are then
// visited by their slots.
void AccumulateRunSums(TNORVEXQueryManager& query) {
  TNORVEXCursor& result = *query.FResultCursor;
  std::vector<int32_t> slots;
  result.SetIndexPos(0);
  result.SetToBegin();
  while (result.GetNextRecord(nullptr) == 0) slots.push_back(result.GetPhysicalRecordNumber());
  if (slots.empty()) return;
  std::vector<uint8_t> record(result.RecordSize());
  std::vector<uint8_t> totals(result.RecordSize());
  result.InitRecord(totals.data());
  // In physical navigation a bookmark is the slot number.
  result.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  std::vector<uint8_t> bookmark(static_cast<size_t>(result.GetBookmarkSize()));
  for (size_t i = 0; i < slots.size(); ++i) {
    PutI32(bookmark.data(), slots[i]);
    result.SetToBookmark(bookmark.data(), false, false);
    result.GetCurrentRecord(record.data(), false);
    if (i == 0) {
      query.InitializeRunSum(record.data(), totals.data());
      continue;
    }
    query.RunSumRecords(record.data(), totals.data());
    result.ModifyRecord(record.data(), false, false, true);
  }
}

}  // namespace

bool TNORVEXQueryManager::ExecuteGroupedSelectQuery() {
  TNORVEXCursor& result = *FResultCursor;
  std::vector<uint8_t> record(result.RecordSize());
  std::vector<uint8_t> group(result.RecordSize());
  TRowProgress progress(*this);
  int32_t rows = 0;
  auto buildRow = [&] {
    // The row cap counts rows, not groups; TOP never stops a grouping.
    if (FMaxNumOfRows >= 0 && rows >= FMaxNumOfRows) return TRowStep::Stop;
    result.InitRecord(record.data());
    PopulateResultRecord(record.data());
    EvaluateResultFields(record.data());
    if (result.ExactFind(record.data(), group.data())) {
      // The fold sees the group record without its stored record number, which the write needs back.
      uint8_t stored[4];
      std::memcpy(stored, group.data() + NORVEX_RECORD_NEXTFREE_POS, sizeof(stored));
      std::memset(group.data() + NORVEX_RECORD_NEXTFREE_POS, 0, sizeof(stored));
      GroupRecords(record.data(), group.data());
      std::memcpy(group.data() + NORVEX_RECORD_NEXTFREE_POS, stored, sizeof(stored));
      result.ModifyRecord(group.data(), false, false, true);
    } else {
      result.AppendRecord(record.data(), false, true, false, true, false);
    }
    ++rows;
    return TRowStep::Next;
  };
  auto freeRowBlobs = [&] {
    for (const auto& table : FSourceTables) table->FCursor->FreeAllBlobs(true);
    result.FreeAllBlobs(true);
  };
  if (!WalkCandidateRows(*this, progress, buildRow, freeRowBlobs)) return false;
  progress.Finish();
  if (FHasRunSums) AccumulateRunSums(*this);
  // Averages, deviations, counts and aggregate expressions finish each group; HAVING then keeps or drops it.
  FilterResultRecords([&](uint8_t* row) {
    CalculateGroupRecord(row);
    EvaluateAggregateResultFields(row);
    if (FHavingResult && !HavingRecord(row)) return false;
    result.ModifyRecord(row, false, false, true);
    return true;
  });
  result.SetIndexPos(0);
  if (FMergeQueries.empty()) TrimToTopRows();
  return true;
}

bool TNORVEXQueryManager::ExecuteSingleRowSelectQuery() {
  TNORVEXCursor& result = *FResultCursor;
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  TNORVEXCursor& masterCursor = *master.FCursor;
  std::vector<uint8_t> single(result.RecordSize());
  std::vector<uint8_t> record(result.RecordSize());
  result.InitRecord(single.data());
  const TNORVEXResultField& only = *FResultFields.front();
  if (FSimpleFunctionResult && only.FCountAll) {
    // The count under the WHERE filters; no record is read.
    const int32_t count = masterCursor.GetRecordCount();
    result.PutField(only.FResultNum, single.data(), &count, false, false);
  } else if (FCountFromIndexes) {
    // The count under the WHERE filters (without one, the table's), less the members whose counted field is
    // blank in its index's keys.
    // A WHERE of one indexed term was counted from its index's keys, with the blanks of its field among them.
    const int32_t members = FWhereIndexCount      ? FWhereIndexCount->Members
                            : FHasWhereExpression ? masterCursor.GetRecordCount()
                                                  : masterCursor.GetTotalRecordCount();
    for (size_t i = 0; i < FResultFields.size(); ++i) {
      const TNORVEXResultField& column = *FResultFields[i];
      const int32_t blanks = column.FCountAll      ? 0
                             : FWhereIndexCount ? FWhereIndexCount->Blanks
                                                : masterCursor.CountBlankLeadingKeys(FCountIndexPositions[i]);
      const int32_t count = members - blanks;
      result.PutField(column.FResultNum, single.data(), &count, false, false);
    }
  } else if (FSimpleFunctionResult) {
    masterCursor.SetIndexPos(FSimpleFunctionIndexPos);
    try {
      const TNORVEXIndexDefinition& index = masterCursor.GetIndexDefinition(FSimpleFunctionIndexPos);
      const bool descending = index.KeyDescending || index.KeyDescendingFields[0];
      // MIN reads the index from its low end, MAX from its high end, up to the first value that is not blank.
      const bool forwards = (only.FCalculationType == rcMin) != descending;
      if (forwards) {
        master.FirstRecord();
      } else {
        master.LastRecord();
      }
      std::vector<uint8_t> value(static_cast<size_t>(masterCursor.RecordSize()) + 1);
      while (!(forwards ? master.FEndOfTable : master.FBeginOfTable)) {
        bool blank = false;
        masterCursor.GetPhysicalField(only.FFieldNum, master.FCurRecordBuffer.data(), value.data(), blank);
        if (!blank) {
          PopulateResultRecord(single.data());
          break;
        }
        if (forwards) {
          master.NextRecord();
        } else {
          master.PriorRecord();
        }
      }
    } catch (...) {
      masterCursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      throw;
    }
    masterCursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  } else {
    TRowProgress progress(*this);
    int32_t rows = 0;
    auto foldRow = [&] {
      if (FMaxNumOfRows >= 0 && rows >= FMaxNumOfRows) return TRowStep::Stop;
      // The first row is built in place; every later one is folded into it.
      uint8_t* target = rows == 0 ? single.data() : record.data();
      result.InitRecord(target);
      PopulateResultRecord(target);
      EvaluateResultFields(target);
      if (rows > 0) GroupRecords(record.data(), single.data());
      ++rows;
      return TRowStep::Next;
    };
    auto freeSourceBlobs = [&] {
      for (const auto& table : FSourceTables) table->FCursor->FreeAllBlobs(true);
    };
    bool completed = false;
    try {
      completed = WalkCandidateRows(*this, progress, foldRow, freeSourceBlobs);
    } catch (...) {
      result.FreeAllBlobs(true);
      throw;
    }
    if (!completed) {
      result.FreeAllBlobs(true);
      return false;
    }
    progress.Finish();
  }
  try {
    CalculateGroupRecord(single.data());
    EvaluateAggregateResultFields(single.data());
    result.AppendRecord(single.data(), false, true, false, true, false);
  } catch (...) {
    result.FreeAllBlobs(true);
    throw;
  }
  result.FreeAllBlobs(true);
  return true;
}

bool TNORVEXQueryManager::ExecuteDistinctSelectQuery() {
  TNORVEXCursor& result = *FResultCursor;
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  std::vector<uint8_t> record(result.RecordSize());
  const bool throughTop = FTopRows >= 0 && FMergeQueries.empty() && !(FOrderedResult && FOrderByExistingIndex);
  if (FOrderedResult && FOrderByExistingIndex) master.FCursor->SetIndexPos(FOrderByIndexPos);
  TRowProgress progress(*this);
  int32_t rows = 0;
  auto addRow = [&] {
    result.InitRecord(record.data());
    PopulateResultRecord(record.data());
    EvaluateResultFields(record.data());
    if (HitMaxRows(rows)) return TRowStep::Stop;
    // The hash covers every field of the row, hidden ones included.
    const TMD5Digest hash = MD5Buffer(record.data() + kRecordDataPos,
                                      static_cast<uint32_t>(record.size() - kRecordDataPos));
    std::memcpy(record.data() + NORVEX_RECORD_HASH_POS, &hash, sizeof(hash));
    if (!result.ExactFind(record.data(), nullptr)) {
      if (throughTop) {
        AddTopRow(record.data(), false);
      } else {
        result.AppendRecord(record.data(), false, false, false, true, false);
      }
      ++rows;
    }
    return TRowStep::Next;
  };
  auto freeRowBlobs = [&] {
    for (const auto& table : FSourceTables) table->FCursor->FreeAllBlobs(true);
  };
  if (!WalkCandidateRows(*this, progress, addRow, freeRowBlobs)) return false;
  progress.Finish();
  if (FMergeQueries.empty()) TrimToTopRows();
  return true;
}

}  // namespace norvex
