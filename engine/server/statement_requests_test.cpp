// The main port's statement and server procedure requests, spoken by the reference peer over loopback to a
// real server thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/server/server_manager_test_support.h"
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

// Statements of a database of the session: a handle from 790 until 820.
class StatementRequests : public ProcedureRequests {
 protected:
  void SetUp() override {
    ProcedureRequests::SetUp();
    std::filesystem::create_directories(Sales);
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", 2047));
  }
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

}  // namespace
}  // namespace norvex
