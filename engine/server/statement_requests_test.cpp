// The main port's statement and server procedure requests, spoken by the reference peer over loopback to a
// real server thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/memory.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/server/server_session.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using Connection = FrameReference::Connection;
using Items = std::vector<std::vector<uint8_t>>;
using TBody = FrameReference::Body;

constexpr uint32_t kExecute = 1;

// A parameter definition of 768 bytes written by hand at the record's byte offsets: number at 0, the name
// with its length byte at 2, native type at 164, subtype at 165, data size at 169, offset at 172.
std::vector<uint8_t> DefinitionRecord(uint16_t number, std::string_view name, uint8_t type, uint16_t size,
                                      uint16_t offset) {
  std::vector<uint8_t> record(768, 0);
  std::memcpy(record.data(), &number, 2);
  record[2] = static_cast<uint8_t>(name.size());
  std::memcpy(record.data() + 3, name.data(), name.size());
  record[164] = type;
  std::memcpy(record.data() + 169, &size, 2);
  std::memcpy(record.data() + 172, &offset, 2);
  return record;
}

std::vector<uint8_t> BlobHead(int32_t size, uint32_t spare) {
  std::vector<uint8_t> head(9, 0);
  head[0] = 1;
  std::memcpy(head.data() + 1, &size, 4);
  std::memcpy(head.data() + 5, &spare, 4);
  return head;
}

// What the procedure handler of the test saw.
struct TSeen {
  std::string Name;
  uint16_t Count = 0;
  std::string Text;
  std::string Blob;
  bool Abort = false;
};

class ProcedureRequests : public test::TServerManagerTest {
 protected:
  void SetUp() override {
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.SetServerProcedureCallback(this, &ProcedureRequests::Procedure);
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("ann", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("bob", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddProcedure("Echo", "echoes its parameters"));
    ASSERT_TRUE(Manager->Config().AddProcedure("Quiet", "answers nothing"));
    ASSERT_TRUE(Manager->Config().AddProcedureUser("Echo", "ann", kExecute));
    ASSERT_TRUE(Manager->Config().AddProcedureUser("Quiet", "ann", kExecute));
    ASSERT_TRUE(Manager->Config().AddProcedure("Progress", "reports half way"));
    ASSERT_TRUE(Manager->Config().AddProcedureUser("Progress", "ann", kExecute));
  }

  // "Echo" answers its parameters as they came and adds the string "Result"; "Quiet" answers no buffer.
  static void Procedure(void* self, TNORVEXSessionManager* session, const std::string& name, uint16_t count,
                        const TNORVEXFieldDefinition* definitions, const uint8_t* buffer,
                        uint16_t& resultCount, std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                        std::vector<uint8_t>& resultBuffer, std::vector<std::vector<uint8_t>>& resultBlobs) {
    TSeen& seen = static_cast<ProcedureRequests*>(self)->Seen;
    seen.Name = name;
    seen.Count = count;
    if (name == "Progress") session->DoProcedureProgress("half way", 50, seen.Abort);
    if (name != "Echo") return;
    size_t area = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const TNORVEXFieldDefinition& d = definitions[i];
      area = std::max<size_t>(area, d.Offset + 1u + d.DataSize);
      resultDefinitions.push_back(d);
      if (d.DataType == 1) seen.Text = reinterpret_cast<const char*>(buffer + d.Offset + 1);
      if (d.DataType == 3) {
        int32_t size;
        uint32_t handle;
        std::memcpy(&size, buffer + d.Offset + 1, 4);
        std::memcpy(&handle, buffer + d.Offset + 5, 4);
        const auto* bytes = static_cast<const char*>(ResolveParamBlock(handle));
        if (bytes != nullptr) seen.Blob.assign(bytes, static_cast<size_t>(size));
        resultBlobs.emplace_back(seen.Blob.begin(), seen.Blob.end());
      }
    }
    resultBuffer.assign(buffer, buffer + area);
    TNORVEXFieldDefinition result;
    result.FieldNum = static_cast<uint16_t>(count + 1);
    result.FieldName = "Result";
    result.DataType = 1;
    result.DataSize = 3;
    result.Offset = static_cast<uint16_t>(area);
    resultDefinitions.push_back(result);
    resultBuffer.insert(resultBuffer.end(), {uint8_t{1}, uint8_t{'o'}, uint8_t{'k'}, uint8_t{0}});
    resultCount = static_cast<uint16_t>(resultDefinitions.size());
  }

  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  void LogIn(Connection& c, const std::string& user) {
    ASSERT_NE(Connect(c), 0);
    ASSERT_EQ(Login(c, user, "pw"), 0);
  }

  TSeen Seen;
  int Port = 0;
};

// A string and a 1,000-byte BLOB go to the procedure and come back with "Result" added.
TEST_F(ProcedureRequests, ParametersTravelToTheProcedureAndBack) {
  std::string blob(1000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 13 + 1);
  Connection c(Port);
  LogIn(c, "ann");
  TBody body;
  body.Text("Echo").U16(2);
  body.Raw(DefinitionRecord(1, "Name", 1, 6, 4000)).Raw(DefinitionRecord(2, "Picture", 3, 8, 4000));
  body.Raw({1, 'H', 'e', 'l', 'l', 'o', 0});
  body.Raw(BlobHead(1000, 0xdeadbeef)).Raw(std::vector<uint8_t>(blob.begin(), blob.end()));
  const FrameReference::Frame f = Ask(c, REQUEST_PROCEDURE, body);
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(Seen.Count, 2);
  EXPECT_EQ(Seen.Text, "Hello");
  EXPECT_EQ(Seen.Blob, blob);
  const Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 3);
  EXPECT_EQ(items[1], DefinitionRecord(1, "Name", 1, 6, 0));
  EXPECT_EQ(items[2], DefinitionRecord(2, "Picture", 3, 8, 7));
  EXPECT_EQ(items[3], DefinitionRecord(3, "Result", 1, 3, 16));
  EXPECT_EQ(items[4], std::vector<uint8_t>({1, 'H', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(items[5], BlobHead(1000, 0));
  EXPECT_EQ(items[6], std::vector<uint8_t>(blob.begin(), blob.end()));
  EXPECT_EQ(items[7], std::vector<uint8_t>({1, 'o', 'k', 0}));
}

// Unknown, not granted and answering nothing: the reply's code and items.
TEST_F(ProcedureRequests, RefusalsAndEmptyAnswers) {
  Connection ann(Port);
  LogIn(ann, "ann");
  Connection bob(Port);
  LogIn(bob, "bob");
  struct Case {
    const char* Name;
    Connection* Client;
    std::string Procedure;
    uint16_t Code;
  };
  const std::vector<Case> cases = {
      {"unknown", &ann, "Nowhere", NORVEX_REMOTENOPROCEDURE},
      {"not granted", &bob, "Echo", NORVEX_REMOTENOPROCEDURE},
      {"no output", &ann, "Quiet", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Seen = {};
    const FrameReference::Frame f = Ask(*k.Client, REQUEST_PROCEDURE, TBody{}.Text(k.Procedure).U16(0));
    EXPECT_EQ(f.Code, k.Code);
    const Items items = FrameReference::SplitItems(f.Body);
    if (k.Code == 0) {
      EXPECT_EQ(Seen.Name, k.Procedure);
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 0);
      continue;
    }
    EXPECT_TRUE(Seen.Name.empty());
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const std::vector<uint8_t>& item) {
      return FrameReference::Text(item) == k.Procedure;
    }));
  }
}

// A block the server must not take is refused before the procedure runs; the connection goes on.
TEST_F(ProcedureRequests, MalformedInputIsRefusedBeforeTheProcedureRuns) {
  Connection c(Port);
  LogIn(c, "ann");
  struct Case {
    const char* Name;
    TBody Body;
    uint16_t Code;
  };
  std::vector<Case> cases;
  cases.push_back({"integer of size 1",
                   TBody{}.Text("Echo").U16(1).Raw(DefinitionRecord(1, "p", 6, 1, 0)).Raw({1, 7}),
                   NORVEX_UNCOMPRESS});
  cases.push_back({"string without a zero byte",
                   TBody{}.Text("Echo").U16(1).Raw(DefinitionRecord(1, "p", 1, 2, 0)).Raw({1, 'a', 'b'}),
                   NORVEX_UNCOMPRESS});
  cases.push_back({"1025 parameters", TBody{}.Text("Echo").U16(1025), NORVEX_REMOTEINVREQUEST});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Seen = {};
    EXPECT_EQ(Ask(c, REQUEST_PROCEDURE, k.Body).Code, k.Code);
    EXPECT_TRUE(Seen.Name.empty());
  }
  EXPECT_EQ(Ask(c, REQUEST_PROCEDURE, TBody{}.Text("Quiet").U16(0)).Code, 0);
}

// While a procedure waits for its client's answer to a progress report, another procedure call is refused;
// the answer's abort reaches the procedure and its reply follows.
TEST_F(ProcedureRequests, ProgressReachesTheClientWhichMayAbort) {
  Connection c(Port);
  LogIn(c, "ann");
  ASSERT_TRUE(c.Send(Frame(REQUEST_PROCEDURE, TBody{}.Text("Progress").U16(0).Data)));
  const FrameReference::Frame progress = FrameReference::OpenFrame(c.ReadFrame());
  ASSERT_EQ(progress.Code, NORVEX_REMOTECALLBACK);
  const Items items = FrameReference::SplitItems(progress.Body);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 7);
  EXPECT_EQ(FrameReference::Text(items[1]), "half way");
  EXPECT_EQ(FrameReference::Value<int16_t>(items[2]), 50);
  EXPECT_EQ(FrameReference::Value<uint8_t>(items[3]), 0);
  EXPECT_EQ(Ask(c, REQUEST_PROCEDURE, TBody{}.Text("Quiet").U16(0)).Code, NORVEX_REMOTEINVREQUEST);
  const FrameReference::Frame reply = Ask(c, REQUEST_CALLBACKRESPONSE, TBody{}.U8(1));
  EXPECT_EQ(reply.Code, 0);
  EXPECT_TRUE(Seen.Abort);
  EXPECT_EQ(Seen.Name, "Progress");
  // Outside the wait the same call is served.
  EXPECT_EQ(Ask(c, REQUEST_PROCEDURE, TBody{}.Text("Quiet").U16(0)).Code, 0);
}

// Statements of a database of the session: a handle from 790 until 820. The database holds "Customer" (5
// rows) and "Big" (BigRows() rows), both of ID, Last and First; ann may do anything there, carl only read, and
// dora read and create.
class StatementRequests : public ProcedureRequests {
 protected:
  virtual int32_t BigRows() const { return 20; }

  void SetUp() override {
    std::filesystem::create_directories(Sales);
    {
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const auto& [name, rows] : {std::pair<const char*, int32_t>{"Customer", 5}, {"Big", BigRows()}}) {
        TNORVEXCursor* table = TNORVEXCursor::Create(*db);
        table->SetTableName(name);
        table->SetExclusive(true);
        TNORVEXTableStructure structure = test::NamesStructure();
        table->CreateTable(structure, false, false);
        table->OpenCursor();
        for (int32_t id = 1; id <= rows; ++id)
          test::AppendNameRow(*table, {id, "Last" + std::to_string(6 - id % 10), "First" + std::to_string(id)});
        table->Free();
      }
      local.Session.CloseDatabase(db, false);
    }
    ProcedureRequests::SetUp();
    ASSERT_TRUE(Manager->Config().AddUser("carl", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("dora", "pw", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", 2047));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", 1));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "dora", 1 | (1 << 4)));
  }
  // A handshake of a client of that version and a login.
  // Answers the session ID.
  int32_t LogInAs(Connection& c, const std::string& user, int64_t version = 44500) {
    const FrameReference::Frame f = TServerManagerTest::Ask(c, 0, HandshakeBody(version, false, "HQPC7", 5));
    EXPECT_EQ(f.Code, 0);
    EXPECT_EQ(Login(c, user, "pw"), 0);
    Version = version;
    const Items items = FrameReference::SplitItems(f.Body);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
  // 800's body as a client of the logged-in version sends it.
  TBody PrepareBody(int32_t statement, const std::string& sql, bool live, int32_t maxRows = -1) const {
    TBody body;
    body.I32(statement).I32(static_cast<int32_t>(sql.size())).Raw(std::vector<uint8_t>(sql.begin(), sql.end()));
    body.U8(live ? 1 : 0).I32(maxRows);
    if (Version >= 40900) body.I32(1).I32(1);
    return body;
  }
  // 810's body without parameters.
  TBody ExecuteBody(int32_t statement, bool plan = false, bool progress = false) const {
    TBody body;
    body.I32(statement).U16(0);
    if (Version >= 41100) body.U8(plan ? 1 : 0);
    body.U8(progress ? 1 : 0).U8(0).U8(0);
    return body;
  }
  // A statement on the database, prepared; its 800 reply in prepared.
  int32_t Prepared(Connection& c, int32_t database, const std::string& sql, bool live,
                   FrameReference::Frame* prepared = nullptr) {
    const int32_t statement = Create(c, database);
    const FrameReference::Frame f = Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, sql, live));
    EXPECT_EQ(f.Code, 0) << sql;
    if (prepared != nullptr) *prepared = f;
    return statement;
  }
  bool LoggedWith(const std::string& part) {
    for (const std::string& text : LogTexts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  int64_t Version = 44500;
  // The handle of the named database, opened on the connection.
  int32_t Open(Connection& c, const std::string& name) {
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, TBody{}.Text(name).U8(0));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
  // The statement handle 790 answers; 0 when refused.
  int32_t Create(Connection& c, int32_t database, uint16_t* code = nullptr) {
    const FrameReference::Frame f = Ask(c, REQUEST_CREATESTMT, TBody{}.I32(database));
    if (code != nullptr) *code = f.Code;
    const Items items = FrameReference::SplitItems(f.Body);
    if (f.Code != 0 || items.size() != 1) return 0;
    return FrameReference::Value<int32_t>(items[0]);
  }

  std::filesystem::path Sales = Dir / "sales";
};

TEST_F(StatementRequests, AStatementLivesFrom790To820) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t database = Open(c, "Sales");
  ASSERT_NE(database, 0);
  const int32_t first = Create(c, database);
  const int32_t second = Create(c, database);
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  const FrameReference::Frame freed = Ask(c, REQUEST_FREESTMT, TBody{}.I32(first));
  EXPECT_EQ(freed.Code, 0);
  EXPECT_TRUE(freed.Body.empty());
  // Freed, unknown, a database handle where a statement belongs, and a statement where a database belongs.
  EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(first)).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(12345)).Code, NORVEX_REMOTEINVREQUEST);
  uint16_t code = 0;
  EXPECT_EQ(Create(c, 12345, &code), 0);
  EXPECT_EQ(code, NORVEX_REMOTEINVREQUEST);
  // The other one is still there.
  EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(second)).Code, 0);
  EXPECT_NE(Create(c, database), 0);
}

// Items of an 800 reply for a SELECT: the four bytes and the parameter count come first.
constexpr size_t kCannedHandle = 5;     // the result-set information block's handle
constexpr size_t kCannedReadOnly = 11;  // the table information's read-only byte
constexpr size_t kLiveHandle = 7;
constexpr size_t kLiveTableInfo = 13;

TEST_F(StatementRequests, PrepareAnswersByStatementTypeAndClientVersion) {
  struct Case {
    const char* Name;
    int64_t Version;
    std::string Sql;
    uint8_t Type;
    size_t ItemCount;
    int32_t Parameters;  // -1: not sent
    std::string Table;
  };
  const std::vector<Case> cases = {
      {"insert", 44500, "INSERT INTO Customer (ID, Last) VALUES (?, ?)", 2, 6, 2, "Customer"},
      {"insert from 4.03", 40300, "INSERT INTO Customer (ID, Last) VALUES (?, ?)", 2, 5, -1, "Customer"},
      {"insert from 4.04", 40400, "INSERT INTO Customer (ID) VALUES (?)", 2, 6, 1, "Customer"},
      {"delete", 44500, "DELETE FROM Big WHERE ID = ?", 4, 6, 1, "Big"},
      {"commit", 44500, "COMMIT", 20, 6, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Connection c(Port);
    LogInAs(c, "ann", k.Version);
    const int32_t statement = Create(c, Open(c, "Sales"));
    const FrameReference::Frame f = Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, k.Sql, true));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), k.ItemCount);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), k.Type);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(items[i].size(), 1u);
    if (k.Parameters >= 0) {
      EXPECT_EQ(FrameReference::Value<int32_t>(items[4]), k.Parameters);
    }
    EXPECT_EQ(FrameReference::Text(items.back()), k.Table);
  }
}

// The text runs to its first zero byte; a length the request cannot hold is refused.
TEST_F(StatementRequests, TheSqlTextEndsAtItsFirstZeroByteAndItsLengthIsChecked) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const int32_t statement = Create(c, database);
  const std::string sql = std::string("DELETE FROM Big WHERE ID = ?") + '\0' + "garbage that does not parse";
  const FrameReference::Frame f = Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, sql, true));
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(FrameReference::Text(FrameReference::SplitItems(f.Body).back()), "Big");
  for (int32_t length : {-1, 1 << 30}) {
    SCOPED_TRACE(length);
    const int32_t other = Create(c, database);
    TBody body;
    body.I32(other).I32(length).Raw({'C', 'O', 'M', 'M', 'I', 'T'}).U8(1).I32(-1).I32(1).I32(1);
    EXPECT_EQ(Ask(c, REQUEST_PREPARESTMT, body).Code, NORVEX_REMOTEINVREQUEST);
  }
}

// A statement is prepared once; executing or saving needs that prepare.
TEST_F(StatementRequests, AStatementIsPreparedOnceAndRunsOnlyWhenPrepared) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const int32_t statement = Create(c, database);
  EXPECT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(c, REQUEST_SAVERESULT, TBody{}.I32(statement).Text("Sales").Text("Copy").U8(0)).Code,
            NORVEX_REMOTEINVREQUEST);
  const std::string sql = "SELECT * FROM Customer ORDER BY Last";
  // A failed prepare leaves the statement unprepared.
  EXPECT_NE(Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, "SELECT * FROM Nowhere", false)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, NORVEX_REMOTEINVREQUEST);
  // Nor is it prepared again: the client makes a new statement for that.
  EXPECT_EQ(Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, "SELECT * FROM Big WHERE ID < 4", false)).Code,
            NORVEX_REMOTEINVREQUEST);
  const int32_t select = Create(c, database);
  ASSERT_EQ(Ask(c, REQUEST_PREPARESTMT, PrepareBody(select, sql, false)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_PREPARESTMT, PrepareBody(select, sql, false)).Code, NORVEX_REMOTEINVREQUEST);
  for (int run = 0; run < 2; ++run) {
    const FrameReference::Frame f = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(select));
    ASSERT_EQ(f.Code, 0);
    EXPECT_EQ(FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(1)), 5);
  }
}

// Rows affected and the plan: the plan's flag travels only from 4.11 on, and so does the plan.
TEST_F(StatementRequests, ExecuteAnswersTimeRowsAndThePlanByClientVersion) {
  struct Case {
    const char* Name;
    int64_t Version;
    bool Plan;
    size_t ItemCount;
  };
  for (const Case& k : {Case{"plan from 4.45", 44500, true, 4}, Case{"no plan from 4.45", 44500, false, 2},
                        Case{"plan from 4.10", 41000, true, 2}}) {
    SCOPED_TRACE(k.Name);
    Connection c(Port);
    LogInAs(c, "ann", k.Version);
    const int32_t statement = Prepared(c, Open(c, "Sales"), "UPDATE Big SET First = 'x' WHERE ID < 4", true);
    const FrameReference::Frame f = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement, k.Plan));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), k.ItemCount);
    EXPECT_EQ(items[0].size(), 8u);
    EXPECT_EQ(FrameReference::Value<int32_t>(items[1]), 3);
    if (k.ItemCount == 4) {
      EXPECT_EQ(static_cast<size_t>(FrameReference::Value<int32_t>(items[2])), items[3].size());
      EXPECT_FALSE(items[3].empty());
    }
  }
}

// Parameter items reach the statement's markers.
TEST_F(StatementRequests, ParametersReachTheStatement) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const int32_t insert = Prepared(c, database, "INSERT INTO Customer (ID, Last, First) VALUES (?, ?, ?)", true);
  TBody body;
  body.I32(insert).U16(3);
  body.Raw(DefinitionRecord(1, "ID", 6, 4, 0)).Raw(DefinitionRecord(2, "Last", 1, 6, 0));
  body.Raw(DefinitionRecord(3, "First", 1, 4, 0));
  body.Raw({1, 77, 0, 0, 0}).Raw({1, 'S', 'm', 'i', 't', 'h', 0}).Raw({0, 0, 0, 0, 0});
  body.U8(0).U8(0).U8(0).U8(0);
  const FrameReference::Frame f = Ask(c, REQUEST_EXECUTESTMT, body);
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(1)), 1);
  const int32_t select =
      Prepared(c, database, "SELECT * FROM Customer WHERE ID = 77 AND Last = 'Smith' AND First IS NULL", false);
  const FrameReference::Frame found = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(select));
  ASSERT_EQ(found.Code, 0);
  EXPECT_EQ(FrameReference::Value<int32_t>(FrameReference::SplitItems(found.Body).at(1)), 1);
}

// START TRANSACTION answers its tables to clients from 4.06 on and is logged for them; COMMIT and ROLLBACK
// are logged for every client.
TEST_F(StatementRequests, TransactionStatementsAnswerTheirTablesAndAreLogged) {
  {
    Connection c(Port);
    LogInAs(c, "ann", 40500);
    const int32_t database = Open(c, "Sales");
    const int32_t start = Prepared(c, database, "START TRANSACTION WITH Customer", true);
    const FrameReference::Frame f = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(start));
    ASSERT_EQ(f.Code, 0);
    EXPECT_EQ(FrameReference::SplitItems(f.Body).size(), 2u);
    EXPECT_FALSE(LoggedWith("transaction started"));
    EXPECT_FALSE(LoggedWith("Transaction started"));
    const int32_t rollback = Prepared(c, database, "ROLLBACK", true);
    ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(rollback)).Code, 0);
    EXPECT_TRUE(Logged("Transaction rolled back [ROLLBACK]"));
  }
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const std::string sql = "START TRANSACTION WITH Customer, Big";
  const int32_t start = Prepared(c, database, sql, true);
  const FrameReference::Frame f = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(start));
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[2]), 2);
  EXPECT_EQ(FrameReference::Text(items[3]), "Customer");
  EXPECT_EQ(FrameReference::Text(items[4]), "Big");
  EXPECT_TRUE(Logged("Restricted transaction started [" + sql + "]"));
  const int32_t commit = Prepared(c, database, "COMMIT", true);
  ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(commit)).Code, 0);
  EXPECT_TRUE(Logged("Transaction committed [COMMIT]"));
  const int32_t plain = Prepared(c, database, "START TRANSACTION", true);
  const FrameReference::Frame unrestricted = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(plain));
  ASSERT_EQ(unrestricted.Code, 0);
  const Items none = FrameReference::SplitItems(unrestricted.Body);
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(FrameReference::Value<int32_t>(none[2]), 0);
  EXPECT_TRUE(Logged("Transaction started [START TRANSACTION]"));
}

// A statement's failure is logged with its text, an ENCRYPTED WITH password masked.
TEST_F(StatementRequests, FailuresAreLoggedWithTheMaskedStatementText) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const int32_t statement = Create(c, database);
  const std::string sql = "CREATE TABLE Customer (ID INTEGER, PRIMARY KEY (ID) ENCRYPTED WITH 'hush')";
  FrameReference::Frame f = Ask(c, REQUEST_PREPARESTMT, PrepareBody(statement, sql, true));
  if (f.Code == 0) f = Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement));
  EXPECT_NE(f.Code, 0);
  EXPECT_TRUE(LoggedWith("ENCRYPTED WITH '****'"));
  EXPECT_FALSE(LoggedWith("hush"));
}

// A canned result lives in the session's private folder with every right there; a live one keeps the user's
// rights on its database, and so does a result written INTO a database.
TEST_F(StatementRequests, AResultCursorGetsTheRightsOfItsDatabase) {
  {
    Connection c(Port);
    LogInAs(c, "carl");
    const int32_t database = Open(c, "Sales");
    FrameReference::Frame canned;
    Prepared(c, database, "SELECT * FROM Customer ORDER BY Last", false, &canned);
    Items items = FrameReference::SplitItems(canned.Body);
    ASSERT_GT(items.size(), kCannedReadOnly);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[1]), 0);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[kCannedReadOnly]), 0);
    FrameReference::Frame live;
    Prepared(c, database, "SELECT * FROM Customer", true, &live);
    items = FrameReference::SplitItems(live.Body);
    ASSERT_GT(items.size(), kLiveTableInfo);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[1]), 1);
    EXPECT_EQ(FrameReference::Text(items[5]), "Sales");
    EXPECT_EQ(FrameReference::Value<int32_t>(items[6]), database);
    ASSERT_EQ(items[kLiveTableInfo].size(), 1u);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[kLiveTableInfo]), 1);
  }
  Connection c(Port);
  const int32_t session = LogInAs(c, "dora");
  const int32_t database = Open(c, "Sales");
  FrameReference::Frame into;
  const int32_t statement = Prepared(c, database, "SELECT * INTO Saved FROM Customer", false, &into);
  ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, 0);
  const int32_t handle = FrameReference::Value<int32_t>(FrameReference::SplitItems(into.Body).at(kCannedHandle));
  TNORVEXServerSession* server = Manager->AcquireServerSession(session, false);
  ASSERT_NE(server, nullptr);
  TNORVEXCursor* result = server->FindCursor(handle);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->DatabaseManager().Name(), "Sales");
  EXPECT_EQ(result->DatabaseManager().ServerRights(), 1u | (1u << 4));
}

// The result cursor is the statement's: the cursor requests read it, but only 820 ends it.
TEST_F(StatementRequests, TheResultCursorLivesAndEndsWithItsStatement) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  FrameReference::Frame prepared;
  const int32_t statement = Prepared(c, database, "SELECT * FROM Customer ORDER BY Last", false, &prepared);
  const int32_t handle =
      FrameReference::Value<int32_t>(FrameReference::SplitItems(prepared.Body).at(kCannedHandle));
  ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(handle)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(handle)).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(c, REQUEST_FREECURSOR, TBody{}.I32(handle)).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(handle)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(statement)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(handle)).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(c, REQUEST_FREECURSOR, TBody{}.I32(handle)).Code, NORVEX_REMOTEINVREQUEST);
}

// The client closes its database while statements on it live (their free requests lost); two of them keep the
// database open with their tables. The session forgets every object of the database at the close: when the
// last of those statements goes, the database goes with the rest, and none of them is reached afterwards,
// neither by a request nor by the end of the session.
TEST_F(StatementRequests, ADatabaseClosedUnderLiveStatementsTakesThemAlong) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live result" : "canned result");
    Connection c(Port);
    LogInAs(c, "ann");
    const int32_t database = Open(c, "Sales");
    const int32_t first = Prepared(c, database, "SELECT * FROM Customer", live);
    ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(first)).Code, 0);
    const int32_t second = Prepared(c, database, "SELECT * FROM Big", live);
    ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(second)).Code, 0);
    const int32_t idle = Create(c, database);
    EXPECT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(database)).Code, 0);
    for (const int32_t statement : {first, second, idle})
      EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(statement)).Code, NORVEX_REMOTEINVREQUEST);
    // The database opens again; the session ends with a logout.
    const int32_t again = Open(c, "Sales");
    EXPECT_NE(Prepared(c, again, "SELECT * FROM Customer", live), 0);
    ASSERT_TRUE(c.Send(Frame(REQUEST_LOGOUT, {})));
    EXPECT_TRUE(c.ClosedWithoutReply());
  }
  Connection after(Port);
  LogInAs(after, "ann");
  EXPECT_NE(Open(after, "Sales"), 0);
}

// A live result's table information travels only while the result is the session's only cursor on the table.
TEST_F(StatementRequests, ALiveResultSendsTableInformationOnlyAsTheTablesOnlyClientCursor) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  FrameReference::Frame alone;
  Prepared(c, database, "SELECT * FROM Customer", true, &alone);
  EXPECT_EQ(FrameReference::SplitItems(alone.Body).at(kLiveTableInfo).size(), 1u);
  const FrameReference::Frame created = Ask(c, REQUEST_CREATECURSOR, TBody{}.I32(database));
  ASSERT_EQ(created.Code, 0);
  const int32_t cursor = FrameReference::Value<int32_t>(FrameReference::SplitItems(created.Body).at(0));
  ASSERT_EQ(Ask(c, REQUEST_OPENCURSOR, TBody{}.I32(cursor).Text("Big").U8(0).U8(0)).Code, 0);
  FrameReference::Frame shared;
  Prepared(c, database, "SELECT * FROM Big", true, &shared);
  const Items items = FrameReference::SplitItems(shared.Body);
  // The cursor information's 32-bit record number follows the result-set information at once.
  EXPECT_EQ(items.at(kLiveTableInfo).size(), 4u);
  EXPECT_EQ(FrameReference::Value<int32_t>(items.at(kLiveHandle)) != cursor, true);
}

// The expression trees of a live result's computed fields: packed as the server evaluates them, renumbered for
// clients up to 4.05 on a copy, so that the result cursor's own trees stay as they were.
TEST_F(StatementRequests, ComputedFieldsTravelRenumberedForOldClientsOnACopy) {
  const std::string sql = "SELECT ID, ID * 2 AS Twice FROM Customer";
  // The packed trees of the computed fields, read from the end of the reply: the fields block is its tail.
  const auto trees = [](const Items& items) {
    std::vector<std::vector<uint8_t>> found;
    for (size_t start = 0; start < items.size(); ++start) {
      if (items[start].size() != 2) continue;
      const uint16_t count = FrameReference::Value<uint16_t>(items[start]);
      std::vector<std::vector<uint8_t>> packed;
      size_t i = start + 1;
      bool whole = count > 0;
      for (uint16_t field = 0; field < count && whole; ++field) {
        if (i >= items.size() || items[i].size() != 768) {
          whole = false;
          break;
        }
        const bool expression = items[i][480] != 0;
        ++i;
        if (!expression) continue;
        if (i + 1 >= items.size() || items[i].size() != 4 ||
            static_cast<size_t>(FrameReference::Value<int32_t>(items[i])) != items[i + 1].size()) {
          whole = false;
          break;
        }
        packed.push_back(items[i + 1]);
        i += 2;
      }
      if (whole && i == items.size()) found = packed;
    }
    return found;
  };
  std::vector<std::vector<uint8_t>> current;
  std::vector<std::vector<uint8_t>> old;
  for (int64_t version : {int64_t{44500}, int64_t{40500}}) {
    SCOPED_TRACE(version);
    Connection c(Port);
    const int32_t session = LogInAs(c, "ann", version);
    FrameReference::Frame prepared;
    Prepared(c, Open(c, "Sales"), sql, true, &prepared);
    const Items items = FrameReference::SplitItems(prepared.Body);
    ASSERT_EQ(FrameReference::Value<uint8_t>(items.at(1)), 1) << "a live result";
    ASSERT_EQ(FrameReference::Value<uint8_t>(items.at(3)), 0) << "not all columns";
    const std::vector<std::vector<uint8_t>> packed = trees(items);
    ASSERT_EQ(packed.size(), 1u);
    // Each tree reads back in its client's numbering.
    TNORVEXExprTree tree;
    EXPECT_EQ(UnpackExpressionTokens(packed[0].data(), static_cast<int64_t>(packed[0].size()), tree,
                                     version <= 40500),
              static_cast<int32_t>(packed[0].size()));
    if (version != 40500) {
      current = packed;
      continue;
    }
    old = packed;
    // The result cursor's own tree still packs in the server's numbering.
    TNORVEXServerSession* server = Manager->AcquireServerSession(session, false);
    ASSERT_NE(server, nullptr);
    // No database handle before 4.24: the result-set information comes one item earlier.
    TNORVEXCursor* result = server->FindCursor(FrameReference::Value<int32_t>(items.at(kLiveHandle - 1)));
    ASSERT_NE(result, nullptr);
    auto* own = static_cast<TNORVEXExprToken*>(result->GetFieldDefinitionByPos(2).ExpressionTokens);
    uint8_t* bytes = nullptr;
    const int32_t size = PackExpressionTokens(own, bytes);
    const std::vector<uint8_t> ownPacked(bytes, bytes + size);
    DeAllocMem(bytes);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{ownPacked}, current);
  }
  EXPECT_NE(old, current);
}

// Statements over a table of 1,000 rows, long enough to report progress many times (every 5 % by default):
// an abort at the first report leaves most of the table untouched, and a walk answered to the end passes
// through the reports that follow.
class LongStatementRequests : public StatementRequests {
 protected:
  static constexpr int32_t kBigRows = 1000;
  int32_t BigRows() const override { return kBigRows; }
};

// An abort-progress answer with abort set ends an UPDATE early; during the waits the statement's result
// cursor and the statement itself are out of reach.
TEST_F(LongStatementRequests, AnAbortAnswerEndsAStatementEarly) {
  Connection c(Port);
  LogInAs(c, "ann");
  const int32_t database = Open(c, "Sales");
  const int32_t update = Prepared(c, database, "UPDATE Big SET First = 'y'", true);
  ASSERT_TRUE(c.Send(Frame(REQUEST_EXECUTESTMT, ExecuteBody(update, false, true).Data)));
  FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
  ASSERT_EQ(f.Code, NORVEX_REMOTECALLBACK);
  Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 3);
  EXPECT_EQ(Ask(c, REQUEST_FREESTMT, TBody{}.I32(update)).Code, NORVEX_REMOTEINVREQUEST);
  f = Ask(c, REQUEST_CALLBACKRESPONSE, TBody{}.U8(1));
  ASSERT_EQ(f.Code, 0);
  const int32_t rows = FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(1));
  EXPECT_LT(rows, kBigRows);

  FrameReference::Frame prepared;
  const int32_t select = Prepared(c, database, "SELECT * FROM Big ORDER BY First", false, &prepared);
  const int32_t handle =
      FrameReference::Value<int32_t>(FrameReference::SplitItems(prepared.Body).at(kCannedHandle));
  ASSERT_TRUE(c.Send(Frame(REQUEST_EXECUTESTMT, ExecuteBody(select, false, true).Data)));
  f = FrameReference::OpenFrame(c.ReadFrame());
  ASSERT_EQ(f.Code, NORVEX_REMOTECALLBACK);
  EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(handle)).Code, NORVEX_REMOTEINVREQUEST);
  // Answered on to the end, through more reports, the result holds every row.
  int32_t reports = 1;
  do {
    f = Ask(c, REQUEST_CALLBACKRESPONSE, TBody{}.U8(0));
    if (f.Code == NORVEX_REMOTECALLBACK) ++reports;
  } while (f.Code == NORVEX_REMOTECALLBACK);
  ASSERT_EQ(f.Code, 0);
  EXPECT_GT(reports, 1);
  EXPECT_EQ(FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(1)), kBigRows);
  EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(handle)).Code, 0);
}

// 830 needs the create right on the statement's database and then on the target.
TEST_F(StatementRequests, SavingAResultNeedsTheCreateRight) {
  struct Case {
    const char* User;
    uint16_t Code;
  };
  for (const Case& k : {Case{"carl", NORVEX_REMOTENOTAUTH}, Case{"dora", 0}}) {
    SCOPED_TRACE(k.User);
    Connection c(Port);
    LogInAs(c, k.User);
    const int32_t database = Open(c, "Sales");
    const int32_t statement = Prepared(c, database, "SELECT * FROM Customer ORDER BY Last", false);
    ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, 0);
    const std::string table = std::string("Copy") + k.User;
    EXPECT_EQ(Ask(c, REQUEST_SAVERESULT, TBody{}.I32(statement).Text("Sales").Text(table).U8(0)).Code, k.Code);
    EXPECT_EQ(std::filesystem::exists(Sales / (table + ".dat")), k.Code == 0);
  }
  // Saving over an existing table replaces it, which a user who may not drop tables may not do.
  for (const Case& k : {Case{"ann", 0}, Case{"dora", NORVEX_REMOTENOTAUTH}, Case{"ann", 0}}) {
    SCOPED_TRACE(k.User);
    Connection c(Port);
    LogInAs(c, k.User);
    const int32_t database = Open(c, "Sales");
    const int32_t statement = Prepared(c, database, "SELECT * FROM Big WHERE ID < 3", false);
    ASSERT_EQ(Ask(c, REQUEST_EXECUTESTMT, ExecuteBody(statement)).Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_SAVERESULT, TBody{}.I32(statement).Text("Sales").Text("Kept").U8(0)).Code, k.Code);
  }
}

}  // namespace
}  // namespace norvex
