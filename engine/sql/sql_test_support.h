#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_test_support.h"
#include "engine/sql/query_manager.h"
#include "engine/storage/locales.h"

namespace norvex {
namespace test {

// A statement owner for grammar tests: its own parser and verifier set up as a statement's (error 11949,
// context "SQL statement"), a parameter list, a local database in "/data/db" and the built-in locales.
class TTestStatementOwner : public TNORVEXStatementOwner {
 public:
  TTestStatementOwner() {
    Parser.FErrorCode = NORVEX_SQLPARSE;
    Verifier.FErrorCode = NORVEX_SQLPARSE;
    Locales.PopulateLocales(nullptr);
  }

  // Parses the text into a fresh top-level model, as the statement manager starts a parse.
  TNORVEXQueryManager& Parse(const std::string& text, int32_t lineOffset = 1, int32_t columnOffset = 1) {
    Parameters.clear();
    Query = std::make_unique<TNORVEXQueryManager>(this);
    Parser.FErrorContext = "SQL statement";
    Verifier.FErrorContext = "SQL statement";
    Parser.FObjectContext = Query.get();
    Parser.SetExpression(text.c_str(), lineOffset, columnOffset);
    Parser.NextToken();
    Query->ParseQuery(nullptr);
    return *Query;
  }

  // The error a text raises; code 0 when it parses.
  TRaisedExprError Failure(const std::string& text, int32_t lineOffset = 1, int32_t columnOffset = 1) {
    try {
      Parse(text, lineOffset, columnOffset);
    } catch (const TRaisedExprError& e) {
      return e;
    }
    return TRaisedExprError{};
  }

  TNORVEXExprParser& GetParser() override { return Parser; }
  TNORVEXExprVerifier& GetVerifier() override { return Verifier; }
  TNORVEXQueryManager* GetQueryManager() override { return Query.get(); }
  void AddParameter(TNORVEXExprToken* parameter) override { Parameters.push_back(parameter); }
  std::string GetDatabaseName() override { return DatabaseName; }
  std::string GetDatabaseDirectory() override { return DatabaseDirectory; }
  bool GetInMemory() override { return InMemory; }
  bool GetIsServer() override { return IsServer; }
  bool IsValidLocaleConstant(const std::string& name) override { return Locales.IsValidLocaleConstant(name); }
  uint32_t ConvertLocaleConstantToID(const std::string& name) override {
    return Locales.ConvertLocaleConstantToID(name);
  }

  TTestExprServices Services;
  TNORVEXSqlStatementHooks Hooks{*this};
  TNORVEXExprParser Parser{nullptr, &Hooks};
  TNORVEXExprVerifier Verifier{nullptr};
  TNORVEXLocaleList Locales;
  std::vector<TNORVEXExprToken*> Parameters;
  std::string DatabaseName = "Main";
  std::string DatabaseDirectory = "/data/db";
  bool InMemory = false;
  bool IsServer = false;
  std::unique_ptr<TNORVEXQueryManager> Query;
};

}  // namespace test
}  // namespace norvex
