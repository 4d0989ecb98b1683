/*
 * Checks password objects against digests enciphered by a reference Blowfish, then the session's
 * password list and stack, and finally the opening of an encrypted table on disk. PasswordTest
 * supplies an engine and a session; TablePasswordTest adds a temporary directory, a data password
 * and a scripted callback. CreateTable writes staff.dat and then empties the session, so whether
 * OpenTable succeeds depends on the passwords and the callback that a test sets up afterwards.
 */
#include "engine/storage/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_password.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;

class PasswordTest : public test::OpenSSLBlowfishTest {
 protected:
  // What a table stores for the password by OpenSSL: MD5(password) enciphered with Blowfish-CBC keyed by
  // MD5(password), zero initial block.
  static TMD5Digest OpenSSLStoredDigest(const std::string& password) {
    const TMD5Digest key = MD5String(password);
    // The digest serves as both key and plaintext; its 16 bytes are exactly two Blowfish blocks.
    const std::vector<uint8_t> out = ReferenceCBC(key, key.v, 16);
    TMD5Digest stored{};
    // Copies only when the output has the 16 bytes that stored.v can hold; any other length leaves
    // the digest zeroed.
    if (out.size() == 16) std::copy(out.begin(), out.end(), stored.v);
    return stored;
  }

  // Declared before Session, which takes its address; members are destroyed in reverse order, so
  // the session goes while its engine still exists.
  TNORVEXEngineManager Engine;
  TNORVEXSessionManager Session{&Engine};
};

TEST_F(PasswordTest, StoredDigestIsTheDigestEncipheredWithItself) {
  // The space after \xE9 ends the hex escape; a hex digit in its place would be read as part of
  // it.
  for (const std::string text : {"Secret", "a", "a much longer password with spaces and \xE9 in it"}) {
    SCOPED_TRACE(text);
    Session.AddPassword(text);
    const TNORVEXPassword* p = Session.GetDataPassword(text);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MD5DigestCompare(p->Digest(), MD5String(text)));
    EXPECT_TRUE(MD5DigestCompare(p->StoredDigest(), OpenSSLStoredDigest(text)));
    EXPECT_TRUE(p->CompareDigest(OpenSSLStoredDigest(text)));
    EXPECT_EQ(p->DataSize(), NORVEX_CIPHER_STATE_SIZE);
  }
}

TEST_F(PasswordTest, ADigestBelongsToItsPasswordOnly) {
  for (const char* text : {"secret", "Secret", "Other"}) Session.AddPassword(text);
  ASSERT_EQ(Session.PasswordCount(), 3);  // letter case makes two passwords
  const TMD5Digest stored = OpenSSLStoredDigest("Secret");
  const TNORVEXPassword* found = Session.CheckForDigest(stored);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Password(), "Secret");
  // The two spellings have different MD5 digests and so different keys: deciphering with the state
  // of "secret" does not give the digest of "secret".
  EXPECT_FALSE(Session.GetDataPassword("secret")->CompareDigest(stored));
  EXPECT_EQ(Session.CheckForDigest(OpenSSLStoredDigest("nobody")), nullptr);
  EXPECT_TRUE(Session.CheckForPassword("secret"));
  EXPECT_FALSE(Session.CheckForPassword("SECRET"));
}

TEST_F(PasswordTest, ListAndStack) {
  Session.AddPassword("one");
  Session.AddPassword("one");
  Session.AddPassword("");
  // Three calls leave one entry: the repeated text and the empty one add nothing.
  EXPECT_EQ(Session.PasswordCount(), 1);

  TNORVEXPassword* one = Session.GetDataPassword("one");
  // Kept so that the checks below can tell a password brought back from the stack from one keyed
  // anew.
  void* state = one->Data();
  Session.DeletePassword("ONE");  // no such password: nothing
  EXPECT_EQ(Session.PasswordCount(), 1);
  Session.DeletePassword("one");
  EXPECT_EQ(Session.PasswordCount(), 0);
  EXPECT_EQ(Session.StackCount(), 1);
  Session.AddPassword("one");  // back from the stack, keyed once
  EXPECT_EQ(Session.GetDataPassword("one"), one);
  EXPECT_EQ(one->Data(), state);
  EXPECT_EQ(Session.StackCount(), 0);

  Session.AddPassword("two");
  Session.AddPassword("three");
  // Deleting moves the three passwords to the stack (count 0, stack 3); it takes FreeAllPasswords
  // to empty the stack.
  Session.DeleteAllPasswords();
  EXPECT_EQ(Session.PasswordCount(), 0);
  EXPECT_EQ(Session.StackCount(), 3);
  Session.FreeAllPasswords();
  EXPECT_EQ(Session.StackCount(), 0);
}

TEST_F(PasswordTest, AFailedKeyingChangesNothing) {
  Session.AddPassword("kept");
  // Installed after "kept" has been keyed, so only the keying of "new" meets the throwing
  // callback.
  Engine.SetCryptoInitCallback(nullptr, [](void*, const void*, int32_t, void*&, int32_t&) {
    throw std::runtime_error("no cipher");
  });
  EXPECT_THROW(Session.AddPassword("new"), std::runtime_error);
  EXPECT_EQ(Session.PasswordCount(), 1);
  EXPECT_EQ(Session.StackCount(), 0);
}

TEST_F(PasswordTest, ACopySharesTheStateAndOutlivesTheOriginal) {
  Session.AddPassword("Secret");
  TNORVEXPassword copy(Session);
  copy.Copy(*Session.GetDataPassword("Secret"));
  EXPECT_EQ(copy.Data(), Session.GetDataPassword("Secret")->Data());
  EXPECT_EQ(copy.DataSize(), 0);
  EXPECT_EQ(copy.Password(), "Secret");
  // Both calls are needed: deleting alone leaves the password on the stack, still holding the
  // state that the copy shares.
  Session.DeleteAllPasswords();
  Session.FreeAllPasswords();  // the session lets its passwords go before its tables
  EXPECT_TRUE(copy.CompareDigest(OpenSSLStoredDigest("Secret")));
}

// ---- The Password callback ----

struct TAsker {
  TNORVEXSessionManager* Session = nullptr;
  std::vector<std::string> Supplies;  // what each call adds ("" adds nothing)
  bool Answer = true;
  int Calls = 0;
};

// Call number k adds Supplies[k] and returns Answer; once the supplies run out it adds nothing and
// returns false, so a caller that asks until it is refused comes to an end. With three supplies
// and Answer true, calls 1 to 3 return true and a fourth would return false.
bool Ask(void* data) {
  auto* asker = static_cast<TAsker*>(data);
  // Counted before the range test, so Calls also includes calls made after the supplies ran out.
  const size_t call = static_cast<size_t>(asker->Calls++);
  if (call < asker->Supplies.size()) asker->Session->AddPassword(asker->Supplies[call]);
  return asker->Answer && call < asker->Supplies.size();
}

class TablePasswordTest : public PasswordTest {
 protected:
  void SetUp() override {
    PasswordTest::SetUp();
    Engine.Initialize("norvex.lck");
    Asker.Session = &Session;
  }

  // Built afresh for each use, because CreateTable replaces the DataPassword object and an owner
  // kept from before would refer to the destroyed one.
  TNORVEXTablePasswordOwner Owner() { return {Session, *DataPassword, "Staff", "/data/hq"}; }

  // An encrypted table with one integer field, keyed with the password, created as the table manager does.
  void CreateTable(const std::string& password) {
    test::TTestTable table;
    table.Engine.Initialize("norvex.lck");
    TNORVEXDataFile file(Engine.FileServices(), &table);
    file.SetFileName(Dir / "staff.dat");
    file.CreateFile();
    Session.AddPassword(password);
    // The password has to be in the session by now, or this raises. It also fills DataPassword,
    // whose digest the next line uses as the key.
    const TMD5Digest digest = GetDigestForPassword(Owner(), password);
    table.SetKey(std::string(reinterpret_cast<const char*>(DataPassword->Digest().v), 16));
    // The header receives the enciphered digest, while SetKey got the plain one: the key itself is
    // not what the header stores.
    file.UpdateHeader(0, 1, 0, true, digest, "Staff", 4096, 512, 0);
    TNORVEXFieldDefinition field;
    field.FieldNum = 1;
    field.FieldName = "ID";
    field.DataType = NORVEX_INTEGER;
    field.DataSize = 4;
    field.Offset = 25;
    file.AddFields(1, &field);
    file.WriteHeader(true);
    file.WriteFields();
    file.CloseFile();
    // Empties the list and then the stack, so that no password left over from creation can open
    // the table.
    Session.DeleteAllPasswords();
    Session.FreeAllPasswords();
    DataPassword = std::make_unique<TNORVEXPassword>(Session);  // a table manager of its own opens it
  }

  // Opens the table with VerifyDigest as its digest check: the error code, 0 when it opened.
  uint16_t OpenTable(std::string* table = nullptr, std::string* database = nullptr) {
    test::TTestTable services;
    services.Engine.Initialize("norvex.lck");
    TNORVEXDataFile file(Engine.FileServices(), &services);
    file.SetFileName(Dir / "staff.dat");
    file.SetDigestVerifier([&](const TMD5Digest& digest) {
      // Verification comes before keying: when it raises, no key is set and the open fails; when
      // it returns, DataPassword holds the matching password, whose digest is the table's key.
      VerifyDigest(Owner(), digest);
      services.SetKey(std::string(reinterpret_cast<const char*>(DataPassword->Digest().v), 16));
    });
    uint16_t code = 0;
    try {
      file.OpenFile();
      EXPECT_EQ(file.GetFieldDefinitionByPos(1)->FieldName, "ID");  // deciphered with the right key
    } catch (const ENORVEXEngineError& e) {
      code = e.FErrorCode;
      if (table != nullptr) *table = e.FErrorTableName;
      if (database != nullptr) *database = e.FErrorDatabaseName;
    }
    // Reached after a successful open and after an engine error alike; an exception of another
    // type leaves the function before this.
    file.CloseFile();
    return code;
  }

  test::TTempDir Dir;
  std::unique_ptr<TNORVEXPassword> DataPassword = std::make_unique<TNORVEXPassword>(Session);
  TAsker Asker;
};

TEST_F(TablePasswordTest, TheStoredDigestIsOpenSSLs) {
  Session.AddPassword("Secret");
  const TMD5Digest digest = GetDigestForPassword(Owner(), "Secret");
  EXPECT_TRUE(MD5DigestCompare(digest, OpenSSLStoredDigest("Secret")));
  EXPECT_EQ(DataPassword->Password(), "Secret");
  EXPECT_EQ(DataPassword->Data(), Session.GetDataPassword("Secret")->Data());
}

TEST_F(TablePasswordTest, OnlyTheRightPasswordOpens) {
  CreateTable("Secret");
  // No password and nobody to ask.
  std::string table;
  std::string database;
  EXPECT_EQ(OpenTable(&table, &database), NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(table, "Staff");
  EXPECT_EQ(database, "/data/hq");

  // A wrong one, and a callback that gives up.
  Session.AddPassword("secret");
  // The callback adds its text and then answers false, so it is called once and the open fails
  // without a second look.
  Asker.Answer = false;
  Asker.Supplies = {"also wrong"};
  Session.SetPasswordCallback(&Asker, Ask);
  EXPECT_EQ(OpenTable(), NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Asker.Calls, 1);

  // A callback that answers "look again" without a fitting password, then adds the right one.
  Asker = {&Session, {"", "still wrong", "Secret"}, true, 0};
  EXPECT_EQ(OpenTable(), 0);
  EXPECT_EQ(Asker.Calls, 3);
  EXPECT_EQ(DataPassword->Password(), "Secret");

  // The right password in the session: nobody is asked.
  Asker.Calls = 0;
  EXPECT_EQ(OpenTable(), 0);
  EXPECT_EQ(Asker.Calls, 0);
}

TEST_F(TablePasswordTest, ANewTablesPasswordMustBeInTheSession) {
  // The session is empty and no callback is set yet, so there is nothing to find and nobody to
  // ask.
  EXPECT_EQ(ErrorOf([&] { GetDigestForPassword(Owner(), "Secret"); }), NORVEX_NOTSUFFTABLERIGHTS);
  Asker.Supplies = {"Secret"};
  Session.SetPasswordCallback(&Asker, Ask);
  const TMD5Digest digest = GetDigestForPassword(Owner(), "Secret");
  EXPECT_EQ(Asker.Calls, 1);
  EXPECT_TRUE(MD5DigestCompare(digest, TablePasswordDigest(Engine, "Secret")));
}

}  // namespace
}  // namespace norvex
