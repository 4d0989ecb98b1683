// What a data provider asks of the engine's data sets: update errors, transactions, statements and the
// application of one record of a client's changes, directly or through an update object's SQL.

#include <string>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/update_object.h"
#include "platform/base/code_page.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/engine_error.h"
#include "platform/base/strings.h"

namespace norvex {

namespace {

// Parameters named "OLD_" and a field name (the prefix in any case) take the field's old value.
constexpr char kOldPrefix[] = "OLD_";
constexpr size_t kOldPrefixSize = sizeof(kOldPrefix) - 1;

bool HasOldPrefix(const std::string& name) {
  return name.size() >= kOldPrefixSize && AnsiSameText(name.substr(0, kOldPrefixSize), kOldPrefix);
}

// Each parameter takes the value of the delta's field of its name: the old value for an "OLD_" name, else the
// new value, or the old one when the field has no new value. A parameter without a field is left as it is.
void AssignDeltaValues(TParams& params, TDataSet& delta) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam* param = params.Items(i);
    std::string name = param->Name();
    const bool old = HasOldPrefix(name);
    if (old) name.erase(0, kOldPrefixSize);
    TField* field = delta.FindField(name);
    if (field == nullptr) continue;
    if (old) {
      param->AssignFieldValue(*field, field->OldValue());
      continue;
    }
    Variant value = field->NewValue();
    if (value.IsEmpty()) value = field->OldValue();
    param->AssignFieldValue(*field, value);
  }
}

}  // namespace

// ---- Update object ----

void TNORVEXDataSet::SetUpdateObject(TNORVEXDataSetUpdateObject* value) {
  if (value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = value;
  if (value == nullptr) return;
  TNORVEXDataSet* other = value->GetDataSet();
  if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
  value->SetDataSet(this);
  value->FreeNotification(this);
}

void TNORVEXDataSet::Notification(TComponent* component, TOperation operation) {
  TNORVEXBaseDataSet::Notification(component, operation);
  // An update object that goes first leaves no reference behind.
  if (operation == opRemove && component == FUpdateObject) FUpdateObject = nullptr;
}

// ---- TNORVEXDataSet ----

EUpdateError TNORVEXDataSet::PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) {
  try {
    std::rethrow_exception(e);
  } catch (const ENORVEXEngineError& error) {
    return EUpdateError(error.what(), {}, error.FErrorCode, prev != nullptr ? prev->ErrorCode() : 0, e);
  } catch (...) {
  }
  return IProviderSupport::PSGetUpdateException(e, prev);
}

void TNORVEXDataSet::PSReset() {
  IProviderSupport::PSReset();
  if (FHandle != nullptr) FHandle->Refresh();
}

bool TNORVEXDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction action = uaFail;
  OnUpdateRecord(delta, updateKind, action);
  return action == uaApplied;
}

// ---- TNORVEXDBDataSet ----

bool TNORVEXDBDataSet::PSInTransaction() {
  TNORVEXDatabase* database = EngineInstance().GetSessionByName(FSessionName)->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TNORVEXDBDataSet::PSStartTransaction() {
  const bool wasSet = SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    // A start that fails inside a transaction this data set already holds (the database refuses a second one)
    // keeps holding it, so that PSEndTransaction still finds the database to end it.
    if (!wasSet) SetDBFlag(dbfProvider, false);
    throw;
  }
}

void TNORVEXDBDataSet::PSEndTransaction(bool commit) {
  try {
    if (FDatabase != nullptr) FDatabase->EndTransaction(commit, true);
  } catch (...) {
    try {
      SetDBFlag(dbfProvider, false);
    } catch (const std::exception& e) {
      // The transaction's own error is the one the caller must see.
      InternalHandleException(e);
    }
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

int32_t TNORVEXDBDataSet::PSExecuteStatement(const std::string& sql, const TParams& params,
                                             std::unique_ptr<TDataSet>* resultSet) {
  TDBFlagHold hold(*this, dbfProvider);
  std::unique_ptr<TNORVEXParams> copy;
  if (params.Count() > 0) {
    copy = std::make_unique<TNORVEXParams>();
    for (int i = 0; i < params.Count(); ++i) static_cast<TNORVEXParam*>(copy->Add())->Assign(*params.Items(i));
  }
  TNORVEXQuery* query = nullptr;
  if (resultSet != nullptr) {
    auto made = std::make_unique<TNORVEXQuery>(nullptr);
    query = made.get();
    *resultSet = std::move(made);
  }
  return FDatabase->Execute(sql, copy.get(), query);
}

bool TNORVEXDBDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) {
  if (TNORVEXDataSet::PSUpdateRecord(updateKind, delta)) return true;
  if (FUpdateObject == nullptr) return false;
  const std::string sql = FUpdateObject->GetSQL(updateKind).Text();
  if (sql.empty()) return false;
  TParams params;
  {
    TNORVEXParams parsed(this);
    int32_t position = 1, line = 1, column = 1, lastLine = 1, lastColumn = 1;
    parsed.ParseSQL(sql, position, line, column, lastLine, lastColumn, true);
    for (int i = 0; i < parsed.Count(); ++i) parsed.GetParam(i)->AssignTo(*static_cast<TParam*>(params.Add()));
  }
  AssignDeltaValues(params, delta);
  if (PSExecuteStatement(sql, params) == 0) throw EDatabaseError("Record not found or changed by another user");
  return true;
}

}  // namespace norvex
