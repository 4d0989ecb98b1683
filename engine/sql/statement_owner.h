#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"

namespace norvex {

class TNORVEXQueryManager;
class TNORVEXStatementManager;

// What a statement model needs of the statement that owns it (the statement manager implements it): the shared
// parser and verifier, the statement's parameter list, the top-level model, and the database the statement
// runs against. Nothing here is owned by the models.
class TNORVEXStatementOwner {
 public:
  virtual ~TNORVEXStatementOwner() = default;

  // The parser every model of the statement reads from; its error code is the parse error (11949).
  virtual TNORVEXExprParser& GetParser() = 0;
  virtual TNORVEXExprVerifier& GetVerifier() = 0;

  // The statement's own model (SELECT ... INTO is allowed there only).
  virtual TNORVEXQueryManager* GetQueryManager() = 0;

  // Appends a "?" placeholder to the statement's parameters in the order met (the tree keeps the token).
  virtual void AddParameter(TNORVEXExprToken* parameter) = 0;

  // The statement's database: its name (server), its directory (local), whether it is the in-memory
  // database, and whether the statement runs in a server session.
  virtual std::string GetDatabaseName() = 0;
  virtual std::string GetDatabaseDirectory() = 0;
  virtual bool GetInMemory() = 0;
  virtual bool GetIsServer() = 0;

  // Locale names the statement accepts after LOCALE (the engine manager's locale list).
  virtual bool IsValidLocaleConstant(const std::string& name) = 0;
  virtual uint32_t ConvertLocaleConstantToID(const std::string& name) = 0;

  // The statement manager that prepares and runs the models; null for an owner that only parses.
  virtual TNORVEXStatementManager* GetStatement() { return nullptr; }
};

// The parser's statement hooks for one owner: "?" placeholders go to the owner's parameter list, sub-selects
// become models of the statement registered under the model they are written in.
class TNORVEXSqlStatementHooks : public TNORVEXExprStatementHooks {
 public:
  explicit TNORVEXSqlStatementHooks(TNORVEXStatementOwner& owner) : FOwner(owner) {}

  void AddConstantParameter(TNORVEXExprToken* parameter) override;
  TNORVEXBaseObject* CreateSubQuery(TNORVEXBaseObject* context) override;
  std::string ParseSubQuery(TNORVEXBaseObject* subQuery, TNORVEXBaseObject* callingQuery) override;

 private:
  TNORVEXStatementOwner& FOwner;
};

}  // namespace norvex
