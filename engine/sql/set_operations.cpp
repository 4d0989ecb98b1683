// UNION, INTERSECT and EXCEPT: the checks that make two selects mergeable, and the merge of every further
// select's rows into the first select's result table through a temporary index on the record hash.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/sql/value_forms.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

namespace {

constexpr size_t kValueRoom = 1040;  // any converted value, texts of 512 characters and their zero included

std::vector<TNORVEXResultField*> VisibleColumns(const TNORVEXQueryManager& query) {
  std::vector<TNORVEXResultField*> columns;
  for (const auto& column : query.FResultFields)
    if (!column->FIsHidden) columns.push_back(column.get());
  return columns;
}

// A token that stands for a column's result type in the type checks, placed at the column.
TNORVEXExprTree TypeToken(const TNORVEXResultField& column) {
  TNORVEXExprTree token(new TNORVEXExprToken());
  token->FTokenType = etFIELD;
  token->FDataType = column.FResultDataType;
  token->FSubType = column.FResultSubType;
  token->SetDataSize(column.FResultDataSize);
  token->FDataDecimals = column.FResultDataDecimals;
  if (const TNORVEXExprToken* tree = column.FExpressionTokens.get()) {
    const TNORVEXExprToken* at = GetLeftMostToken(const_cast<TNORVEXExprToken*>(tree));
    if (at == nullptr) at = tree;
    token->FLine = at->FLine;
    token->FColumn = at->FColumn;
  }
  return token;
}

bool IsIntersect(TNORVEXMergeType type) { return type == mtIntersect || type == mtIntersectAll; }

// The whole content of a stored BLOB field of a record.
std::string ReadBlobContent(TNORVEXCursor& cursor, int32_t field, uint8_t* record, bool usePhysical) {
  bool blank = false;
  uint8_t reference[8] = {};
  if (usePhysical) {
    cursor.GetPhysicalField(field, record, reference, blank);
  } else {
    cursor.GetField(field, record, reference, blank);
  }
  if (blank) return {};
  int32_t size = 0;
  cursor.OpenBlob(field, record, NORVEX_BLOB_READONLY, usePhysical, false, size);
  std::string content(static_cast<size_t>(size), '\0');
  int32_t actual = 0;
  try {
    if (size > 0) cursor.GetBlob(field, record, 0, content.data(), size, actual, usePhysical);
  } catch (...) {
    cursor.FreeBlob(field, record, usePhysical, false);
    throw;
  }
  // Released at once: the record may be deleted next, which must find none of its BLOBs open.
  cursor.FreeBlob(field, record, usePhysical, false);
  content.resize(static_cast<size_t>(actual));
  return content;
}

}  // namespace

void TNORVEXQueryManager::VerifyMergeQueries() {
  TNORVEXExprVerifier& verifier = Verifier();
  const std::vector<TNORVEXResultField*> mine = VisibleColumns(*this);
  for (const auto& query : FMergeQueries) {
    const std::vector<TNORVEXResultField*> theirs = VisibleColumns(*query);
    if (mine.size() != theirs.size() && !theirs.empty()) {
      const TNORVEXResultField* at = theirs.size() > mine.size() ? theirs[mine.size()] : theirs.back();
      verifier.GeneralError(at->FExpressionTokens.get(),
                            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
                            "must match");
    }
    const TNORVEXMergeType type = query->FMergeType;
    if (type == mtUnion || type == mtIntersect || type == mtExcept) {
      for (const TNORVEXResultField* column : mine) {
        if (column->FResultDataType == NORVEX_BLOB) {
          verifier.GeneralError(column->FExpressionTokens.get(),
                                "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause "
                                "on queries containing BLOB columns");
        }
      }
    }
    for (size_t i = 0; i < mine.size(); ++i) {
      TNORVEXExprTree left = TypeToken(*mine[i]);
      TNORVEXExprTree right = TypeToken(*theirs[i]);
      if (left->FDataType == NORVEX_BLOB || right->FDataType == NORVEX_BLOB) {
        verifier.CheckBlobTypes(left.get(), false);
        verifier.CheckBlobTypes(right.get(), false);
      } else {
        verifier.CheckArgumentTypes(left.get(), right.get(), false);
      }
    }
  }
}

void TNORVEXQueryManager::AddMergeIndex(TNORVEXMergeType mergeType) {
  TNORVEXIndexDefinition index;
  index.IndexName = "Merge";
  index.KeyFields[0] = NORVEX_RECORD_HASH_FIELD;
  index.KeyFieldCount = 1;
  index.KeyCompressionType = NORVEX_KEY_COMPRESS_DUPLICATE;
  index.NoKeyStatistics = true;
  index.KeyUnique = mergeType == mtUnion || mergeType == mtIntersect || mergeType == mtExcept;
  // A unique index removes the rows whose hash another row already has: the first select is deduplicated too.
  FMergeIndexActive = true;
  FResultCursor->AddSecondaryIndex(index, true, false, false);
  FResultCursor->SetIndexName("Merge");
}

void TNORVEXQueryManager::RemoveMergeIndex() {
  TNORVEXCursor& result = *FResultCursor;
  if (result.RangeInEffect()) result.CancelRange();
  result.SetIndexPos(0);
  if (FMergeIndexActive && result.IndexExists("Merge")) result.DeleteIndex("Merge");
  FMergeIndexActive = false;
}

void TNORVEXQueryManager::ExecuteMerge() {
  if (FMergeQueries.empty()) return;
  TNORVEXCursor& result = *FResultCursor;
  result.ForceRefresh();
  const std::vector<TNORVEXResultField*> targets = VisibleColumns(*this);
  std::vector<uint16_t> blobFields;
  for (const TNORVEXResultField* column : targets)
    if (column->FResultDataType == NORVEX_BLOB) blobFields.push_back(column->FResultNum);
  std::map<uint16_t, std::string> mergedBlobs;  // the BLOB contents of the row being merged, by field
  std::vector<uint8_t> record(result.RecordSize());
  std::vector<uint8_t> found(result.RecordSize());
  std::vector<uint8_t> value(kValueRoom);
  const uint16_t markTrue = 1;

  // The first row of the merge index with the record's hash whose BLOBs equal the record's (and, when asked,
  // whose mark is blank) is read into `found` and acted upon while it is the current record.
  auto actOnPartner = [&](bool needBlankMark, const std::function<void()>& act) {
    if (blobFields.empty() && !needBlankMark) {
      if (!result.ExactFind(record.data(), found.data())) return;
      act();
      return;
    }
    if (!result.ExactFind(record.data(), nullptr)) return;
    result.SetRange(false, record.data(), 1, record.data(), 1);
    try {
      result.SetToBegin();
      while (result.GetNextRecord(found.data()) == 0) {
        if (needBlankMark) {
          bool blank = false;
          uint16_t mark = 0;
          result.GetPhysicalField(FIntersectMarkNum, found.data(), &mark, blank);
          if (!blank) continue;
        }
        bool match = true;
        for (uint16_t field : blobFields) {
          if (ReadBlobContent(result, field, found.data(), true) != mergedBlobs[field]) {
            match = false;
            break;
          }
        }
        if (match) {
          act();
          break;
        }
      }
    } catch (...) {
      result.CancelRange();
      throw;
    }
    result.CancelRange();
  };

  try {
    for (size_t q = 0; q < FMergeQueries.size(); ++q) {
      TNORVEXQueryManager& query = *FMergeQueries[q];
      const TNORVEXMergeType type = query.FMergeType;
      if (type != mtUnionAll) AddMergeIndex(type);
      TNORVEXCursor& source = *query.FResultCursor;
      const std::vector<TNORVEXResultField*> columns = VisibleColumns(query);
      std::vector<uint8_t> sourceRecord(source.RecordSize());
      source.SetToBegin();
      while (source.GetNextRecord(sourceRecord.data()) == 0) {
        if (sourceRecord[NORVEX_RECORD_STATUS_POS] != 0) continue;
        result.InitRecord(record.data());
        for (size_t i = 0; i < columns.size() && i < targets.size(); ++i) {
          const TNORVEXResultField& from = *columns[i];
          const TNORVEXResultField& to = *targets[i];
          const bool live = query.FLiveResult;
          if (from.FResultDataType == NORVEX_BLOB || from.FDataType == NORVEX_BLOB) {
            const std::string content = ReadBlobContent(source, from.FResultNum, sourceRecord.data(), !live);
            mergedBlobs[to.FResultNum] = content;
            // Only an appended row needs its BLOBs; the others are matched by content, and a BLOB left open in
            // a row that is never written would go into the file with the next deletion.
            if (content.empty() || type != mtUnionAll) {
              result.PutField(to.FResultNum, record.data(), nullptr, false, false);
              continue;
            }
            int32_t size = 0;
            result.OpenBlob(to.FResultNum, record.data(), NORVEX_BLOB_READWRITE, true, false, size);
            result.PutBlob(to.FResultNum, record.data(), 0, content.data(), static_cast<int32_t>(content.size()), true);
            continue;
          }
          std::fill(value.begin(), value.end(), 0);
          bool blank = false;
          source.GetField(from.FResultNum, sourceRecord.data(), value.data(), blank);
          if (blank) {
            result.PutField(to.FResultNum, record.data(), nullptr, false, false);
            continue;
          }
          if (from.FResultDataType != to.FResultDataType &&
              !ConvertExpression(from.FResultDataType, from.FResultDataSize, from.FResultDataDecimals,
                                 to.FResultDataType, to.FResultDataSize, to.FResultDataDecimals, value.data())) {
            Statement().ExecuteError(
                "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
          }
          NormalizeValue(to.FResultDataType, to.FResultDataDecimals, value.data());
          result.PutField(to.FResultNum, record.data(), value.data(), false, false);
        }
        if (type == mtUnionAll) {
          result.AppendRecord(record.data(), true, true, true, true, false);
        } else {
          const TMD5Digest hash = result.CalcRecordHash(record.data());
          std::memcpy(record.data() + NORVEX_RECORD_HASH_POS, &hash, sizeof(hash));
          switch (type) {
            case mtUnion:
              if (!result.ExactFind(record.data(), nullptr)) result.AppendRecord(record.data(), true, true, true, true, false);
              break;
            case mtIntersect:
            case mtIntersectAll:
              actOnPartner(true, [&] {
                result.PutField(FIntersectMarkNum, found.data(), &markTrue, false, false);
                result.ModifyRecord(found.data(), false, true, true);
              });
              break;
            default:  // EXCEPT and EXCEPT ALL: one row of the result per merged row
              actOnPartner(false, [&] { result.DeleteRecord(found.data(), true); });
              break;
          }
        }
        result.FreeAllBlobs(true);
        source.FreeAllBlobs(true);
      }
      if (IsIntersect(type)) {
        // Rows that found no partner go; the marks start afresh for an intersection that follows.
        const bool clearMarks = q + 1 < FMergeQueries.size() && IsIntersect(FMergeQueries[q + 1]->FMergeType);
        FilterResultRecords([&](uint8_t* row) {
          bool blank = false;
          uint16_t mark = 0;
          result.GetPhysicalField(FIntersectMarkNum, row, &mark, blank);
          if (blank) return false;
          if (clearMarks) {
            result.PutField(FIntersectMarkNum, row, nullptr, false, false);
            result.ModifyRecord(row, false, true, true);
          }
          return true;
        });
      }
      RemoveMergeIndex();
    }
  } catch (...) {
    result.FreeAllBlobs(true);
    RemoveMergeIndex();
    throw;
  }
  TrimToTopRows();
}

void TNORVEXQueryManager::FilterResultRecords(const std::function<bool(uint8_t*)>& keep) {
  TNORVEXCursor& result = *FResultCursor;
  std::vector<uint8_t> record(result.RecordSize());
  result.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  result.SetToBegin();
  int32_t status = result.GetNextRecord(record.data());
  while (status == 0) {
    const bool kept = keep(record.data());
    result.FreeAllBlobs(true);
    if (kept) {
      status = result.GetNextRecord(record.data());
      continue;
    }
    // A deletion moves the cursor onto the record that follows, or back onto the one before when the deleted
    // record was the last: the walk goes on only with slots after the deleted one, each visited once.
    const int32_t deleted = result.GetPhysicalRecordNumber();
    result.DeleteRecord(record.data(), true);
    status = result.GetCurrentRecord(record.data(), false);
    if (status == 0 && result.GetPhysicalRecordNumber() <= deleted) status = result.GetNextRecord(record.data());
  }
}

void TNORVEXQueryManager::TrimToTopRows() {
  if (FTopRows < 0) return;
  TNORVEXCursor& result = *FResultCursor;
  result.SetIndexPos(0);
  std::vector<uint8_t> last(result.RecordSize());
  while (result.GetRecordCount() > FTopRows) {
    result.SetToEnd();
    if (result.GetPriorRecord(last.data()) != 0) break;
    result.DeleteRecord(last.data(), true);
  }
}

}  // namespace norvex
