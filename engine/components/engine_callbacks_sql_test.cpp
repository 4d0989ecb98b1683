// The event handlers as SQL statements and real tables meet them: the SQL trigger, custom functions in
// queries, the text filters behind TEXTSEARCH, and the cipher and compression events in the files a table
// writes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dataset_test_support.h"
#include "engine/components/engine_instance.h"
#include "engine/components/functions.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using TBytes = std::vector<uint8_t>;

// One value of a result row as the tests write it: "null", a text, or "int N", "bool N", "bcd N places P"
// (the BCD as a currency count of ten-thousandths).
std::string Cell(TNORVEXCursor& cursor, int32_t position, const uint8_t* record) {
  const TNORVEXFieldDefinition& field = cursor.GetFieldDefinitionByPos(position);
  // The 16 extra zero bytes keep a text that fills its whole DataSize terminated, since the string
  // case below reads up to the first zero.
  std::vector<uint8_t> value(static_cast<size_t>(field.DataSize) + 16, 0);
  bool blank = false;
  cursor.GetField(position, record, value.data(), blank);
  // The blank flag has to be looked at before the buffer, because a blank field would otherwise be
  // shown as a zero or an empty text.
  if (blank) return "null";
  switch (field.DataType) {
    case NORVEX_STRING: return reinterpret_cast<const char*>(value.data());
    case NORVEX_INTEGER: {
      int32_t v = 0;
      std::memcpy(&v, value.data(), 4);
      return "int " + std::to_string(v);
    }
    case NORVEX_BOOLEAN: {
      uint16_t v = 0;
      std::memcpy(&v, value.data(), 2);
      return "bool " + std::to_string(v);
    }
    case NORVEX_BCD: {
      TBcd bcd;
      std::memcpy(&bcd, value.data(), sizeof(bcd));
      // The low six bits of SignSpecialPlaces give the number of decimal places; the mask strips
      // the two bits above them. The value 12.3456 with four places comes out as "bcd 123456
      // places 4".
      return "bcd " + std::to_string(TBCDToCurr(bcd)) + " places " + std::to_string(bcd.SignSpecialPlaces & 0x3F);
    }
    // A type the tests do not expect shows up as its number, so the comparison fails with a
    // readable value.
    default: return "type " + std::to_string(field.DataType);
  }
}

// A database "Shop" over a fresh directory and statements run on it through the engine's statement manager.
class EngineEventsInSql : public test::OpenSSLReferenceTest {
 protected:
  // The database is named and placed here but not opened. A test can therefore install its
  // handlers first, which the cipher events need, as they are refused while the engine is active.
  void SetUp() override {
    Db.SetDatabaseName("Shop");
    Db.SetDirectory(Dir.Path());
  }

  // Runs one statement; a SELECT's rows, each value by Cell and the values joined with "|".
  std::vector<std::string> Run(const std::string& sql) { return RunOn(Db, sql); }

  // Static and given its database, so that a worker thread can run statements on a database of its
  // own without touching the fixture's Db.
  static std::vector<std::string> RunOn(TNORVEXDatabase& db, const std::string& sql) {
    if (!db.Connected()) db.Open();
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*db.Handle());
    // Frees the statement on every way out, including an exception from PrepareStatement or
    // ExecuteStatement, which several tests provoke. The rows are already copied into strings when
    // it runs.
    struct TFree {
      TNORVEXStatementManager* S;
      ~TFree() { S->Free(); }
    } release{statement};
    statement->PrepareStatement(sql, 1, 1);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    std::vector<std::string> rows;
    // A statement that hands back no cursor gives an empty list, the same answer as a SELECT that
    // finds nothing.
    if (result == nullptr) return rows;
    std::vector<uint8_t> record(result->RecordSize());
    result->SetToBegin();
    // A result other than 0 ends the loop, whatever its cause, so an error while reading shows up
    // as missing rows and not as an exception.
    while (result->GetNextRecord(record.data()) == 0) {
      std::string row;
      // Field positions count from 1, and the separator goes in front of each value but the first,
      // giving rows such as "int 7|42".
      for (int32_t pos = 1; pos <= result->FieldCount(); ++pos)
        row += (pos > 1 ? "|" : "") + Cell(*result, pos, record.data());
      rows.push_back(row);
    }
    return rows;
  }

  // The engine error a statement raises; code 0 when it runs.
  ENORVEXEngineError Failure(const std::string& sql) {
    // Engine errors alone are turned into a return value; an exception of another type passes
    // through and fails the test.
    try {
      Run(sql);
    } catch (const ENORVEXEngineError& error) {
      return error;
    }
    return ENORVEXEngineError(0);
  }

  TBytes FileBytes(const std::string& name) { return test::ReadBytes(Dir.Path() + "/" + name); }

  // Members are destroyed in reverse order: Db first, then the directory with its files, and the
  // runtime last. Db therefore goes away while the directory and the runtime still exist.
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
  TNORVEXDatabase Db{nullptr};
};

// ---- The SQL trigger ----

TEST_F(EngineEventsInSql, StatementsFireTheSQLTrigger) {
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> seen;
  bool raise = false;
  e.SetSQLTrigger([&](TNORVEXBaseObject* sender, TNORVEXSession* session, TNORVEXDatabase* database,
                      TSQLStatementType type, const std::string& sql, double, int32_t rows) {
    EXPECT_EQ(sender, &EngineInstance());
    EXPECT_EQ(database->Handle(), Db.Handle());
    EXPECT_EQ(session->Handle(), &Db.Handle()->SessionManager());
    // Type number, affected or returned rows and statement text go into one string, so a single
    // vector comparison checks the values and the order of the calls.
    seen.push_back(std::to_string(type) + " " + std::to_string(rows) + " " + sql);
    // The throw comes after the entry is recorded, and the flag is captured by reference, so the
    // test can switch raising on without installing another handler.
    if (raise) throw std::runtime_error("not logged");
  });
  Db.Open();
  // The table below is encrypted with this password, and the session holds it for the statements
  // that open the table.
  Session().AddPassword("pw");
  Run("CREATE TABLE stock (Name VARCHAR(20), Qty INTEGER ENCRYPTED WITH 'pw')");
  Run("INSERT INTO stock VALUES ('bolt', 1)");
  EXPECT_EQ(Run("SELECT Name FROM stock WHERE Qty = 1"), (std::vector<std::string>{"bolt"}));
  // The trigger gets the statement with its password masked. The mask has four stars for the two
  // letters of 'pw', so it does not show the length either.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "5 0 CREATE TABLE stock (Name VARCHAR(20), Qty INTEGER ENCRYPTED WITH '****')",
                      "2 1 INSERT INTO stock VALUES ('bolt', 1)", "1 1 SELECT Name FROM stock WHERE Qty = 1"}));

  // A handler that raises: 11316 with its message and the database's name.
  raise = true;
  const ENORVEXEngineError error = Failure("UPDATE stock SET Qty = 2");
  EXPECT_EQ(error.FErrorCode, 11316);
  EXPECT_EQ(error.FErrorMessage, "not logged");
  // The error names the database by its directory path as RemoveBS returns it, not by the name
  // "Shop".
  EXPECT_EQ(error.FErrorDatabaseName, RemoveBS(Dir.Path()));
  EXPECT_EQ(std::string(error.what()), "NORVEX Engine Error # 11316 An error occurred during an SQL trigger on the "
                                       "database '" + RemoveBS(Dir.Path()) + "' - not logged");
  raise = false;
  // The lambda refers to locals of this test, so it must be taken out of the engine before they go
  // out of scope. The SELECT after it shows that a cleared trigger is no longer called.
  e.SetSQLTrigger(nullptr);
  seen.clear();
  Run("SELECT * FROM stock");
  EXPECT_TRUE(seen.empty());
}

// The same trigger reached through a TNORVEXQuery, which finds the database by the name "Shop" and
// not through a handle. Masking, type numbers, row counts and error 11316 must match those of
// statements run directly.
TEST_F(EngineEventsInSql, QueriesFireTheSQLTrigger) {
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> seen;
  bool raise = false;
  e.SetSQLTrigger([&](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase* database, TSQLStatementType type,
                      const std::string& sql, double, int32_t rows) {
    EXPECT_EQ(database->Handle(), Db.Handle());
    seen.push_back(std::to_string(type) + " " + std::to_string(rows) + " " + sql);
    if (raise) throw std::runtime_error("not logged");
  });
  Db.Open();
  Session().AddPassword("pw");
  TNORVEXQuery query(nullptr);
  query.SetDatabaseName("Shop");
  query.SetSQLText("CREATE TABLE stock (Name VARCHAR(20), Qty INTEGER ENCRYPTED WITH 'pw')");
  query.ExecSQL();
  query.SetSQLText("INSERT INTO stock VALUES ('bolt', 1)");
  query.ExecSQL();
  // The statement as the query's SQL list holds it, line ends included.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "5 0 CREATE TABLE stock (Name VARCHAR(20), Qty INTEGER ENCRYPTED WITH '****')\r\n",
                      "2 1 INSERT INTO stock VALUES ('bolt', 1)\r\n"}));
  raise = true;
  query.SetSQLText("UPDATE stock SET Qty = 2");
  try {
    query.ExecSQL();
    // Without this line an ExecSQL that raises nothing would skip the catch block and let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, 11316);
    EXPECT_EQ(error.FErrorMessage, "not logged");
    EXPECT_EQ(error.FErrorDatabaseName, RemoveBS(Dir.Path()));
  }
  e.SetSQLTrigger(nullptr);
}

// ---- Custom functions ----

TEST_F(EngineEventsInSql, CustomFunctionsInSelectListsAndWhereClauses) {
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXFunctions& functions = e.Functions();
  // The function is registered as "myfunc", called as MyFunc and reported to the handler as
  // MYFUNC, so the lookup does not depend on case.
  functions.CreateFunction(ftString, "myfunc")->Params().CreateFunctionParam(ftInteger);
  functions.CreateFunction(ftInteger, "AsInt")->Params().CreateFunctionParam(ftInteger);
  functions.CreateFunction(ftBCD, "AsBcd")->Params().CreateFunctionParam(ftInteger);
  functions.CreateFunction(ftBoolean, "AsBool")->Params().CreateFunctionParam(ftInteger);
  // The handlers read answer and raise by reference at the time of the call, so the cases below
  // vary the outcome by assigning these two.
  Variant answer = Variant(42);
  bool raise = false;
  std::vector<std::string> calls;
  e.SetOnCustomFunction([&](TNORVEXBaseObject*, const std::string& name, TNORVEXParams& params, Variant& result) {
    std::string call = name;
    for (int i = 0; i < params.Count(); ++i)
      call += " " + params.GetParam(i)->Name() + "=" + params.GetParam(i)->AsString();
    calls.push_back(call);
    if (raise) throw std::runtime_error("handler failed");
    result = answer;
  });
  Run("CREATE TABLE orders (Qty INTEGER)");
  Run("INSERT INTO orders VALUES (7)");
  Run("INSERT INTO orders VALUES (9)");

  // The handler returns the integer 42, but the function is declared ftString, so the column holds
  // the text "42" and Cell shows it without "int".
  EXPECT_EQ(Run("SELECT MyFunc(1) FROM orders"), (std::vector<std::string>{"42", "42"}));
  ASSERT_FALSE(calls.empty());
  // With a constant argument the test pins down the last call alone, not how many calls there
  // were. A literal's parameter is named by its position, Param_1.
  EXPECT_EQ(calls.back(), "MYFUNC Param_1=1");
  calls.clear();
  EXPECT_EQ(Run("SELECT Qty, myfunc(Qty) FROM orders"), (std::vector<std::string>{"int 7|42", "int 9|42"}));
  // A column argument is named from table, column and position, and here the number of calls is
  // fixed: one for each row, in row order.
  EXPECT_EQ(calls, (std::vector<std::string>{"MYFUNC orders_Qty_1=7", "MYFUNC orders_Qty_1=9"}));
  // In a WHERE clause: the handler answers from its argument.
  e.SetOnCustomFunction([](TNORVEXBaseObject*, const std::string&, TNORVEXParams& params, Variant& result) {
    // 7 is not above 8 and gives "small", 9 gives "big", so the comparison lets through the row
    // with 9.
    result = Variant(params.GetParam(0)->AsInteger() > 8 ? "big" : "small");
  });
  EXPECT_EQ(Run("SELECT Qty FROM orders WHERE MyFunc(Qty) = 'big'"), (std::vector<std::string>{"int 9"}));
  e.SetOnCustomFunction([&](TNORVEXBaseObject*, const std::string&, TNORVEXParams&, Variant& result) {
    if (raise) throw std::runtime_error("handler failed");
    result = answer;
  });

  struct Case {
    const char* Select;
    Variant Answer;
    bool Raise;
    std::string Expected;
  };
  const std::string long600(600, 'w');
  // Each case gives a handler answer and what the declared result type makes of it. Text "123"
  // becomes an integer, while "abc" for an integer, a long word for a string and a raised
  // exception all end as null and not as a failed statement.
  const Case cases[] = {
      {"MyFunc(1)", Variant(42), false, "42"},
      // The result column has the engine's default string size; the WHERE case below sees all 600.
      {"MyFunc(1)", Variant(long600), false, long600.substr(0, 512)},
      {"MyFunc(1)", Variant(42), true, "null"},
      {"MyFunc(1)", Variant::FromLongWord(5), false, "null"},
      {"AsInt(1)", Variant("abc"), false, "null"},
      {"AsInt(1)", Variant("123"), false, "int 123"},
      {"AsBcd(1)", Variant::FromCurrency(123456), false, "bcd 123456 places 4"},
      {"AsBool(1)", Variant(true), false, "bool 1"},
      {"AsBool(1)", Variant(false), false, "bool 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Select) + " -> " + c.Expected.substr(0, 20));
    answer = c.Answer;
    raise = c.Raise;
    // The condition Qty = 7 narrows the table to one row, so one value is compared for each case.
    const std::vector<std::string> rows = Run(std::string("SELECT ") + c.Select + " FROM orders WHERE Qty = 7");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.Expected);
  }
  answer = Variant(long600);
  // The handler ignores its argument, so both rows match or neither does.
  EXPECT_EQ(Run("SELECT Qty FROM orders WHERE MyFunc(Qty) = '" + long600 + "'").size(), 2u);
  // The first 512 characters do not match, so the comparison works on the whole answer and not on
  // the text cut to the column size.
  EXPECT_TRUE(Run("SELECT Qty FROM orders WHERE MyFunc(Qty) = '" + long600.substr(0, 512) + "'").empty());
  // A null from the function selects nothing in a comparison.
  raise = true;
  EXPECT_TRUE(Run("SELECT Qty FROM orders WHERE MyFunc(Qty) = '42'").empty());
  raise = false;
  answer = Variant(42);
  // The same query finds both rows once the handler answers again, so the empty result above came
  // from the null.
  EXPECT_EQ(Run("SELECT Qty FROM orders WHERE MyFunc(Qty) = '42'").size(), 2u);
  e.SetOnCustomFunction(nullptr);
}


// A worker session queries with a custom function while the main thread assigns and clears its handler: each
// value is one whole handler's answer or the null of no handler.
TEST_F(EngineEventsInSql, WorkerQueriesWhileTheCustomFunctionHandlerChanges) {
  TNORVEXEngineInstance& e = EngineInstance();
  e.Functions().CreateFunction(ftString, "myfunc")->Params().CreateFunctionParam(ftInteger);
  Run("CREATE TABLE orders (Qty INTEGER)");
  for (int qty : {1, 2, 3}) Run("INSERT INTO orders VALUES (" + std::to_string(qty) + ")");
  std::atomic<bool> done{false};
  // The worker writes this list, the counters and the error text without a lock. The main thread
  // reads them after join, which orders the accesses; while both threads run, they share just the
  // atomic flag among these locals.
  std::vector<std::string> wrong;
  int answered = 0;
  int nulls = 0;
  std::string workerError;
  std::thread worker([&] {
    // An exception that leaves a thread function ends the whole process, so it is kept as text and
    // checked after the join.
    try {
      // The worker has its own session and database object, tied together by the session name,
      // over the same directory as the fixture's Db.
      TNORVEXSession session(nullptr);
      session.SetSessionName("Worker");
      TNORVEXDatabase db(nullptr);
      db.SetSessionName("Worker");
      db.SetDatabaseName("WorkerShop");
      db.SetDirectory(Dir.Path());
      for (int i = 0; i < 30; ++i) {
        for (const std::string& row : RunOn(db, "SELECT Qty, MyFunc(Qty) FROM orders")) {
          // In a row such as "int 1|got 1" the digit stands at index 4 and the function's value
          // starts at index 6. This holds for quantities of one digit, as the three inserted ones
          // are.
          const std::string qty = row.substr(4, 1);
          const std::string value = row.substr(6);
          if (value == "null") {
            ++nulls;
          } else if (value == "got " + qty || value == "seen " + qty) {
            ++answered;
          } else {
            wrong.push_back(row);
          }
        }
      }
      db.Close();
    } catch (const std::exception& error) {
      workerError = error.what();
    }
    // Set outside the try block, so the main thread's loop ends after a failure in the worker too.
    done = true;
  });
  // Each handler holds its own prefix, freed when the handler is replaced.
  const std::string prefixes[] = {"got ", "seen "};
  // The steps repeat in threes: 0 installs the "got " handler, 1 the "seen " handler, 2 clears it.
  for (int i = 0; !done.load(); ++i) {
    if (i % 3 == 2) {
      e.SetOnCustomFunction(nullptr);
    } else {
      e.SetOnCustomFunction([prefix = prefixes[i % 3]](TNORVEXBaseObject*, const std::string&, TNORVEXParams& params,
                                                       Variant& result) {
        result = Variant(prefix + std::to_string(params.GetParam(0)->AsInteger()));
      });
    }
    std::this_thread::yield();
  }
  worker.join();
  e.SetOnCustomFunction(nullptr);
  EXPECT_EQ(workerError, "");
  // The message is evaluated when the expectation fails, and then the list has a first element.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  // 30 queries over 3 rows give 90 values. How they split between answers and nulls depends on
  // thread timing, so the sum is checked.
  EXPECT_EQ(answered + nulls, 90);
  ::testing::Test::RecordProperty("Answered", answered);
}

// ---- Text filters ----

TEST_F(EngineEventsInSql, TextFiltersMakeTextSearchMissDroppedWords) {
  TNORVEXEngineInstance& e = EngineInstance();
  const auto search = [&](const std::string& table, const std::string& word) {
    std::string ids;
    // Each row is "int N"; from index 4 on it is the bare ID, so two hits read "1 2 ".
    for (const std::string& row : Run("SELECT ID FROM " + table + " WHERE TEXTSEARCH('" + word + "' IN Body)"))
      ids += row.substr(4) + " ";
    return ids;
  };
  const auto fill = [&](const std::string& table) {
    Run("CREATE TABLE " + table + " (ID INTEGER, Body MEMO, TEXT INDEX (Body))");
    Run("INSERT INTO " + table + " VALUES (1, 'public private secret words')");
    Run("INSERT INTO " + table + " VALUES (2, 'private secret')");
  };
  // Filled before the filters are set, so its index holds all words and serves as the control.
  fill("unfiltered");
  // The text filter drops "private" from what is indexed, the token filter leaves out "secret".
  std::vector<std::string> texts;
  e.SetOnTextIndexFilter([&](TNORVEXBaseObject*, const std::string& table, const std::string& field,
                             std::string& text) {
    // The text is recorded before it is edited, so the list shows what the engine handed over.
    texts.push_back(table + "." + field + ":" + text);
    // The handler changes the text in place. It erases the 7 letters of "private" until none are
    // left, so row 1 is indexed from "public  secret words".
    for (size_t at; (at = text.find("private")) != std::string::npos;) text.erase(at, 7);
  });
  e.SetOnTextIndexTokenFilter([](TNORVEXBaseObject*, const std::string&, const std::string&,
                                 const std::string& token, bool& include) { include = token != "secret"; });
  fill("filtered");
  // One call for each inserted row, with the names of its table and field.
  EXPECT_EQ(texts, (std::vector<std::string>{"filtered.Body:public private secret words",
                                             "filtered.Body:private secret"}));
  // The searches run without the filters: what the index holds decides.
  e.SetOnTextIndexFilter(nullptr);
  e.SetOnTextIndexTokenFilter(nullptr);
  EXPECT_EQ(search("filtered", "words"), "1 ");
  EXPECT_EQ(search("filtered", "public"), "1 ");
  EXPECT_EQ(search("filtered", "private"), "");
  EXPECT_EQ(search("filtered", "secret"), "");
  // The table indexed without the filters still finds both words.
  EXPECT_EQ(search("unfiltered", "private"), "1 2 ");
  EXPECT_EQ(search("unfiltered", "secret"), "1 2 ");
}

// ---- Cipher and compression in the table files ----

// The record slots of a table's data file as they lie on disk.
std::vector<TBytes> Slots(const TBytes& file) {
  TNORVEXDataHeader header;
  ReadDataHeader(file.data(), header);
  // The slots begin after the fixed header and one definition for each field.
  const size_t start = NORVEX_DATA_HEADER_SIZE + size_t{NORVEX_FIELD_DEFINITION_SIZE} * header.FieldCount;
  std::vector<TBytes> slots;
  // NextEndingRecord is one above the last used slot, so a table with three records has 4 here and
  // the loop takes three.
  for (int32_t n = 0; n < header.NextEndingRecord - 1; ++n) {
    const size_t at = start + size_t{header.RecordLength} * static_cast<size_t>(n);
    // A file shorter than its header promises yields fewer slots, which the callers' size checks
    // then report, and nothing is read past the end.
    if (at + header.RecordLength > file.size()) break;
    slots.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + header.RecordLength));
  }
  return slots;
}

TEST_F(EngineEventsInSql, CipherEventsEncipherTheSlotsOfNewTables) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  TNORVEXEngineInstance& e = EngineInstance();
  // The test cipher: the state is the key's first 8 bytes, each block is XORed with it.
  e.SetOnCryptoInit([](TNORVEXBaseObject*, const void* key, int32_t, void*& state, int32_t& stateSize) {
    state = AllocMem(8);
    std::memcpy(state, key, 8);
    stateSize = 8;
  });
  // XOR undoes itself, so one handler serves for both directions.
  const auto xorBlock = [](TNORVEXBaseObject*, void* state, void* block) {
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] ^= static_cast<uint8_t*>(state)[i];
  };
  e.SetOnEncryptBlock(xorBlock);
  e.SetOnDecryptBlock(xorBlock);
  // The state is the handlers' own: the engine's reset must not touch it.
  int resets = 0;
  e.SetOnCryptoReset([&](TNORVEXBaseObject*, void*) { ++resets; });
  Db.Open();
  Session().AddPassword("pw");
  const std::string columns = " (Name VARCHAR(21), Qty INTEGER";
  // The tables get the same rows under different encryption, so the slots of "plain" are the clear
  // text from which the others are predicted.
  const auto fill = [&](const std::string& table, const std::string& create) {
    Run("CREATE TABLE " + table + columns + create + ")");
    Run("INSERT INTO " + table + " VALUES ('bolt', 1)");
    // The name has 21 characters and fills the column completely.
    Run("INSERT INTO " + table + " VALUES ('washer with long name', 2)");
  };
  fill("plain", "");
  fill("xored", " ENCRYPTED WITH 'pw'");
  EXPECT_EQ(Run("SELECT Name FROM xored WHERE Qty = 2"), (std::vector<std::string>{"washer with long name"}));
  // While the engine is active the cipher cannot change: the table goes on with the test cipher.
  EXPECT_THROW(e.SetOnEncryptBlock(nullptr), EDatabaseError);
  EXPECT_THROW(e.SetOnCryptoInit(nullptr), EDatabaseError);
  // These third rows are written after the refused changes. The slot comparison at the end shows
  // whether they still went through the test cipher.
  Run("INSERT INTO plain VALUES ('nut', 3)");
  Run("INSERT INTO xored VALUES ('nut', 3)");

  // Cleared while the engine is inactive: the engine's own Blowfish-CBC for the next table.
  Db.Close();
  // The handlers can be replaced once the engine is inactive, so this has to come after closing
  // the database and before the four calls below.
  e.SetActive(false);
  e.SetOnCryptoInit(nullptr);
  e.SetOnEncryptBlock(nullptr);
  e.SetOnDecryptBlock(nullptr);
  e.SetOnCryptoReset(nullptr);
  // The count is kept before "fish" is written; if it grew later, the cleared reset handler would
  // still have been called.
  const int resetsByHandler = resets;
  Db.Open();
  Session().AddPassword("pw");
  fill("fish", " ENCRYPTED WITH 'pw'");
  Run("INSERT INTO fish VALUES ('nut', 3)");
  EXPECT_EQ(Run("SELECT Name FROM fish WHERE Qty = 3"), (std::vector<std::string>{"nut"}));
  Db.Close();
  EXPECT_GT(resetsByHandler, 0);
  EXPECT_EQ(resets, resetsByHandler);

  // The key handed to the cipher is the MD5 digest of the password, so its first 8 bytes are the
  // state of the test cipher.
  const TMD5Digest key = MD5String("pw");
  const std::vector<TBytes> plain = Slots(FileBytes("plain.dat"));
  const std::vector<TBytes> xored = Slots(FileBytes("xored.dat"));
  const std::vector<TBytes> fish = Slots(FileBytes("fish.dat"));
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(xored.size(), 3u);
  ASSERT_EQ(fish.size(), 3u);
  // A record of 45 bytes, for example, would have 40 enciphered and 5 left as they are.
  const size_t whole = plain[0].size() / 8 * 8;  // a tail shorter than a block stays plain
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    TBytes expected = plain[n];
    // The key bytes repeat for each block with nothing carried over from the block before, so the
    // engine adds no chaining around the block handlers.
    for (size_t i = 0; i < whole; ++i) expected[i] ^= key.v[i % 8];
    EXPECT_EQ(xored[n], expected);
    // The reference runs anew over each slot, so the chain starts again with each record and a
    // record can be deciphered without its neighbours.
    expected = ReferenceCBC(key, plain[n].data(), whole);
    expected.insert(expected.end(), plain[n].begin() + static_cast<std::ptrdiff_t>(whole), plain[n].end());
    EXPECT_EQ(fish[n], expected);
  }
}

// Whether stock zlib inflates exactly the data from some place in the file.
bool HoldsZlibStreamOf(const TBytes& file, const std::string& data) {
  for (size_t at = 0; at + 2 < file.size(); ++at) {
    // A zlib stream with the usual 32K window starts with 0x78. The byte may also occur by chance,
    // in which case uncompress fails and the scan goes on.
    if (file[at] != 0x78) continue;
    std::string inflated(data.size(), '\0');
    uLongf size = static_cast<uLongf>(data.size());
    // The output buffer has exactly the expected size, so a longer stream fails here; the size
    // check after it rejects a shorter one. Bytes after the end of the stream do no harm.
    if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size, file.data() + at,
                   static_cast<uLong>(file.size() - at)) == Z_OK &&
        size == data.size() && inflated == data)
      return true;
  }
  return false;
}

bool Holds(const TBytes& file, const std::string& text) {
  return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

TEST_F(EngineEventsInSql, CompressionEventsCarryTheBlobsOfATable) {
  TNORVEXEngineInstance& e = EngineInstance();
  int compressed = 0;
  // A test format: "H" and the bytes unchanged.
  e.SetOnCompress([&](TNORVEXBaseObject*, const void* in, int32_t inBytes, uint8_t level, void*& out,
                      int32_t& outBytes) {
    // The level comes from COMPRESS 6 in the column's definition.
    EXPECT_EQ(level, 6);
    ++compressed;
    // The output buffer comes from AllocMem, as the cipher state does, and has one byte more than
    // the input for the marker.
    out = AllocMem(inBytes + 1);
    static_cast<char*>(out)[0] = 'H';
    std::memcpy(static_cast<char*>(out) + 1, in, static_cast<size_t>(inBytes));
    outBytes = inBytes + 1;
  });
  e.SetOnDecompress([](TNORVEXBaseObject*, const void* in, int32_t inBytes, void*& out, int32_t& outBytes) {
    // The marker shows that the handler gets back exactly what the compress handler wrote, which
    // is also why one byte is taken off the size.
    EXPECT_EQ(static_cast<const char*>(in)[0], 'H');
    out = AllocMem(inBytes - 1);
    std::memcpy(out, static_cast<const char*>(in) + 1, static_cast<size_t>(inBytes - 1));
    outBytes = inBytes - 1;
  });
  Run("CREATE TABLE docs (ID INTEGER, Body BLOB COMPRESS 6, PRIMARY KEY (ID))");
  std::string first;
  std::string second;
  for (int i = 0; i < 150; ++i) {
    first += "first line " + std::to_string(i) + "\n";
    second += "second line " + std::to_string(i) + "\n";
  }
  TNORVEXTable table(nullptr);
  table.SetDatabaseName("Shop");
  table.SetTableName("docs");
  table.Open();
  const auto add = [&](int32_t id, const std::string& body) {
    table.Append();
    table.FieldByName("ID")->SetAsInteger(id);
    table.FieldByName("Body")->SetAsString(body);
    table.Post();
  };
  const auto body = [&](int32_t id) {
    // Scans from the first row and reads Body for the matching ID alone, so passing over a row
    // does not decompress its BLOB.
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName("ID")->AsInteger() == id) return table.FieldByName("Body")->AsString();
    return std::string("missing");
  };
  add(1, first);
  EXPECT_EQ(compressed, 1);
  // Closing and reopening makes the body come back through the decompress handler and not from the
  // row just posted.
  table.Close();
  table.Open();
  EXPECT_EQ(body(1), first);

  // Cleared: the next BLOB is a zlib stream, which the engine inflates again by itself.
  e.SetOnCompress(nullptr);
  e.SetOnDecompress(nullptr);
  add(2, second);
  // A raising handler fails the post with 15001.
  e.SetOnCompress([](TNORVEXBaseObject*, const void*, int32_t, uint8_t, void*&, int32_t&) {
    throw std::runtime_error("no space");
  });
  try {
    add(3, second);
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& error) {
    EXPECT_EQ(error.FErrorCode, NORVEX_COMPRESS);
  }
  // The failed post leaves the new row pending. Cancel drops it, so the table can be closed and
  // the count at the end is 2.
  table.Cancel();
  e.SetOnCompress(nullptr);
  table.Close();
  Db.Close();
  const TBytes file = FileBytes("docs.blb");
  // The body of row 1 lies readable behind its marker, while that of row 2 must not be found as
  // plain text.
  EXPECT_TRUE(Holds(file, "H" + first.substr(0, 300)));
  EXPECT_FALSE(Holds(file, second.substr(0, 300)));
  EXPECT_TRUE(HoldsZlibStreamOf(file, second));
  table.Open();
  // Row 2 is read with no handlers set. The body of row 1 is not asked for, as its "H" format is
  // known to the cleared handler alone.
  EXPECT_EQ(body(2), second);
  EXPECT_EQ(table.RecordCount(), 2);
  table.Close();
}

}  // namespace
}  // namespace norvex
