/*
 * Keeps a query's SQL text, its parameters and its prepared statement in step, and opens the data
 * set over the result. A change of text disconnects the query, then parses the first statement
 * into FText and FParams. Opening goes through CreateHandle and CreateCursor into the statement
 * loop; ExecSQL runs that loop first and hands a finished cursor to Open. The database flags
 * decide how long the statement manager lives, and it has to be freed before the database is
 * released. A master data set drives the query through the data link, which closes and reopens it
 * as the master moves.
 */
#include "engine/components/query.h"

#include "engine/components/database.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

[[noreturn]] void QueryError(const TComponent& query, const std::string& message) {
  if (!query.Name().empty()) throw EDatabaseError(query.Name() + ": " + message);
  throw EDatabaseError(message);
}

}  // namespace

// ---- TNORVEXQueryDataLink ----

void TNORVEXQueryDataLink::ActiveChanged() {
  if (FQuery.Active()) FQuery.RefreshParams();
}

// A null field stands for a change of the whole record; an edit of a single master field does not
// run the query again.
void TNORVEXQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

void TNORVEXQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

TDataSet* TNORVEXQueryDataLink::GetDetailDataSet() const { return &FQuery; }

// ---- Life ----

TNORVEXQuery::TNORVEXQuery(TComponent* owner)
    : TNORVEXDBDataSet(owner),
      FPlan(std::make_unique<TStringList>()),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TNORVEXParams>(this)),
      FDataLink(std::make_unique<TNORVEXQueryDataLink>(*this)) {
  // Catches edits made directly on the list that SQL() returns, which do not pass through SetSQL.
  FSQL->OnChange = [this](TStrings&) { QueryChanged(); };
}

TNORVEXQuery::~TNORVEXQuery() {
  try {
    Disconnect();
  } catch (const std::exception& e) {
    // An exception must not leave a destructor, so a failed disconnect is reported here and the
    // teardown goes on.
    InternalHandleException(e);
  }
  FSQL->OnChange = nullptr;
  FDataLink->SetDataSource(nullptr);
}

// ---- The SQL text ----

void TNORVEXQuery::SetSQL(const TStrings& value) {
  // Returns before Disconnect, so setting the same text leaves an open query open.
  if (FSQL->Text() == value.Text()) return;
  Disconnect();
  // Holds back the change notice until EndUpdate, so QueryChanged runs for the finished text and
  // not for each line added.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TNORVEXQuery::SetSQLText(const std::string& value) {
  TStringList list;
  list.SetText(value);
  SetSQL(list);
}

void TNORVEXQuery::ResetPositions() {
  FSQLTextPos = FSQLTextLine = FSQLTextColumn = FSQLLastTextLine = FSQLLastTextColumn = 1;
}

// ParseParams calls this before parsing moves the positions, so RestorePositions can go back and
// the same statement can be parsed again.
void TNORVEXQuery::SavePositions() {
  FSaveSQLTextPos = FSQLTextPos;
  FSaveSQLTextLine = FSQLTextLine;
  FSaveSQLTextColumn = FSQLTextColumn;
  FSaveSQLLastTextLine = FSQLLastTextLine;
  FSaveSQLLastTextColumn = FSQLLastTextColumn;
}

void TNORVEXQuery::RestorePositions() {
  FSQLTextPos = FSaveSQLTextPos;
  FSQLTextLine = FSaveSQLTextLine;
  FSQLTextColumn = FSaveSQLTextColumn;
  FSQLLastTextLine = FSaveSQLLastTextLine;
  FSQLLastTextColumn = FSaveSQLLastTextColumn;
}

int32_t TNORVEXQuery::SQLTextLength() const { return static_cast<int32_t>(UTF8ToAnsi(FSQL->Text()).size()); }

void TNORVEXQuery::QueryChanged() {
  ResetPositions();
  // While the component loads, only FText is taken: the parameter list is not rebuilt, nothing is
  // disconnected and no change event goes out.
  if (Loading()) {
    ParseParams(false);
    return;
  }
  Disconnect();
  ParseParams(CreatesParams());
  DataEvent(dePropertyChange, 0);
}

void TNORVEXQuery::ParseParams(bool create) {
  SavePositions();
  const std::string sql = FSQL->Text();
  if (!create) {
    FText = FParams->ParseSQL(sql, FSQLTextPos, FSQLTextLine, FSQLTextColumn, FSQLLastTextLine, FSQLLastTextColumn,
                              false);
    return;
  }
  // The new list is built beside the old one so that the old values can still be copied by name.
  // With a = 1 and b = 2 before, a statement using b and c keeps b = 2, drops a and adds c without
  // a value.
  TNORVEXParams list(this);
  FText = list.ParseSQL(sql, FSQLTextPos, FSQLTextLine, FSQLTextColumn, FSQLLastTextLine, FSQLLastTextColumn, true);
  list.AssignValues(*FParams);
  FParams->Clear();
  FParams->Assign(list);
}

// ---- Options ----

void TNORVEXQuery::SetDataSource(TDataSource* value) {
  if (IsLinkedTo(value)) QueryError(*this, "Circular data links are not allowed");
  FDataLink->SetDataSource(value);
}

void TNORVEXQuery::SetMaxRowCount(int32_t value) {
  if (value == FMaxRowCount) return;
  FMaxRowCount = value;
  if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(value);
}

void TNORVEXQuery::SetReadOnly(bool value) {
  // An unchanged value is accepted even while the query is open; only a real change needs it
  // closed.
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

// ---- Preparing ----

void TNORVEXQuery::FreeStatement() {
  if (FStmtHandle == nullptr) return;
  TNORVEXStatementManager* statement = FStmtHandle;
  // Cleared before the release, so nothing that runs during Free can reach the manager through
  // this query.
  FStmtHandle = nullptr;
  statement->Free();
}

void TNORVEXQuery::SetPrepared(bool value) {
  // Comes before the comparison, so an open query raises even when the value would not change.
  CheckInactive();
  if (value == FPrepared) return;
  if (value) {
    if (FText.empty()) QueryError(*this, "No SQL statement available");
    TNORVEXDatabaseManager* database = DBHandle();
    if (database == nullptr) QueryError(*this, "Cannot prepare a statement without an open database");
    FStmtHandle = TNORVEXStatementManager::Create(*database);
    try {
      FStmtHandle->FWantLiveResult = FRequestLive;
      FStmtHandle->SetMaxNumOfRows(FMaxRowCount);
      FStmtHandle->PrepareStatement(UTF8ToAnsi(FText), FSQLLastTextLine, FSQLLastTextColumn);
    } catch (...) {
      FreeStatement();
      throw;
    }
  } else {
    FreeStatement();
  }
  // Reached only when the work above succeeded; after a failed prepare FPrepared is still false
  // and FStmtHandle is null.
  FPrepared = value;
}

void TNORVEXQuery::Prepare() {
  // Set first because SetPrepared needs the handle of an open database.
  SetDBFlag(dbfPrepared, true);
  SetPrepared(true);
}

void TNORVEXQuery::UnPrepare() {
  // The statement goes before the flag, since clearing the last flag releases the database it was
  // created on.
  SetPrepared(false);
  SetDBFlag(dbfPrepared, false);
}

void TNORVEXQuery::SetPreparedProperty(bool value) {
  if (value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

bool TNORVEXQuery::SetDBFlag(uint8_t flag, bool value) {
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  // Unprepares when no other flag would remain. With dbfOpened and dbfPrepared both set, clearing
  // dbfOpened leaves a bit over and the statement stays; with dbfOpened alone the rest is 0 and
  // the statement is freed before the base class acts.
  if (!value && (FDBFlags & ~bit) == 0) SetPrepared(false);
  return TNORVEXDBDataSet::SetDBFlag(flag, value);
}

void TNORVEXQuery::Disconnect() {
  // Close has to come first, as SetPrepared raises on an open data set.
  Close();
  UnPrepare();
}

// ---- Opening and executing ----

TNORVEXCursor* TNORVEXQuery::CreateHandle() {
  // Set only while ExecSQL calls Open: the statements have already run, and going on to
  // CreateCursor would run them a second time.
  if (FUseExistingHandle) return FHandle;
  return CreateCursor();
}

TNORVEXCursor* TNORVEXQuery::CreateCursor() {
  if (FSQL->Count() == 0) QueryError(*this, "No SQL statement available");
  return GetQueryCursor();
}

void TNORVEXQuery::ExecSQL() {
  CheckInactive();
  // Holds the database for the run. After a SELECT with a result the flag stays set for the open
  // query; the other paths clear it.
  SetDBFlag(dbfOpened, true);
  try {
    TNORVEXCursor* cursor = CreateCursor();
    // A SELECT whose execution failed and was continued leaves no result to open.
    if (FStmtHandle != nullptr && FStmtHandle->FStatementType == NORVEX_SQL_SELECT && cursor != nullptr) {
      FUseExistingHandle = true;
      FHandle = cursor;
      try {
        Open();
      } catch (...) {
        FUseExistingHandle = false;
        // An Open that failed before the query became active must not leave the cursor behind as
        // its handle.
        if (!Active()) FHandle = nullptr;
        throw;
      }
      FUseExistingHandle = false;
    } else {
      SetDBFlag(dbfOpened, false);
    }
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

// ---- About the statement ----

bool TNORVEXQuery::ResultIsLive() const { return FStmtHandle != nullptr && FStmtHandle->FIsLiveResult; }

TSQLStatementType TNORVEXQuery::SQLStatementType() const {
  return FStmtHandle != nullptr ? InternalToStatementType(FStmtHandle->FStatementType) : stUnknown;
}

std::string TNORVEXQuery::TableName() const {
  return FStmtHandle != nullptr ? AnsiToUTF8(FStmtHandle->FTableName) : std::string();
}

uint32_t TNORVEXQuery::LocaleID() const { return FStmtHandle != nullptr ? FStmtHandle->GetLocaleID() : 0; }

// ---- Saving the result ----

bool TNORVEXQuery::SaveProgress(void* clientData, uint16_t percentDone) {
  auto* query = static_cast<TNORVEXQuery*>(clientData);
  if (query->OnSaveProgress) query->OnSaveProgress(query, percentDone);
  return true;
}

void TNORVEXQuery::SaveToTable(const std::string& newDatabaseName, const std::string& newTableName) {
  if (FStmtHandle == nullptr || FHandle == nullptr) return;
  TNORVEXStatementManager& statement = *FStmtHandle;
  statement.SetProgressCallback(this, &TNORVEXQuery::SaveProgress);
  // Removes the callback on every way out, also when saving throws, so the manager does not keep a
  // pointer to this query.
  struct TRemoveCallback {
    TNORVEXStatementManager& Statement;
    ~TRemoveCallback() { Statement.SetProgressCallback(nullptr, nullptr); }
  } remove{statement};
  statement.SaveResultToTable(UTF8ToAnsi(newDatabaseName), UTF8ToAnsi(newTableName),
                              static_cast<bool>(OnSaveProgress));
}

// ---- Master parameters ----

void TNORVEXQuery::SetParamsFromCursor() {
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams->Count(); ++i) {
    TNORVEXParam* param = FParams->Items(i);
    if (param->Bound()) continue;
    param->AssignField(*master->FieldByName(param->Name()));
    // Marks the parameter as unbound again after the assignment; otherwise the test above could
    // skip it and it would keep the old value when the master moves on.
    param->SetBound(false);
  }
}

void TNORVEXQuery::RefreshParams() {
  // Attached controls do not follow the close and reopen; both ways out enable them again to keep
  // the calls balanced.
  DisableControls();
  try {
    TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    // In dsSetKey the master is taking search key values, which are not a record to run the query
    // for.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TNORVEXQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < FParams->Count(); ++i) {
    const std::string& name = FParams->GetParam(i)->Name();
    TField* masterField = master->FindField(name);
    // A parameter without a master field adds to neither list.
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* detailField = FindField(name)) detailFields.push_back(detailField);
  }
}

}  // namespace norvex
