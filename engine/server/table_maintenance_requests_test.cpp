// The main port's table and index maintenance requests, spoken by the reference peer over loopback to a real
// server thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using Connection = FrameReference::Connection;
using Bytes = std::vector<uint8_t>;
using Items = std::vector<Bytes>;
using TBody = FrameReference::Body;

constexpr uint32_t kAllRights = 2047;
constexpr uint32_t kRead = 1u << 0;
constexpr uint32_t kCreate = 1u << 4;
constexpr size_t kCursorInfoItems = 10;

// The structure items and definitions items of 470 and 480 for a structure; a stop-word count of -1 sends no
// list.
void AppendStructure(TBody& body, const TNORVEXTableStructure& s, int32_t stopWordCount,
                     const std::vector<std::string>& stopWords = {}) {
  body.Value<uint32_t>(s.LocaleID).U16(s.UserMajorVersion).U16(s.UserMinorVersion).U8(s.Encrypted ? 1 : 0);
  body.Text(s.Password).Text(s.Description).I32(s.IndexPageSize).I32(s.BlobBlockSize).I32(s.LastAutoIncID);
  body.I32(stopWordCount);
  for (const std::string& word : stopWords) body.Text(word);
  body.Text("").Text("");
}

void AppendDefinitions(TBody& body, const TNORVEXTableStructure& s) {
  body.U16(static_cast<uint16_t>(s.Fields.size()));
  Bytes record(768);
  for (const TNORVEXFieldDefinition& field : s.Fields) {
    std::fill(record.begin(), record.end(), 0);
    WriteWireFieldDefinition(record.data(), field);
    body.Raw(record);
  }
  body.U8(s.IndexCount);
  for (size_t position = 0; position <= s.IndexCount; ++position) {
    std::fill(record.begin(), record.end(), 0);
    WriteDiskIndexDefinition(record.data(), s.Indexes[position]);
    body.Raw(record);
  }
  std::fill(record.begin(), record.end(), 0);
  WriteDiskIndexDefinition(record.data(), s.Indexes[31]);
  body.Raw(record);
}

Bytes IndexRecord(const TNORVEXIndexDefinition& definition) {
  Bytes record(768, 0);
  WriteDiskIndexDefinition(record.data(), definition);
  return record;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string() + " " + std::to_string(entry.is_regular_file()
                                                                                 ? entry.file_size()
                                                                                 : 0));
  std::sort(files.begin(), files.end());
  return files;
}

class TableRequests : public test::TServerManagerTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Sales);
    std::filesystem::create_directories(Stock);
    {
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const auto& [name, rows] : {std::pair<const char*, int>{"Customer", 5}, {"Orders", 1}}) {
        TNORVEXCursor* table = TNORVEXCursor::Create(*db);
        table->SetTableName(name);
        table->SetExclusive(true);
        TNORVEXTableStructure structure = test::NamesStructure();
        table->CreateTable(structure, false, false);
        table->OpenCursor();
        for (int32_t id = 1; id <= rows; ++id)
          test::AppendNameRow(*table, {id, "Last" + std::to_string(6 - id), "First" + std::to_string(id)});
        table->Free();
      }
      local.Session.CloseDatabase(db, false);
      TNORVEXDatabaseManager* stock = local.Session.OpenDatabase("y", Stock.string(), {});
      TNORVEXCursor* parts = TNORVEXCursor::Create(*stock);
      parts->SetTableName("Parts");
      parts->SetExclusive(true);
      TNORVEXTableStructure structure = test::NamesStructure();
      parts->CreateTable(structure, false, false);
      parts->Free();
      local.Session.CloseDatabase(stock, false);
    }
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
    Make();
    Port = StartMain();
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabase("Stock", "stock", Stock.string(), directoryError));
    for (const char* user : {"ann", "carl", "dan", "eve"})
      ASSERT_TRUE(Manager->Config().AddUser(user, "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "ann", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", kRead));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "dan", kRead | kCreate));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "dan", kRead | kCreate));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "eve", kRead | kCreate));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "eve", kRead));
  }

  int32_t LogIn(Connection& c, const std::string& user, int64_t version = 44500) {
    Version = version;
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(version, false, "HQPC7", 5));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(Login(c, user, "pw"), 0);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  using TServerManagerTest::Ask;
  int32_t OpenDatabase(Connection& c, const std::string& name = "Sales") {
    TBody body;
    body.Text(name);
    if (Version >= 41700) body.U8(0);
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, body);
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  int32_t CreateCursor(Connection& c, int32_t database) {
    const FrameReference::Frame f = Ask(c, REQUEST_CREATECURSOR, TBody{}.I32(database));
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  // Opens the cursor on the table and keeps the position the reply gives (bookmark, BOF, EOF).
  uint16_t OpenCursor(Connection& c, int32_t cursor, const std::string& table, bool exclusive = false) {
    const FrameReference::Frame f =
        Ask(c, REQUEST_OPENCURSOR, TBody{}.I32(cursor).Text(table).U8(exclusive ? 1 : 0).U8(0));
    // The reply ends with the cursor information and the active index's byte.
    if (f.Code == 0) {
      const Items items = FrameReference::SplitItems(f.Body);
      KeepPosition(items, items.size() - 1);
    }
    return f.Code;
  }
  void KeepPosition(const Items& items, size_t end) {
    ASSERT_GE(items.size(), end);
    Bookmark = items[end - 3];
    BOF = FrameReference::Value<uint8_t>(items[end - 2]);
    EOF_ = FrameReference::Value<uint8_t>(items[end - 1]);
  }
  TBody& Position(TBody& body) { return body.Raw(Bookmark).U8(BOF).U8(EOF_); }
  // The record count of the cursor information that ends a reply.
  static int32_t RecordCountOf(const FrameReference::Frame& f) {
    const Items items = FrameReference::SplitItems(f.Body);
    if (items.size() < kCursorInfoItems) return -1;
    return FrameReference::Value<int32_t>(items[items.size() - kCursorInfoItems + 2]);
  }
  TNORVEXCursor* ServerCursor(int32_t session, int32_t handle) {
    TNORVEXServerSession* s = Manager->AcquireServerSession(session, false);
    return s != nullptr ? s->FindCursor(handle) : nullptr;
  }
  // The callbacks of a request up to its reply: "<type> <first item as text>"; data-lost callbacks are answered
  // with the given bytes.
  FrameReference::Frame Collect(Connection& c, std::vector<std::string>& callbacks, uint8_t continueWork = 1,
                                uint8_t stopAsking = 0) {
    for (;;) {
      FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
      if (!f.Ok || f.Code != NORVEX_REMOTECALLBACK) return f;
      const Items items = FrameReference::SplitItems(f.Body);
      const uint16_t type = FrameReference::Value<uint16_t>(items.at(0));
      if (type == 2) {
        callbacks.push_back("2 " + std::to_string(FrameReference::Value<int16_t>(items.at(1))));
      } else if (type == 6) {
        callbacks.push_back("6 " + std::to_string(FrameReference::Value<uint8_t>(items.at(1))) + " " +
                            FrameReference::Text(items.at(2)));
        EXPECT_TRUE(c.Send(Frame(REQUEST_CALLBACKRESPONSE, TBody{}.U8(continueWork).U8(stopAsking).Data)));
      } else {
        callbacks.push_back(std::to_string(type) + " " + FrameReference::Text(items.at(1)));
      }
    }
  }
  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Sales))
      if (entry.path().extension() == ".dat") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path Sales = std::filesystem::path(Dir / "") / "sales";
  std::filesystem::path Stock = std::filesystem::path(Dir / "") / "stock";
  int Port = 0;
  int64_t Version = 44500;
  Bytes Bookmark;
  uint8_t BOF = 0;
  uint8_t EOF_ = 0;
};

// Every request that needs a right stops at the missing right, before anything past the cursor handle is read:
// the garbage after the handle would otherwise be a cut message (15002).
TEST_F(TableRequests, AMissingRightIsRefusedBeforeTheRestIsRead) {
  Connection c(Port);
  LogIn(c, "carl");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  for (uint16_t code : {REQUEST_CREATETABLE, REQUEST_ALTERTABLE, REQUEST_REPAIRTABLE, REQUEST_UPGRADETABLE,
                        REQUEST_EMPTYTABLE, REQUEST_DELETETABLE, REQUEST_RENAMETABLE, REQUEST_OPTIMIZETABLE,
                        REQUEST_COPYTABLE, REQUEST_IMPORTTABLE, REQUEST_LOADFROMSTREAM, REQUEST_ADDPRIMARYINDEX,
                        REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX, REQUEST_DELETEALLINDEXES}) {
    SCOPED_TRACE(code);
    const FrameReference::Frame f = Ask(c, code, TBody{}.I32(cursor).Garbage());
    EXPECT_EQ(f.Code, NORVEX_REMOTENOTAUTH);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(FrameReference::Text(items[0]), "carl");
    EXPECT_EQ(FrameReference::Text(items[1]), "Sales");
  }
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Orders"}));
}

// 470: a stop-word count of -1 hands the table no list (the engine's own words), 0 an empty one; overwrite 0 on
// an existing table is refused; replacing a table takes the drop right as well as the create right.
TEST_F(TableRequests, CreateTakesStopWordsAsSentAndReplacesOnlyWithTheDropRight) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t database = OpenDatabase(c);
  const int32_t cursor = CreateCursor(c, database);
  const TNORVEXTableStructure structure = test::NamesStructure();
  auto create = [&](Connection& on, int32_t handle, const std::string& name, int32_t stopWords, uint8_t overwrite) {
    TBody body;
    body.I32(handle).Text(name).U8(0);
    AppendStructure(body, structure, stopWords, std::vector<std::string>(static_cast<size_t>(std::max(stopWords, 0)),
                                                                         "the"));
    body.U8(overwrite);
    AppendDefinitions(body, structure);
    return Ask(on, REQUEST_CREATETABLE, body).Code;
  };
  struct Case {
    const char* name;
    int32_t stopWords;
    bool defaults;
  };
  for (const Case& k : {Case{"Defaults", -1, true}, Case{"NoWords", 0, false}, Case{"OneWord", 1, false}}) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(create(c, cursor, k.name, k.stopWords, 0), 0);
    ASSERT_EQ(OpenCursor(c, cursor, k.name), 0);
    TNORVEXCursor* server = ServerCursor(session, cursor);
    ASSERT_NE(server, nullptr);
    const int words = server->GetTextStopWords().Count();
    if (k.defaults) {
      EXPECT_GT(words, 0);
    } else {
      EXPECT_EQ(words, k.stopWords);
    }
    ASSERT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(cursor)).Code, 0);
  }
  EXPECT_EQ(create(c, cursor, "Customer", -1, 0), NORVEX_TABLEEXISTS);

  // dan holds the create right alone: a new table, yes; replacing one, no, and the table stays as it was.
  Connection d(Port);
  LogIn(d, "dan");
  const int32_t danCursor = CreateCursor(d, OpenDatabase(d));
  EXPECT_EQ(create(d, danCursor, "Fresh", -1, 1), 0);
  const auto before = std::filesystem::file_size(Sales / "Customer.dat");
  EXPECT_EQ(create(d, danCursor, "Customer", -1, 1), NORVEX_REMOTENOTAUTH);
  ASSERT_EQ(OpenCursor(d, danCursor, "Customer"), 0);
  EXPECT_EQ(std::filesystem::file_size(Sales / "Customer.dat"), before);
  ASSERT_EQ(Ask(d, REQUEST_CLOSECURSOR, TBody{}.I32(danCursor)).Code, 0);
  // ann holds every right.
  EXPECT_EQ(create(c, cursor, "Customer", -1, 1), 0);
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  EXPECT_EQ(ServerCursor(session, cursor)->GetRecordCount(), 0);
}

// Requests on a table by name refuse a cursor that is itself open, before its name or flags change: it stays
// open shared on its table, taking record locks.
TEST_F(TableRequests, NameOperationsOnAnOpenCursorAreRefusedAndTheCursorStillLocks) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  const TNORVEXTableStructure structure = test::NamesStructure();
  TBody create;
  create.I32(cursor).Text("Other").U8(0);
  AppendStructure(create, structure, -1);
  create.U8(0);
  AppendDefinitions(create, structure);
  TBody alter;
  alter.I32(cursor).Text("Orders");
  AppendStructure(alter, structure, -1);
  alter.U8(1).U8(0).U8(0);
  AppendDefinitions(alter, structure);
  struct Case {
    uint16_t code;
    TBody body;
  };
  for (const Case& k : {Case{REQUEST_CREATETABLE, create}, Case{REQUEST_ALTERTABLE, alter},
                        Case{REQUEST_REPAIRTABLE, TBody{}.I32(cursor).Text("Orders").U8(1).U8(0).U8(0).U8(0).U8(0)},
                        Case{REQUEST_UPGRADETABLE, TBody{}.I32(cursor).Text("Orders").U8(0).U8(0)},
                        Case{REQUEST_DELETETABLE, TBody{}.I32(cursor).Text("Orders")},
                        Case{REQUEST_RENAMETABLE, TBody{}.I32(cursor).Text("Orders").Text("Moved")},
                        Case{REQUEST_OPTIMIZETABLE, TBody{}.I32(cursor).Text("Orders").Text("").U8(1).U8(0)}}) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(Ask(c, k.code, k.body).Code, NORVEX_TABLEOPEN);
    TNORVEXCursor* server = ServerCursor(session, cursor);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->IsOpen());
    EXPECT_FALSE(server->Exclusive());
    EXPECT_EQ(server->TableName(), "Customer");
  }
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Orders"}));
}

// The closed-table requests over the wire: repair in verify-only mode logs in order and answers its result,
// optimize, rename (the new name stripped to a bare table name), delete; empty on the open table.
TEST_F(TableRequests, RepairOptimizeRenameDeleteAndEmpty) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_TRUE(c.Send(Frame(REQUEST_REPAIRTABLE, TBody{}.I32(cursor).Text("Customer").U8(1).U8(0).U8(1).U8(1).U8(0).Data)));
  std::vector<std::string> callbacks;
  const FrameReference::Frame repaired = Collect(c, callbacks);
  ASSERT_EQ(repaired.Code, 0);
  EXPECT_EQ(FrameReference::Value<uint8_t>(FrameReference::SplitItems(repaired.Body).at(0)), 1);
  // The same verification run locally logs the same lines in the same order.
  std::vector<std::string> local;
  {
    test::TTestEngine engine;
    TNORVEXDatabaseManager* db = engine.Session.OpenDatabase("x", Sales.string(), {});
    TNORVEXCursor* table = TNORVEXCursor::Create(*db);
    table->SetTableName("Customer");
    table->SetExclusive(true);
    table->SetLogCallback(&local, [](void* data, const std::string& line) {
      static_cast<std::vector<std::string>*>(data)->push_back("5 " + line);
    });
    EXPECT_TRUE(table->RepairTable(true, false, false, true, false, false));
    table->Free();
    engine.Session.CloseDatabase(db, false);
  }
  std::vector<std::string> logged;
  for (const std::string& line : callbacks)
    if (line.rfind("5 ", 0) == 0) logged.push_back(line);
  ASSERT_FALSE(logged.empty());
  // Time stamps aside, line for line.
  ASSERT_EQ(logged.size(), local.size());
  EXPECT_TRUE(std::any_of(callbacks.begin(), callbacks.end(), [](const std::string& l) { return l[0] == '4'; }));
  // The senders went with the request.
  EXPECT_EQ(Ask(c, REQUEST_REPAIRTABLE, TBody{}.I32(cursor).Text("Customer").U8(1).U8(0).U8(0).U8(0).U8(0)).Code, 0);

  ASSERT_TRUE(c.Send(Frame(REQUEST_OPTIMIZETABLE, TBody{}.I32(cursor).Text("Customer").Text("ByLast").U8(1).U8(1).Data)));
  callbacks.clear();
  EXPECT_EQ(Collect(c, callbacks).Code, 0);
  EXPECT_FALSE(callbacks.empty());
  for (const std::string& line : callbacks) EXPECT_EQ(line.rfind("2 ", 0), 0u) << line;

  EXPECT_EQ(Ask(c, REQUEST_RENAMETABLE, TBody{}.I32(cursor).Text("Orders").Text("../Moved.dat")).Code, 0);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Moved"}));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Moved.dat"));
  EXPECT_EQ(Ask(c, REQUEST_DELETETABLE, TBody{}.I32(cursor).Text("Moved")).Code, 0);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer"}));

  ASSERT_EQ(OpenCursor(c, cursor, "Customer", true), 0);
  const FrameReference::Frame emptied = Ask(c, REQUEST_EMPTYTABLE, TBody{}.I32(cursor));
  ASSERT_EQ(emptied.Code, 0);
  EXPECT_EQ(RecordCountOf(emptied), 0);
  EXPECT_EQ(ServerCursor(session, cursor)->GetRecordCount(), 0);
}

// 480: progress and data-lost callbacks reach the client; an answer to go on (asking no more) drops the field's
// values, an answer to stop leaves the table as it was.
TEST_F(TableRequests, AlterReportsDataLossAndStopsWhenTheClientSaysSo) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  auto alter = [&](const TNORVEXTableStructure& s, uint8_t continueWork, std::vector<std::string>& callbacks) {
    TBody body;
    body.I32(cursor).Text("Customer");
    AppendStructure(body, s, -1);
    body.U8(1).U8(1).U8(1);
    AppendDefinitions(body, s);
    EXPECT_TRUE(c.Send(Frame(REQUEST_ALTERTABLE, body.Data)));
    return Collect(c, callbacks, continueWork, 1);
  };
  auto fieldCount = [&] {
    EXPECT_EQ(OpenCursor(c, cursor, "Customer"), 0);
    const int32_t count = ServerCursor(session, cursor)->GetPhysicalFieldCount();
    EXPECT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(cursor)).Code, 0);
    return count;
  };
  TNORVEXTableStructure withoutFirst = test::NamesStructure();
  withoutFirst.Fields.pop_back();
  withoutFirst.IndexCount = 1;
  std::vector<std::string> callbacks;
  // Stopped: the table keeps its three fields.
  alter(withoutFirst, 0, callbacks);
  EXPECT_EQ(std::count(callbacks.begin(), callbacks.end(), "6 3 First"), 1);
  EXPECT_EQ(fieldCount(), 3);
  callbacks.clear();
  const FrameReference::Frame done = alter(withoutFirst, 1, callbacks);
  EXPECT_EQ(done.Code, 0);
  EXPECT_EQ(std::count(callbacks.begin(), callbacks.end(), "6 3 First"), 1);
  // The copy's progress came too, ending at 100.
  EXPECT_EQ(std::count(callbacks.begin(), callbacks.end(), "2 100"), 1);
  EXPECT_EQ(fieldCount(), 2);
}

// 560 and 570: the columns are the cursor's own fields, found by the numbers the peer sends, whatever offsets and
// sizes came with them; export then import round-trips inside the database's directory.
TEST_F(TableRequests, ExportAndImportUseTheCursorsOwnFields) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t database = OpenDatabase(c);
  const int32_t cursor = CreateCursor(c, database);
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  auto transfer = [&](uint16_t code, int32_t handle, const std::string& file, std::vector<uint16_t> numbers) {
    TBody body;
    body.I32(handle);
    Position(body).Text(file).U8(',').U16(static_cast<uint16_t>(numbers.size()));
    for (uint16_t number : numbers) {
      TNORVEXFieldDefinition field;
      field.FieldNum = number;
      field.FieldName = "Nowhere";
      field.DataType = NORVEX_STRING;
      field.Offset = 60000;
      field.DataSize = 5000;
      Bytes record(768, 0);
      WriteWireFieldDefinition(record.data(), field);
      body.Raw(record);
    }
    body.Text("yyyy-mm-dd").Text("hh:nn:ss").U8('.').U8(0).U8(0);
    return Ask(c, code, body);
  };
  ASSERT_EQ(transfer(REQUEST_EXPORTTABLE, cursor, "out.txt", {1, 2}).Code, 0);
  EXPECT_EQ(FileText(Sales / "out.txt"), "1,\"Last5\"\r\n2,\"Last4\"\r\n3,\"Last3\"\r\n4,\"Last2\"\r\n5,\"Last1\"\r\n");
  EXPECT_EQ(transfer(REQUEST_EXPORTTABLE, cursor, "bad.txt", {1, 99}).Code, NORVEX_OUTOFRANGE);
  // An export writes every column it names: none goes without a field.
  EXPECT_EQ(transfer(REQUEST_EXPORTTABLE, cursor, "bad.txt", {1, 0}).Code, NORVEX_OUTOFRANGE);

  const int32_t orders = CreateCursor(c, database);
  ASSERT_EQ(OpenCursor(c, orders, "Orders"), 0);
  // Orders holds ID 1 already: the import's first line is a key violation, the rest come in.
  ASSERT_EQ(transfer(REQUEST_EXPORTTABLE, cursor, "more.txt", {1, 2, 3}).Code, 0);
  std::string lines = FileText(Sales / "more.txt");
  lines = lines.substr(lines.find('\n') + 1);
  std::ofstream(Sales / "more.txt", std::ios::binary) << lines;
  const FrameReference::Frame imported = transfer(REQUEST_IMPORTTABLE, orders, "more.txt", {1, 2, 3});
  ASSERT_EQ(imported.Code, 0);
  EXPECT_EQ(RecordCountOf(imported), 5);
}

// Transfer files stay inside the database's directory and are none of its own files; an in-memory database has
// no directory for them. The refusal is an error of its own, not the missing right's 11288. A user who may only
// read may export.
TEST_F(TableRequests, TransferFilesOutsideTheDirectoryOrOfItsTablesAreRefused) {
  Connection c(Port);
  LogIn(c, "carl");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  // The first field of the table as the column.
  Bytes column(768, 0);
  TNORVEXFieldDefinition first;
  first.FieldNum = 1;
  WriteWireFieldDefinition(column.data(), first);
  auto transfer = [&](uint16_t code, Connection& on, int32_t handle, const std::string& file) {
    TBody body;
    body.I32(handle);
    Position(body).Text(file).U8(',').U16(1).Raw(column).Text("").Text("").U8('.').U8(1).U8(0);
    return Ask(on, code, body).Code;
  };
  auto exportTo = [&](Connection& on, int32_t handle, const std::string& file) {
    return transfer(REQUEST_EXPORTTABLE, on, handle, file);
  };
  Connection m(Port);
  LogIn(m, "ann");
  const int32_t inserting = CreateCursor(m, OpenDatabase(m));
  ASSERT_EQ(OpenCursor(m, inserting, "Customer"), 0);
  std::ofstream(Dir / "x.txt", std::ios::binary) << "9\r\n";
  const std::vector<std::string> before = FilesIn(Sales);
  const std::vector<std::string> parent = FilesIn(Dir.Path());
  for (const std::string& name : {std::string("../x.txt"), std::string(Dir / "x.txt"), std::string("Customer.dat"),
                                  std::string("norvex.lck"), std::string("sub/../../x.txt")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exportTo(c, cursor, name), NORVEX_REMOTEFILEPATH);
    EXPECT_EQ(transfer(REQUEST_IMPORTTABLE, m, inserting, name), NORVEX_REMOTEFILEPATH);
  }
  EXPECT_EQ(FilesIn(Sales), before);
  EXPECT_EQ(FilesIn(Dir.Path()), parent);

  // A user who may only read exports inside the directory.
  EXPECT_EQ(exportTo(c, cursor, "fine.txt"), 0);
  EXPECT_EQ(FileText(Sales / "fine.txt"), "ID\r\n1\r\n2\r\n3\r\n4\r\n5\r\n");

  const int32_t memory = CreateCursor(m, OpenDatabase(m, "Memory"));
  const TNORVEXTableStructure structure = test::NamesStructure();
  TBody create;
  create.I32(memory).Text("Scratch").U8(0);
  AppendStructure(create, structure, -1);
  create.U8(0);
  AppendDefinitions(create, structure);
  ASSERT_EQ(Ask(m, REQUEST_CREATETABLE, create).Code, 0);
  ASSERT_EQ(OpenCursor(m, memory, "Scratch"), 0);
  EXPECT_EQ(exportTo(m, memory, "x.txt"), NORVEX_REMOTEFILEPATH);
  EXPECT_EQ(transfer(REQUEST_IMPORTTABLE, m, memory, "x.txt"), NORVEX_REMOTEFILEPATH);
}

// 590 and 580: an image saved in modes 0 and 1 loads into another table; a 4.16 client sends neither mode nor
// error flag. Sizes a peer makes up are refused before anything is allocated.
TEST_F(TableRequests, StreamsRoundTripAndMadeUpSizesAreRefused) {
  for (const int64_t version : {int64_t{44500}, int64_t{41600}}) {
    for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
      if (version < 41700 && mode != 0) continue;
      SCOPED_TRACE(std::to_string(version) + " mode " + std::to_string(mode));
      Connection c(Port);
      LogIn(c, "ann", version);
      const int32_t database = OpenDatabase(c);
      const int32_t cursor = CreateCursor(c, database);
      ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
      TBody save;
      save.I32(cursor);
      Position(save);
      if (version >= 41700) save.U8(mode);
      save.U8(0);
      const FrameReference::Frame saved = Ask(c, REQUEST_SAVETOSTREAM, save);
      ASSERT_EQ(saved.Code, 0);
      const Items items = FrameReference::SplitItems(saved.Body);
      ASSERT_EQ(items.size(), 2 + kCursorInfoItems);
      const Bytes image = items[1];
      EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), static_cast<int32_t>(image.size()));

      // Into an emptied copy of the table.
      const int32_t target = CreateCursor(c, database);
      ASSERT_EQ(OpenCursor(c, target, "Orders", true), 0);
      ASSERT_EQ(Ask(c, REQUEST_EMPTYTABLE, TBody{}.I32(target)).Code, 0);
      TBody load;
      load.I32(target);
      Position(load).I32(static_cast<int32_t>(image.size())).Raw(image);
      if (version >= 41700) load.U8(mode);
      load.U8(0);
      if (version >= 41700) load.U8(0);
      const FrameReference::Frame loaded = Ask(c, REQUEST_LOADFROMSTREAM, load);
      ASSERT_EQ(loaded.Code, 0);
      EXPECT_EQ(RecordCountOf(loaded), 5);
      EXPECT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(target)).Code, 0);
    }
  }
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Orders"), 0);
  struct Case {
    int32_t size;
    uint16_t code;
  };
  // Past the message cap (256 MB), or past what the message holds.
  for (const Case& k : {Case{-1, NORVEX_LOADSTREAMERROR}, Case{0x7FFFFFFF, NORVEX_LOADSTREAMERROR},
                        Case{(1 << 28) + 1, NORVEX_LOADSTREAMERROR}, Case{1 << 20, NORVEX_UNCOMPRESS}}) {
    SCOPED_TRACE(k.size);
    TBody load;
    load.I32(cursor);
    Position(load).I32(k.size).Raw(Bytes(16, 1)).U8(0).U8(0).U8(0);
    EXPECT_EQ(Ask(c, REQUEST_LOADFROMSTREAM, load).Code, k.code);
  }
}

// 600 and 610 take the key from the definition's key fields, which must name fields of the table; 600 from a
// 4.24 client has no data-lost item. 620 and 630 delete.
TEST_F(TableRequests, IndexesAreAddedFromCheckedKeyFieldsAndDeleted) {
  for (const int64_t version : {int64_t{44500}, int64_t{42400}}) {
    SCOPED_TRACE(version);
    Connection c(Port);
    const int32_t session = LogIn(c, "ann", version);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    ASSERT_EQ(OpenCursor(c, cursor, "Orders", true), 0);
    auto add = [&](uint16_t code, const TNORVEXIndexDefinition& definition) {
      TBody body;
      body.I32(cursor);
      Position(body).Raw(IndexRecord(definition)).U8(0);
      if (version >= 42500) body.U8(1);
      const FrameReference::Frame f = Ask(c, code, body);
      // A new primary index changes the bookmark the client keeps.
      if (f.Code == 0) {
        const Items items = FrameReference::SplitItems(f.Body);
        KeepPosition(items, items.size());
      }
      return f.Code;
    };
    TNORVEXIndexDefinition byBoth;
    byBoth.IndexName = "ByBoth";
    byBoth.KeyFields[0] = 3;
    byBoth.KeyFields[1] = 2;
    TNORVEXIndexDefinition wrong = byBoth;
    wrong.IndexName = "Wrong";
    wrong.KeyFields[1] = 2000;
    TNORVEXIndexDefinition gap = byBoth;
    gap.IndexName = "Gap";
    gap.KeyFields[1] = 0;
    gap.KeyFields[2] = 1;
    EXPECT_EQ(add(REQUEST_ADDSECONDARYINDEX, wrong), NORVEX_INVALIDIDXDESC);
    EXPECT_EQ(add(REQUEST_ADDSECONDARYINDEX, gap), NORVEX_INVALIDIDXDESC);
    TNORVEXCursor* server = ServerCursor(session, cursor);
    ASSERT_NE(server, nullptr);
    TBody all;
    all.I32(cursor);
    Position(all);
    EXPECT_EQ(Ask(c, REQUEST_DELETEALLINDEXES, all).Code, 0);
    EXPECT_EQ(server->GetIndexCount(), 0);
    TNORVEXIndexDefinition primary;
    primary.KeyFields[0] = 2;
    primary.KeyUnique = true;
    EXPECT_EQ(add(REQUEST_ADDPRIMARYINDEX, primary), 0);
    EXPECT_EQ(add(REQUEST_ADDSECONDARYINDEX, byBoth), 0);
    EXPECT_EQ(server->GetIndexCount(), 1);
    EXPECT_EQ(server->GetIndexDefinition(1).IndexName, "ByBoth");
    TBody drop;
    drop.I32(cursor);
    Position(drop).Text("ByBoth");
    EXPECT_EQ(Ask(c, REQUEST_DELETEINDEX, drop).Code, 0);
    EXPECT_EQ(server->GetIndexCount(), 0);
    TBody again;
    again.I32(cursor);
    Position(again);
    EXPECT_EQ(Ask(c, REQUEST_DELETEALLINDEXES, again).Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(cursor)).Code, 0);
  }
}

// 550 copies the open table into another configured database; a 4.34 client sends no copy-data item and the
// data comes along. Replacing a table there takes the drop right.
TEST_F(TableRequests, CopyIntoAnotherDatabaseReplacesOnlyWithTheDropRight) {
  for (const int64_t version : {int64_t{44500}, int64_t{43400}}) {
    SCOPED_TRACE(version);
    std::filesystem::remove(Stock / "Copy.dat");
    std::filesystem::remove(Stock / "Copy.idx");
    Connection c(Port);
    LogIn(c, "dan", version);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
    auto copy = [&](const std::string& table) {
      TBody body;
      body.I32(cursor).Text("Stock").Text(table).U8(1).U8(0);
      if (version >= 43500) body.U8(1);
      return Ask(c, REQUEST_COPYTABLE, body).Code;
    };
    EXPECT_EQ(copy("Copy"), 0);
    const auto parts = std::filesystem::file_size(Stock / "Parts.dat");
    EXPECT_EQ(copy("Parts"), NORVEX_REMOTENOTAUTH);
    EXPECT_EQ(std::filesystem::file_size(Stock / "Parts.dat"), parts);
    test::TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("y", Stock.string(), {});
    TNORVEXCursor* table = TNORVEXCursor::Create(*db);
    table->SetTableName("Copy");
    table->OpenCursor();
    EXPECT_EQ(table->GetRecordCount(), 5);
    table->Free();
    local.Session.CloseDatabase(db, false);
  }
  // The create right is needed in the target database too.
  {
    Connection e(Port);
    LogIn(e, "eve");
    const int32_t cursor = CreateCursor(e, OpenDatabase(e));
    ASSERT_EQ(OpenCursor(e, cursor, "Customer"), 0);
    EXPECT_EQ(Ask(e, REQUEST_COPYTABLE, TBody{}.I32(cursor).Text("Stock").Text("Other").U8(1).U8(0).U8(1)).Code,
              NORVEX_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(Stock / "Other.dat"));
  }
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  EXPECT_EQ(Ask(c, REQUEST_COPYTABLE, TBody{}.I32(cursor).Text("Stock").Text("Parts").U8(1).U8(0).U8(0)).Code, 0);
}

// Counts past the engine's limits are refused before anything is read for them.
TEST_F(TableRequests, CountsPastTheLimitsAreRefused) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  TNORVEXTableStructure structure = test::NamesStructure();
  struct Case {
    const char* name;
    uint16_t fields;
    uint8_t indexes;
    int32_t stopWords;
    uint16_t code;
  };
  for (const Case& k : {Case{"fields", 1025, 0, -1, NORVEX_FLDLIMIT}, Case{"indexes", 3, 31, -1, NORVEX_INDEXLIMIT},
                        Case{"words", 3, 0, 1 << 28, NORVEX_UNCOMPRESS},
                        Case{"fields not sent", 1000, 0, -1, NORVEX_UNCOMPRESS}}) {
    SCOPED_TRACE(k.name);
    TBody body;
    body.I32(cursor).Text("Big").U8(0);
    AppendStructure(body, structure, k.stopWords);
    body.U8(0).U16(k.fields);
    for (int i = 0; i < 3; ++i) {
      Bytes record(768, 0);
      WriteWireFieldDefinition(record.data(), structure.Fields[static_cast<size_t>(i)]);
      body.Raw(record);
    }
    body.U8(k.indexes);
    EXPECT_EQ(Ask(c, REQUEST_CREATETABLE, body).Code, k.code);
  }
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Orders"}));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// 580 in mode 2 with its error flag: a change that fails reaches the client with both record images, the record
// number, the operation and whether it is a retry, and the client's answer is applied.
TEST_F(TableRequests, CacheErrorsOfAStreamReachTheClientAndItsAnswerIsApplied) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t database = OpenDatabase(c);
  const int32_t orders = CreateCursor(c, database);
  ASSERT_EQ(OpenCursor(c, orders, "Orders"), 0);
  TBody save;
  save.I32(orders);
  Position(save).U8(1).U8(0);
  const FrameReference::Frame saved = Ask(c, REQUEST_SAVETOSTREAM, save);
  ASSERT_EQ(saved.Code, 0);
  Bytes image = FrameReference::SplitItems(saved.Body).at(1);
  // Orders' one record (ID 1) becomes an insert: signature, version, field count, the three field descriptors,
  // then the record number of the first record.
  constexpr size_t kFirstRecord = 16 + 8 + 2 + (5 + 2) + (5 + 4) + (5 + 5);
  ASSERT_GT(image.size(), kFirstRecord + 4);
  std::fill_n(image.begin() + kFirstRecord, 4, 0);

  const int32_t customer = CreateCursor(c, database);
  ASSERT_EQ(OpenCursor(c, customer, "Customer"), 0);
  const int32_t recordSize = ServerCursor(session, customer)->RecordSize();
  struct Case {
    const char* name;
    std::vector<uint8_t> answers;
    bool succeeds;
  };
  for (const Case& k : {Case{"skip", {3}, true}, Case{"retry, then skip", {2, 3}, true}, Case{"fail", {0}, false},
                        Case{"abort", {1}, false}}) {
    SCOPED_TRACE(k.name);
    TBody load;
    load.I32(customer);
    Position(load).I32(static_cast<int32_t>(image.size())).Raw(image).U8(2).U8(0).U8(1);
    ASSERT_TRUE(c.Send(Frame(REQUEST_LOADFROMSTREAM, load.Data)));
    FrameReference::Frame f;
    for (size_t i = 0;; ++i) {
      f = FrameReference::OpenFrame(c.ReadFrame());
      if (f.Code != NORVEX_REMOTECALLBACK) break;
      ASSERT_LT(i, k.answers.size());
      const Items items = FrameReference::SplitItems(f.Body);
      ASSERT_GE(items.size(), 7u);
      EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 8);
      EXPECT_EQ(static_cast<int32_t>(items[1].size()), recordSize);
      EXPECT_EQ(static_cast<int32_t>(items[2].size()), recordSize);
      EXPECT_EQ(FrameReference::Value<int32_t>(items[3]), 0);  // no record number: an insert
      EXPECT_EQ(FrameReference::Value<uint8_t>(items[4]), 0);
      EXPECT_EQ(FrameReference::Value<uint8_t>(items[5]), i > 0 ? 1 : 0);
      ASSERT_TRUE(c.Send(Frame(REQUEST_CALLBACKRESPONSE, TBody{}.U8(k.answers[i]).Data)));
    }
    if (k.succeeds) {
      EXPECT_EQ(f.Code, 0);
    } else {
      EXPECT_NE(f.Code, 0);
    }
    EXPECT_EQ(ServerCursor(session, customer)->GetRecordCount(), 5);
  }
}

// The connection dropped while an alteration waits for the client's data-lost answer: the wait answers not to
// go on, the table stays as it was and verifies clean, and the session stays on the server.
TEST_F(TableRequests, AConnectionLostDuringADataLostWaitLeavesTheTableAsItWas) {
  auto c = std::make_unique<Connection>(Port);
  const int32_t session = LogIn(*c, "ann");
  const int32_t cursor = CreateCursor(*c, OpenDatabase(*c));
  TNORVEXTableStructure withoutFirst = test::NamesStructure();
  withoutFirst.Fields.pop_back();
  withoutFirst.IndexCount = 1;
  TBody body;
  body.I32(cursor).Text("Customer");
  AppendStructure(body, withoutFirst, -1);
  body.U8(1).U8(0).U8(1);
  AppendDefinitions(body, withoutFirst);
  ASSERT_TRUE(c->Send(Frame(REQUEST_ALTERTABLE, body.Data)));
  const FrameReference::Frame asked = FrameReference::OpenFrame(c->ReadFrame());
  ASSERT_EQ(asked.Code, NORVEX_REMOTECALLBACK);
  EXPECT_EQ(FrameReference::Value<uint16_t>(FrameReference::SplitItems(asked.Body).at(0)), 6);
  c.reset();
  // The request ends on the server: its session can be taken again.
  ASSERT_TRUE(WaitFor([&] {
    try {
      TNORVEXServerSession* s = Manager->AcquireServerSession(session, true);
      if (s == nullptr) return false;
      s->Unlock();
      return true;
    } catch (const ENORVEXEngineError&) {
      return false;  // still held by the request
    }
  }));
  test::TTestEngine local;
  TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
  TNORVEXCursor* table = TNORVEXCursor::Create(*db);
  table->SetTableName("Customer");
  table->SetExclusive(true);
  EXPECT_TRUE(table->RepairTable(true, false, false, false, false, false));
  table->OpenCursor();
  EXPECT_EQ(table->GetPhysicalFieldCount(), 3);
  EXPECT_EQ(table->GetRecordCount(), 5);
  table->Free();
  local.Session.CloseDatabase(db, false);
}

// An alteration whose move of the new table into place fails answers the error and leaves the table as it was.
TEST_F(TableRequests, AnAlterationWhoseRenameFailsLeavesTheTable) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  const auto before = FileText(Sales / "Customer.dat");
  TNORVEXTableStructure widened = test::NamesStructure();
  widened.Fields[1].Length = 20;
  TBody body;
  body.I32(cursor).Text("Customer");
  AppendStructure(body, widened, -1);
  body.U8(1).U8(0).U8(0);
  AppendDefinitions(body, widened);
  OSArmFileFault(TOSFileFault::ffRename, "Customer.dat", 1);
  const FrameReference::Frame f = Ask(c, REQUEST_ALTERTABLE, body);
  OSClearFileFaults();
  EXPECT_NE(f.Code, 0);
  EXPECT_EQ(FileText(Sales / "Customer.dat"), before);
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  EXPECT_EQ(ServerCursor(session, cursor)->GetRecordCount(), 5);
  EXPECT_EQ(ServerCursor(session, cursor)->GetFieldDefinition(2).Length, 12);
}

// 500 on a table already in the current format leaves it alone and says so through the log sender; without the
// log flag nothing but the reply comes back.
TEST_F(TableRequests, UpgradeOfACurrentTableLogsOneLine) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  const std::string before = FileText(Sales / "Customer.dat");
  for (const uint8_t log : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(log));
    ASSERT_TRUE(c.Send(Frame(REQUEST_UPGRADETABLE, TBody{}.I32(cursor).Text("Customer").U8(1).U8(log).Data)));
    std::vector<std::string> callbacks;
    EXPECT_EQ(Collect(c, callbacks).Code, 0);
    if (log != 0) {
      EXPECT_EQ(callbacks, (std::vector<std::string>{
                               "5 Customer is already at the highest table version of 4.00, upgrade aborted"}));
    } else {
      EXPECT_TRUE(callbacks.empty());
    }
  }
  EXPECT_EQ(FileText(Sales / "Customer.dat"), before);
}

// A saved stream too big for one reply fails as a whole (11279): nothing cut short reaches the client, and the
// connection goes on.
TEST_F(TableRequests, AStreamPastTheMessageCapIsRefusedWhole) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  ASSERT_EQ(OpenCursor(c, cursor, "Customer"), 0);
  TBody save;
  save.I32(cursor);
  Position(save).U8(0).U8(0);
  const int32_t cap = Engine.FMaxMessageSize;
  Engine.FMaxMessageSize = 320;
  const FrameReference::Frame f = Ask(c, REQUEST_SAVETOSTREAM, save);
  Engine.FMaxMessageSize = cap;
  EXPECT_EQ(f.Code, NORVEX_REMOTEUNKNOWN);
  const FrameReference::Frame again = Ask(c, REQUEST_SAVETOSTREAM, save);
  ASSERT_EQ(again.Code, 0);
  // The whole reply, header included, is more than the cap allowed.
  EXPECT_GT(again.Body.size() + 27, 320u);
  const Items items = FrameReference::SplitItems(again.Body);
  EXPECT_EQ(FrameReference::Value<int32_t>(items.at(0)), static_cast<int32_t>(items.at(1).size()));
}

// A table password sent with a structure reaches neither the error reply of a failing create or alteration nor
// the server's log.
TEST_F(TableRequests, TablePasswordsOfStructuresAreNeverLoggedOrAnswered) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  TNORVEXTableStructure structure = test::NamesStructure();
  structure.Encrypted = true;
  structure.Password = "Sesame-470";
  // An index naming a field the table lacks: the structure is refused.
  structure.Indexes[1].KeyFields[0] = 77;
  for (const uint16_t code : {REQUEST_CREATETABLE, REQUEST_ALTERTABLE}) {
    SCOPED_TRACE(code);
    TBody body;
    body.I32(cursor).Text(code == REQUEST_CREATETABLE ? "Secret" : "Customer");
    if (code == REQUEST_CREATETABLE) body.U8(0);
    AppendStructure(body, structure, -1);
    if (code == REQUEST_CREATETABLE) {
      body.U8(0);
    } else {
      body.U8(1).U8(0).U8(0);
    }
    AppendDefinitions(body, structure);
    const FrameReference::Frame f = Ask(c, code, body);
    EXPECT_NE(f.Code, 0);
    const std::string reply(f.Body.begin(), f.Body.end());
    EXPECT_EQ(reply.find("Sesame"), std::string::npos);
  }
  const std::vector<std::string> texts = LogTexts();
  EXPECT_FALSE(texts.empty());
  for (const std::string& text : texts) EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Orders"}));
}

// A table open in another session cannot be worked on by name: the request is refused (11013) and the table
// stays as it is.
TEST_F(TableRequests, ATableOpenElsewhereIsRefusedByName) {
  Connection other(Port);
  LogIn(other, "carl");
  const int32_t reader = CreateCursor(other, OpenDatabase(other));
  ASSERT_EQ(OpenCursor(other, reader, "Customer"), 0);
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  const TNORVEXTableStructure structure = test::NamesStructure();
  TBody alter;
  alter.I32(cursor).Text("Customer");
  AppendStructure(alter, structure, -1);
  alter.U8(1).U8(0).U8(0);
  AppendDefinitions(alter, structure);
  const std::string before = FileText(Sales / "Customer.dat");
  struct Case {
    uint16_t code;
    TBody body;
  };
  for (const Case& k : {Case{REQUEST_ALTERTABLE, alter},
                        Case{REQUEST_REPAIRTABLE, TBody{}.I32(cursor).Text("Customer").U8(0).U8(0).U8(0).U8(0).U8(1)},
                        Case{REQUEST_DELETETABLE, TBody{}.I32(cursor).Text("Customer")},
                        Case{REQUEST_RENAMETABLE, TBody{}.I32(cursor).Text("Customer").Text("Moved")},
                        Case{REQUEST_OPTIMIZETABLE, TBody{}.I32(cursor).Text("Customer").Text("").U8(1).U8(0)}}) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(Ask(c, k.code, k.body).Code, NORVEX_OSEACCES);
  }
  EXPECT_EQ(FileText(Sales / "Customer.dat"), before);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Customer", "Orders"}));
}

}  // namespace
}  // namespace norvex
