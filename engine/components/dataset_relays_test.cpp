/*
 * Checks that engine callbacks arrive at the right data set event with the right sender, number
 * and converted text. The first cases call the relays directly; the last one registers them with a
 * cursor and runs a real repair and optimization. Handlers installed by Listen append to one
 * shared list, which is then compared or searched. Data loss is left out of that list and tested
 * with its own handler, because it also hands answers back.
 */
#include "engine/components/dataset_relays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"

namespace norvex {
namespace {

using test::TDataSetFixture;

// What one relay passed on: the event's name, the sender, the text and the number.
struct TRelayed {
  std::string Event;
  // Held as the base class, the type in which handlers receive their sender.
  TNORVEXBaseObject* Sender;
  std::string Text;
  // The percentage, or -1 for log events, which carry none.
  int Number;
  // Memberwise comparison, so one check covers name, sender, text and number together.
  bool operator==(const TRelayed&) const = default;
};

class DataSetRelays : public ::testing::Test, public TDataSetFixture {
 protected:
  // Every event of the table records what reached it.
  void Listen(TNORVEXTable& table) {
    // Each outer lambda makes a handler that remembers its event name. A relay wired to the wrong
    // event therefore shows up as a wrong name in the list.
    auto stepped = [this](const char* name) {
      return [this, name](TNORVEXBaseObject* sender, const std::string& step, uint16_t percent) {
        Seen.push_back({name, sender, step, percent});
      };
    };
    auto log = [this](const char* name) {
      return [this, name](TNORVEXBaseObject* sender, const std::string& message) {
        Seen.push_back({name, sender, message, -1});
      };
    };
    auto progress = [this](const char* name) {
      return [this, name](TNORVEXBaseObject* sender, uint16_t percent) { Seen.push_back({name, sender, "", percent}); };
    };
    table.OnVerifyProgress = stepped("Verify");
    table.OnRepairProgress = stepped("Repair");
    table.OnUpgradeProgress = stepped("Upgrade");
    table.OnVerifyLog = log("VerifyLog");
    table.OnRepairLog = log("RepairLog");
    table.OnUpgradeLog = log("UpgradeLog");
    table.OnIndexProgress = progress("Index");
    table.OnCopyProgress = progress("Copy");
    table.OnOptimizeProgress = progress("Optimize");
    table.OnAlterProgress = progress("Alter");
    table.OnImportProgress = progress("Import");
    table.OnExportProgress = progress("Export");
    table.OnLoadFromStreamProgress = progress("Load");
    table.OnSaveToStreamProgress = progress("Save");
  }

  // Filled in the order of the calls, which the first case relies on.
  std::vector<TRelayed> Seen;
};

TEST_F(DataSetRelays, EachRelayReachesItsOwnEventWithUtf8Text) {
  auto table = NewTable("items");
  Listen(*table);
  // Converted to the data set type before it becomes a void pointer, because the relays cast back
  // to exactly that type.
  TNORVEXDataSet* self = table.get();
  void* client = self;
  const std::string ansi = "Caf\xE9 \x80";  // Windows-1252: e acute, euro sign
  // The same text in UTF-8: byte E9 becomes the two bytes C3 A9, and byte 80 becomes the three
  // bytes E2 82 AC.
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC";

  // Each call uses its own number, so a mix-up between two relays of the same kind cannot pass
  // unnoticed.
  EXPECT_TRUE(TNORVEXDataSetRelays::VerifyProgress(client, ansi, 10));
  EXPECT_TRUE(TNORVEXDataSetRelays::RepairProgress(client, "r", 20));
  EXPECT_TRUE(TNORVEXDataSetRelays::UpgradeProgress(client, "u", 30));
  EXPECT_TRUE(TNORVEXDataSetRelays::VerifyLog(client, ansi));
  EXPECT_TRUE(TNORVEXDataSetRelays::RepairLog(client, "rl"));
  EXPECT_TRUE(TNORVEXDataSetRelays::UpgradeLog(client, "ul"));
  EXPECT_TRUE(TNORVEXDataSetRelays::IndexProgress(client, 1));
  EXPECT_TRUE(TNORVEXDataSetRelays::CopyProgress(client, 2));
  EXPECT_TRUE(TNORVEXDataSetRelays::OptimizeProgress(client, 3));
  EXPECT_TRUE(TNORVEXDataSetRelays::AlterProgress(client, 4));
  EXPECT_TRUE(TNORVEXDataSetRelays::ImportProgress(client, 5));
  EXPECT_TRUE(TNORVEXDataSetRelays::ExportProgress(client, 6));
  EXPECT_TRUE(TNORVEXDataSetRelays::LoadFromStreamProgress(client, 7));
  EXPECT_TRUE(TNORVEXDataSetRelays::SaveToStreamProgress(client, 8));

  TNORVEXBaseObject* sender = self;
  const std::vector<TRelayed> expected = {
      {"Verify", sender, utf8, 10},  {"Repair", sender, "r", 20},    {"Upgrade", sender, "u", 30},
      {"VerifyLog", sender, utf8, -1}, {"RepairLog", sender, "rl", -1}, {"UpgradeLog", sender, "ul", -1},
      {"Index", sender, "", 1},      {"Copy", sender, "", 2},        {"Optimize", sender, "", 3},
      {"Alter", sender, "", 4},      {"Import", sender, "", 5},      {"Export", sender, "", 6},
      {"Load", sender, "", 7},       {"Save", sender, "", 8},
  };
  // Stops the case on a wrong count, since the loop below would otherwise index past the end of a
  // shorter list.
  ASSERT_EQ(Seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].Event);
    EXPECT_EQ(Seen[i], expected[i]);
  }
}

TEST_F(DataSetRelays, UnassignedEventsStillAnswerTrue) {
  auto table = NewTable("items");
  TNORVEXDataSet* self = table.get();
  // Set to opposite values, so a relay that wrote either flag without a handler would be caught.
  bool continueWork = true;
  bool stopAsking = false;
  EXPECT_TRUE(TNORVEXDataSetRelays::VerifyProgress(self, "s", 1));
  EXPECT_TRUE(TNORVEXDataSetRelays::RepairLog(self, "l"));
  EXPECT_TRUE(TNORVEXDataSetRelays::AlterProgress(self, 1));
  EXPECT_TRUE(TNORVEXDataSetRelays::DataLost(self, dlKeyViolation, "ByQty", continueWork, stopAsking));
  EXPECT_TRUE(continueWork);
  EXPECT_FALSE(stopAsking);
}

TEST_F(DataSetRelays, DataLostHandsTheAnswersBack) {
  auto table = NewTable("items");
  TNORVEXDataSet* self = table.get();
  // Starts with a cause other than the one sent, so the later check proves that the handler ran.
  TDataLossCause cause = dlUnknown;
  std::string context;
  table->OnDataLost = [&](TNORVEXBaseObject* sender, TDataLossCause c, const std::string& info, bool& continueWork,
                          bool& stopAsking) {
    EXPECT_EQ(sender, static_cast<TNORVEXBaseObject*>(self));
    cause = c;
    context = info;
    // Both answers are the reverse of what the caller passes in, which shows that they travel back
    // by reference.
    continueWork = false;
    stopAsking = true;
  };
  bool continueWork = true;
  bool stopAsking = false;
  // Byte EA must reach the handler as the UTF-8 pair C3 AA.
  EXPECT_TRUE(TNORVEXDataSetRelays::DataLost(self, dlFieldConversion, "Pr\xEAt", continueWork, stopAsking));
  EXPECT_EQ(cause, dlFieldConversion);
  EXPECT_EQ(context, "Pr\xC3\xAAt");
  EXPECT_FALSE(continueWork);
  EXPECT_TRUE(stopAsking);
}

// A cursor's own maintenance reports through the cursor forms of the relays.
TEST_F(DataSetRelays, CursorFormsCarryACursorsReports) {
  CreateTable("items");
  auto table = NewTable("items");
  table->Open();
  // Gives the repair and the optimization some rows to work through.
  for (int i = 1; i <= 3; ++i) {
    table->Append();
    table->FieldByName("Qty")->SetAsInteger(i);
    table->Post();
  }
  // The table has to be closed before the cursor below can have it exclusively.
  table->Close();
  // Attached only now, so the list holds nothing from the appends.
  Listen(*table);
  TNORVEXDatabase* db = Session().OpenDatabase(Dir.Path());
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*db->Handle());
  cursor->SetTableName("items");
  cursor->SetExclusive(true);
  TNORVEXDataSet* self = table.get();
  // The template drops the relay's boolean answer, since the cursor expects a callback without a
  // result.
  cursor->SetSteppedProgressCallback(self, &TNORVEXDataSetRelays::CursorRelay<&TNORVEXDataSetRelays::VerifyProgress>);
  cursor->SetLogCallback(self, &TNORVEXDataSetRelays::CursorRelay<&TNORVEXDataSetRelays::VerifyLog>);
  std::string indexName;
  try {
    cursor->RepairTable(true, false, true, true, false, false);
    // Closing the table (the verification did) drops a cursor's callbacks.
    cursor->SetProgressCallback(self, &TNORVEXDataSetRelays::CursorRelay<&TNORVEXDataSetRelays::OptimizeProgress>);
    cursor->OptimizeTable(indexName, true, true);
  } catch (...) {
    // The cursor belongs to this case and is not freed by a destructor, so the failure path
    // releases it by hand, and before its database, as the normal path does.
    cursor->Free();
    Session().CloseDatabase(db);
    throw;
  }
  cursor->Free();
  Session().CloseDatabase(db);

  // How often a step reports depends on the engine, so only the presence of each kind is checked,
  // along with the sender of each entry.
  bool verify = false, verifyLog = false, optimize = false;
  for (const TRelayed& r : Seen) {
    EXPECT_EQ(r.Sender, static_cast<TNORVEXBaseObject*>(self));
    verify |= r.Event == "Verify";
    verifyLog |= r.Event == "VerifyLog";
    optimize |= r.Event == "Optimize";
  }
  EXPECT_TRUE(verify);
  EXPECT_TRUE(verifyLog);
  EXPECT_TRUE(optimize);
}

}  // namespace
}  // namespace norvex
