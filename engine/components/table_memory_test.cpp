// Tables of the in-memory database: made while designed and gone when closed, and the exclusive tables the
// programs make on first use and empty.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::MessageOf;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an engine error: " << e.what();
  }
  return 0;
}

class TableMemoryTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  std::unique_ptr<TNORVEXTable> MemoryTable(const std::string& name, const std::string& sessionName = {}) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    table->SetDatabaseName("Memory");
    table->SetTableName(name);
    return table;
  }

  // A table component seen at run time: does the in-memory table exist?
  bool Exists(const std::string& name) { return MemoryTable(name)->Exists(); }

  static void DefineUsers(TNORVEXTable& table) {
    table.FieldDefs().Add("User", ftString, 20);
    table.FieldDefs().Add("Description", ftString, 50);
    table.FieldDefs().Add("Administrator", ftBoolean);
    table.FieldDefs().Add("Max Connections", ftInteger);
  }
};

TEST_F(TableMemoryTest, ADesignedTableIsMadeOnOpeningAndGoesOnClosing) {
  auto designed = MemoryTable("Users");
  designed->SetDesigning(true);
  EXPECT_EQ(MessageOf([&] { designed->Open(); }),
            "You must define at least one field before you can open an in-memory table at design-time");
  EXPECT_FALSE(designed->Active());
  EXPECT_FALSE(Exists("Users"));

  DefineUsers(*designed);
  designed->Open();
  EXPECT_TRUE(Exists("Users"));
  EXPECT_EQ(designed->FieldCount(), 4);
  EXPECT_EQ(designed->FieldByName("Max Connections")->DataType(), ftInteger);
  designed->Append();
  designed->FieldByName("User")->SetAsString("admin");
  designed->Post();
  EXPECT_EQ(designed->RecordCount(), 1);
  // Made as the programs make their tables: locale 0, version 1.0, 4096-byte index pages, 512-byte blocks.
  EXPECT_EQ(designed->LocaleID(), 0u);
  EXPECT_EQ(designed->UserMajorVersion(), 1);
  EXPECT_EQ(designed->UserMinorVersion(), 0);
  EXPECT_EQ(designed->IndexPageSize(), 4096);
  EXPECT_EQ(designed->BlobBlockSize(), 512);

  designed->Close();
  EXPECT_FALSE(Exists("Users"));
}

TEST_F(TableMemoryTest, AnExistingDesignedTableIsOpenedAsItIs) {
  auto maker = MemoryTable("Users");
  DefineUsers(*maker);
  maker->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  maker->Open();
  maker->Append();
  maker->FieldByName("User")->SetAsString("kept");
  maker->Post();
  maker->Close();

  // Other definitions do not replace the table: it opens with its rows, and closing deletes it.
  auto designed = MemoryTable("Users");
  designed->SetDesigning(true);
  designed->FieldDefs().Add("Other", ftInteger);
  designed->Open();
  EXPECT_EQ(designed->RecordCount(), 1);
  EXPECT_EQ(designed->FieldByName("User")->AsString(), "kept");
  designed->Close();
  EXPECT_FALSE(Exists("Users"));
}

TEST_F(TableMemoryTest, ATableThatCannotBeMadeFailsToOpenAsAMissingTable) {
  // Two fields of one name: the creation's error is not reported, the open's is.
  auto designed = MemoryTable("Broken");
  designed->SetDesigning(true);
  designed->FieldDefs().Add("Twice", ftInteger);
  designed->FieldDefs().Add("Twice", ftInteger);
  auto missing = MemoryTable("Missing");
  const uint16_t notFound = CodeOf([&] { missing->Open(); });
  EXPECT_NE(notFound, 0);
  EXPECT_EQ(CodeOf([&] { designed->Open(); }), notFound);
  EXPECT_FALSE(designed->Active());
  EXPECT_FALSE(Exists("Broken"));
}

TEST_F(TableMemoryTest, OnlyADesignedTableOfTheMemoryDatabaseIsMadeAndDeleted) {
  // At run time a missing in-memory table is not made.
  auto running = MemoryTable("Users");
  DefineUsers(*running);
  EXPECT_NE(CodeOf([&] { running->Open(); }), 0);
  EXPECT_FALSE(Exists("Users"));

  // At run time closing keeps it.
  running->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  running->Open();
  running->Close();
  EXPECT_TRUE(Exists("Users"));

  // A designed table on disk is neither made nor deleted.
  CreateTable("items");
  auto onDisk = NewTable("items");
  onDisk->SetDesigning(true);
  onDisk->Open();
  onDisk->Close();
  EXPECT_TRUE(onDisk->Exists());
  auto missing = NewTable("nothing");
  missing->SetDesigning(true);
  missing->FieldDefs().Add("A", ftInteger);
  EXPECT_NE(CodeOf([&] { missing->Open(); }), 0);
  EXPECT_FALSE(missing->Exists());
}

TEST_F(TableMemoryTest, ExclusiveTablesAreMadeOnFirstUseAndEmptied) {
  // The programs' way: made when missing, opened exclusive, emptied and refilled.
  auto use = [&](TNORVEXTable& table, const std::vector<std::string>& users) {
    if (!table.Exists()) {
      DefineUsers(table);
      table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
    }
    table.SetExclusive(true);
    if (!table.Active()) table.Open();
    table.EmptyTable();
    for (const std::string& user : users) {
      table.Append();
      table.FieldByName("User")->SetAsString(user);
      table.Post();
    }
  };
  auto users = MemoryTable("Users");
  use(*users, {"admin", "guest"});
  EXPECT_EQ(users->RecordCount(), 2);

  // Held exclusively: another session's component cannot open it.
  TNORVEXSession other(nullptr);
  other.SetSessionName("Other");
  auto intruder = MemoryTable("Users", "Other");
  EXPECT_EQ(CodeOf([&] { intruder->Open(); }), NORVEX_OSEACCES);

  // The second use finds the table and empties it.
  users->Close();
  auto again = MemoryTable("Users");
  use(*again, {"clerk"});
  EXPECT_EQ(again->RecordCount(), 1);
  again->First();
  EXPECT_EQ(again->FieldByName("User")->AsString(), "clerk");
}

}  // namespace
}  // namespace norvex
