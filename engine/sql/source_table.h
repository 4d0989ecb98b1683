#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_data_source.h"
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
  // Reads on from the cursor's current position (the record there may have been deleted).
  void RefreshRecord();
  // Combined rows of this table and every table joined below it, nested loops with the last join varying
  // fastest: the first (next) combined row, or false when there is none. A left outer join whose target has
  // no matching record still yields the row, with the target's buffer cleared.
  bool FirstRecordRead(TNORVEXJoinType joinType);
  bool NextRecordRead();
  // As FirstRecordRead, but from the cursor's current position; at the end the joins are still positioned, and
  // the joins of a record stop at the first that fails.
  bool RefreshRecordRead();
  // Advances the joins from the given position (in FJoins) backwards; false when none can advance.
  bool PriorJoinReadNext(int32_t position);

  // ---- Join tree ----
  // Types the first join to the target of this type or of no type with the condition (owned by the join
  // from now on), or appends a new join.
  void AddJoin(TNORVEXJoinType joinType, TNORVEXExprTree condition, TNORVEXSourceTable* target);
  // The first join to the target whose type is the given one; null when none.
  TNORVEXJoin* GetJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* target) const;
  // Whether the record in the current-record buffer passes the condition of the join that targets this table.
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
  // The condition of the join that targets this table, tested on every record read from it (owned by that
  // join); null when the table is no join's target or its join has no condition.
  TNORVEXExprToken* FJoinScanTokens = nullptr;

 private:
  void ReadNextRecords();
  void ReadPriorRecords();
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
class TNORVEXJoin : public TNORVEXBaseObject {
 public:
  TNORVEXJoin(TNORVEXSourceTable* source, TNORVEXSourceTable* target, TNORVEXExprTree condition,
              TNORVEXJoinType joinType)
      : FSourceTable(source), FJoinType(joinType), FTargetTable(target), FJoinTokens(std::move(condition)) {}

  // ANDs a condition into the join's condition; a condition types the join.
  void AddJoinTokens(TNORVEXJoinType joinType, TNORVEXExprTree condition);
  // Positions the target (and the tables below it) on its first combined row for the current records of
  // the tables above; a left outer join succeeds without a matching record.
  bool InitializeJoin();

  TNORVEXSourceTable* FSourceTable;
  TNORVEXJoinType FJoinType;
  TNORVEXSourceTable* FTargetTable;
  TNORVEXExprTree FJoinTokens;
};

}  // namespace norvex
