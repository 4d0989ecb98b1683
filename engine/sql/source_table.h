#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_data_source.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/plan_texts.h"

namespace norvex {

class TNORVEXCursor;
class TNORVEXDatabaseManager;
class TNORVEXJoin;
class TNORVEXQueryManager;

// One table of a statement's FROM list or JOIN clauses: where it lives, how the statement names it, the order
// it was written in and where, and, once opened, its database, its cursor and the record last read from it.
//
// The table owns its cursor (freed with the table) and one use of its database (given back through the
// session with the table). The current-record buffer is what field references read while rows are generated.
class TNORVEXSourceTable : public TNORVEXBaseObject, public TNORVEXExprDataSource {
 public:
  explicit TNORVEXSourceTable(TNORVEXQueryManager* owner) : FQueryManager(owner) {}
  ~TNORVEXSourceTable() override;
  TNORVEXSourceTable(const TNORVEXSourceTable&) = delete;
  TNORVEXSourceTable& operator=(const TNORVEXSourceTable&) = delete;

  // Splits a written name into database and table. "/" and "\" separate alike (written as "/"). A name with
  // a directory keeps the directory as its database ("Memory" for the in-memory directory; on a server the
  // leading and trailing separators removed); a bare name takes the statement's database. The table name
  // loses path and data extension, and becomes the correlation name while none was given. Ignored while the
  // cursor is open.
  void SetTableName(const std::string& value);

  // Opens the database (on a server through the get-path callback, with the read right checked) and the
  // table: read-only unless a live result is wanted, exclusive when asked, marked as a source table. A
  // failure leaves the cursor created but closed; it is freed with the table.
  void Open(bool wantLive);
  bool IsOpen() const;

  // The physical field number (1-based) of a field name; 0 when the table has none.
  uint16_t FindField(const std::string& fieldName) const;
  // The number and name of the first physical field.
  std::string FindFirstFieldName(uint16_t& fieldNumber) const;

  // A zeroed buffer of the cursor's record size (the old one replaced), or none.
  void InitializeCurRecordBuffer();
  void FreeCurRecordBuffer();

  // Single-table steps into the current-record buffer: records whose status byte is not 0 are passed over.
  // FEndOfTable (FBeginOfTable) tells that the read ran off the end (start).
  void FirstRecord();
  void NextRecord();
  void LastRecord();
  void PriorRecord();
  // Continues from the cursor's current position (after the current record was deleted).
  void RefreshRecord();
  // Combined rows of this table and every table joined below it, nested loops with the last join varying
  // fastest: the first (next) combined row, or false when there is none. A left outer join whose target has
  // no matching record still yields the row, with the target's buffer cleared.
  bool FirstRecordRead(TNORVEXJoinType joinType);
  bool NextRecordRead();
  // The mirror images, from the last combined row backwards.
  bool LastRecordRead(TNORVEXJoinType joinType);
  bool PriorRecordRead();
  // FirstRecordRead from the cursor's current position; the joins stop at the first that fails.
  bool RefreshRecordRead();
  // Advances the joins from the given position (in FJoins) backwards; false when none can advance.
  bool PriorJoinReadNext(int32_t position);
  bool PriorJoinReadPrior(int32_t position);
  // Positions the joins in order for the current record (backwards: each target on its last combined row);
  // false when one has no row. After a failing join the rest are still positioned unless stopAtFailure.
  bool PositionJoins(bool stopAtFailure, bool backwards);
  // The join at the position (or one below its target) compares a table reached through the joins before it.
  bool JoinDependsOnEarlierJoins(size_t position) const;

  // ---- Join tree ----
  // Types the first join to the target of this type or of no type with the condition (owned by the join
  // from now on), or appends a new join.
  void AddJoin(TNORVEXJoinType joinType, TNORVEXExprTree condition, TNORVEXSourceTable* target);
  // The first join to the target whose type is the given one; null when none.
  TNORVEXJoin* GetJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* target) const;
  bool IsJoinedTo(TNORVEXJoinType joinType, const TNORVEXSourceTable* target) const {
    return GetJoin(joinType, target) != nullptr;
  }
  // Every target of a typed join of this table gets this table's order plus one, recursively (depth counts
  // the tables walked; a cycle raises the join optimisation error).
  void BumpJoinOrders(size_t depth = 0);
  // Where a join moved into FJoins belongs: after the last join whose target it depends upon, else first.
  size_t GetJoinPosition(const TNORVEXJoin& join);
  // ANDs a condition (owned from now on) into the join scan condition.
  void AddJoinScanTokens(TNORVEXExprTree tree);
  void VerifyJoins(bool allowUnknownTypes);
  void ReduceJoins();
  // Whether the record in the current-record buffer passes the join scan condition.
  bool EvaluateJoinScanExpression();

  // ---- Expression data source: the cursor answers ----
  bool TextSearch(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                  int32_t searchLength, const char* value, int32_t valueLength) override;
  int32_t TextOccurs(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                     int32_t searchLength, const char* value, int32_t valueLength) override;
  std::string GetDataSourceTableName() override { return FTableName; }
  bool IsStatementSourceTable() const override { return true; }
  int32_t GetLastAutoIncID() override;

  TNORVEXQueryManager* FQueryManager;
  TNORVEXDatabaseManager* FDatabaseManager = nullptr;  // one use of it is held
  TNORVEXCursor* FCursor = nullptr;                    // owned: freed with the table
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;
  std::string FDatabaseName;
  std::string FTableName;
  std::string FAliasName;
  bool FExclusive = false;
  uint16_t FRecordSize = 0;
  std::vector<uint8_t> FCurRecordBuffer;
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  std::vector<std::unique_ptr<TNORVEXJoin>> FJoins;  // joins whose source is this table, in reading order
  // Conditions tested on every record read from this table as a join target (join scan); null when none.
  TNORVEXExprTree FJoinScanTokens;
  // The target was positioned by a look-up on its unique key: the record read is the only one, and the next
  // (prior) read runs off the end (start) without reading.
  bool FReadByKey = false;
  // The master of a SELECT whose whole WHERE condition names the key of a unique index: the first (last) read
  // seeks the record holding the key (FSeekKeyRecord holds the key fields, FSeekIndexPos names the index) in
  // place of walking a filter, and the read after it runs off the end.
  bool FSeekByKey = false;
  uint8_t FSeekIndexPos = 0;
  std::vector<uint8_t> FSeekKeyRecord;

 private:
  enum class TStart : uint8_t { First, Last, Refresh };
  // The first (last) combined row from the table's start (end) or from the cursor's position.
  bool StartRecordRead(TStart start);
  void ReadNextRecords();
  void ReadPriorRecords();
  void SeekKeyRecord();
};

// One JOIN clause as written: its type, the table named after JOIN and the ON condition (owned until the
// join optimiser hands it to a join).
class TNORVEXJoinExpression : public TNORVEXBaseObject {
 public:
  explicit TNORVEXJoinExpression(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  TNORVEXJoinType FJoinType = jtNone;
  TNORVEXSourceTable* FTargetTable = nullptr;  // owned by the model's source tables
  TNORVEXExprTree FJoinTokens;
};

// One directed join: for each record of the source table, the target table is read for the records that
// pass the condition. A join without type (jtNone) and without condition is a cartesian join.
//
// The join restricts its target through one filter on the target's cursor, built the first time the join is
// initialised in an execution and afterwards only reset for the current records of the other tables. The
// filter's constants point into the join's condition (FParamExpToken), so the filter is dropped before the
// condition changes: at the next execution's reset. When the statement goes, the target's cursor frees the
// filter with itself and nothing resets it any more.
class TNORVEXJoin : public TNORVEXBaseObject {
 public:
  TNORVEXJoin(TNORVEXSourceTable* source, TNORVEXSourceTable* target, TNORVEXExprTree condition,
              TNORVEXJoinType joinType)
      : FSourceTable(source), FJoinType(joinType), FTargetTable(target), FJoinTokens(std::move(condition)) {}
  TNORVEXJoin(const TNORVEXJoin&) = delete;
  TNORVEXJoin& operator=(const TNORVEXJoin&) = delete;

  TNORVEXExprToken* GetJoinTokens() const { return FJoinTokens.get(); }
  // ANDs a condition into the join's condition; a condition types the join.
  void AddJoinTokens(TNORVEXJoinType joinType, TNORVEXExprTree condition);
  // Mirrors every comparison of the condition (the join now reads the other way).
  void FlipJoinTokens();
  // Moves the single-table parts of the condition out: to the WHERE condition or the target's join scan.
  void ReduceJoinExpression();
  // The condition, or one of a join below the target, compares a field of the table (depth as for
  // BumpJoinOrders).
  bool DependsUpon(const TNORVEXSourceTable* table, size_t depth = 0) const;
  // How far the target's indexes serve the tree as a join filter.
  TNORVEXOptimizeLevel GetLeftOuterJoinTokenOptimizeLevel(TNORVEXExprToken* tree);
  // Builds the filter on the target (first initialisation of an execution) or resets it. The caller moves the
  // target to its first or last combined row next: a reset leaves it on no record.
  void BuildJoinFilter();
  // The filter copy of a condition over the target: the other tables' values become constants that carry the
  // expression they came from (FParamExpToken) and are evaluated again at every reset.
  TNORVEXExprTree BuildNextJoinFilter(TNORVEXExprToken* tree, TNORVEXBaseObject* client, uint32_t localeID,
                                      pNORVEXEvaluateFieldCallback fieldCallback, bool* clamped = nullptr);
  // Drops the filter from the target's cursor; the handle becomes 0.
  void FreeJoinFilterHandle();
  void GenerateJoinScanTokensPlan();
  // Positions the target (and the tables below it) on its first combined row for the current records of
  // the tables above; a left outer join succeeds without a matching record.
  bool InitializeJoin();
  // Whether the condition is equality between every field of a unique index of the target and fields of the
  // other tables, of the same type, with nothing else for the target's filter to do: then the target is
  // read by one key look-up per combination above instead of a filter reset. Decided once per execution,
  // after the filter was built (and its plan written).
  bool KeyLookupApplies();
  // Reads the target's record whose key the other tables' current values give: the only record of the
  // target for them. None found, the buffer reads as blank and the answer is false.
  bool ReadTargetByKey();

  TNORVEXSourceTable* FSourceTable;
  TNORVEXJoinType FJoinType;
  TNORVEXSourceTable* FTargetTable;
  TNORVEXExprTree FJoinTokens;
  int32_t FJoinFilterHandle = 0;
  TNORVEXOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;
  // The key look-up: undecided until the filter of an execution exists.
  enum class TKeyLookup : uint8_t { Undecided, Refused, Ready };
  TKeyLookup FKeyLookup = TKeyLookup::Undecided;

 private:
  // One key field of the look-up: the other table's field giving the value, and the target's field (its
  // physical position) it is written to.
  struct TKeyPart {
    TNORVEXExprToken* Outer;
    uint16_t TargetField;
  };
  bool DecideKeyLookup();
  uint8_t FKeyIndexPos = 0;
  std::vector<TKeyPart> FKeyParts;
  std::vector<uint8_t> FKeyRecord;  // a record of the target holding the key fields only
  bool ReduceNextJoinToken(TNORVEXExprToken* node, TNORVEXExprToken* parent, bool insideOr);
};

}  // namespace norvex
