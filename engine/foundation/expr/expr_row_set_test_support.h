#pragma once

// An in-memory row set that filters are compiled and evaluated against, and the same rows in an SQLite
// table: the tests and the filter benchmark compare the rows a filter selects with SQLite's.

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace test {

// One row: Name VARCHAR(8), Amount INTEGER, Price FLOAT, Qty SMALLINT; no NULLs.
struct TFilterRow {
  std::string Name;
  int32_t Amount;
  double Price;
  int16_t Qty;
};

// Rows of short names over "abc", amounts 0..99, prices in quarter steps and quantities -300..300.
inline std::vector<TFilterRow> MakeFilterRows(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TFilterRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TFilterRow row;
    size_t length = 1 + rng() % 5;
    for (size_t k = 0; k < length; ++k) row.Name += "abcAB"[rng() % (k == 0 ? 5 : 3)];
    row.Amount = static_cast<int32_t>(rng() % 100);
    row.Price = static_cast<double>(rng() % 100) / 4;
    row.Qty = static_cast<int16_t>(static_cast<int32_t>(rng() % 601) - 300);
    rows.push_back(row);
  }
  return rows;
}

// The field callbacks of the row set: the verifier binds the four columns, the evaluator reads the current row.
class TFilterRowSet : public TNORVEXBaseObject {
 public:
  explicit TFilterRowSet(std::vector<TFilterRow> rows) : Rows(std::move(rows)) {}

  static bool VerifyField(TNORVEXBaseObject*, TNORVEXExprToken* token) {
    struct Column { const char* name; uint8_t type; int32_t size; uint16_t number; };
    static const Column columns[] = {{"Name", NORVEX_STRING, 9, 1}, {"Amount", NORVEX_INTEGER, 4, 2},
                                     {"Price", NORVEX_FLOAT, 8, 3},  {"Qty", NORVEX_SMALLINT, 2, 4}};
    for (const Column& c : columns) {
      if (SameText(token->FFieldName, c.name)) {
        token->FDataType = c.type;
        token->FSubType = 0;
        token->SetDataSize(c.size);
        token->FFieldNumber = c.number;
        return true;
      }
    }
    return false;
  }

  static bool EvaluateField(TNORVEXBaseObject* client, void*, TNORVEXExprToken* token) {
    const TFilterRow& row = static_cast<TFilterRowSet*>(client)->Rows[static_cast<TFilterRowSet*>(client)->Current];
    token->FIsNull = false;
    switch (token->FFieldNumber) {
      case 1: std::memcpy(token->Value(), row.Name.c_str(), row.Name.size() + 1); break;
      case 2: PutNative<int32_t>(token->Value(), row.Amount); break;
      case 3: PutNative<double>(token->Value(), row.Price); break;
      case 4: PutNative<int16_t>(token->Value(), row.Qty); break;
      default: break;
    }
    return true;
  }

  // Parses, verifies (booleans transformed, unknown types allowed) and builds the filter text.
  TNORVEXExprTree Compile(const std::string& text, TNORVEXFilterOptions options = {}) {
    TNORVEXExprParser parser(nullptr);
    parser.FErrorCode = 10051;
    parser.FErrorContext = "filter expression";
    parser.SetExpression(text.c_str(), 1, 1);
    parser.NextToken();
    TNORVEXExprTree tree = parser.ParseExpression1(TNORVEXParseOptions{pmAllowExtPredicates});
    TNORVEXExprVerifier verifier(nullptr);
    verifier.FErrorCode = 10051;
    verifier.FErrorContext = "filter expression";
    verifier.SetFieldCallback(this, VerifyField);
    verifier.VerifyExpression(tree.get(), true, true);
    return BuildNextFilterExpression(tree.get(), this, EvaluateField, 0, options);
  }

  // The numbers of the rows the built filter selects.
  std::vector<size_t> Select(TNORVEXExprToken* filter) {
    std::vector<size_t> selected;
    for (Current = 0; Current < Rows.size(); ++Current) {
      EvaluateExpressionToken(filter, nullptr, this, 0, EvaluateField);
      if (GetNative<uint16_t>(filter->Value()) != 0) selected.push_back(Current);
    }
    return selected;
  }

  std::vector<TFilterRow> Rows;
  size_t Current = 0;
};

// The rows in an in-memory SQLite table t(id, Name, Amount, Price, Qty), LIKE case-sensitive as the engine's.
class TSqliteRows {
 public:
  explicit TSqliteRows(const std::vector<TFilterRow>& rows) {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, Name TEXT, Amount INTEGER, Price REAL, Qty INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(insert, 2, rows[i].Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, rows[i].Amount);
      sqlite3_bind_double(insert, 4, rows[i].Price);
      sqlite3_bind_int(insert, 5, rows[i].Qty);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSqliteRows() { sqlite3_close(FDb); }
  TSqliteRows(const TSqliteRows&) = delete;
  TSqliteRows& operator=(const TSqliteRows&) = delete;

  // The ids of the rows the WHERE clause selects, ascending.
  std::vector<size_t> Select(const std::string& where) {
    std::vector<size_t> ids;
    sqlite3_stmt* query = Prepare("SELECT id FROM t WHERE " + where + " ORDER BY id");
    while (sqlite3_step(query) == SQLITE_ROW) ids.push_back(static_cast<size_t>(sqlite3_column_int64(query, 0)));
    sqlite3_finalize(query);
    return ids;
  }

  size_t Count(const std::string& where) {
    sqlite3_stmt* query = Prepare("SELECT COUNT(*) FROM t WHERE " + where);
    size_t count = sqlite3_step(query) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(query, 0)) : 0;
    sqlite3_finalize(query);
    return count;
  }

 private:
  void Exec(const std::string& sql) {
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(FDb));
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
    }
    return query;
  }

  sqlite3* FDb = nullptr;
};

}  // namespace test
}  // namespace norvex
