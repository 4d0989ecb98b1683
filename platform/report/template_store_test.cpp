// The template store over a real "ReportItem" table of a local session.

#include <gtest/gtest.h>

#include <string>

#include "engine/components/dataset_test_support.h"
#include "platform/report/pipeline.h"
#include "platform/report/report_errors.h"
#include "platform/report/report_fixtures_test_support.h"
#include "platform/report/template_store.h"

namespace norvex {
namespace {

using test::MakeField;
using V = TReportVariant;

// The tests never set "Number"; the autoincrement subtype fills it, which is why the expected rows
// start with 1 and 2. The field numbers given to MakeField are the ones the index keys below refer
// to.
TNORVEXTableStructure ReportItemStructure() {
  TNORVEXTableStructure s;
  s.Description = "Report items";
  s.IndexPageSize = 2048;
  s.BlobBlockSize = 1024;
  s.Fields = {MakeField(1, "Number", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC),
              MakeField(2, "Folder Number", NORVEX_INTEGER),
              MakeField(3, "Name", NORVEX_STRING, 60),
              MakeField(4, "Size", NORVEX_INTEGER),
              MakeField(5, "Item Type", NORVEX_INTEGER),
              MakeField(6, "Deleted", NORVEX_FLOAT),
              MakeField(7, "Template", NORVEX_BLOB),
              MakeField(8, "Favorite", NORVEX_BOOLEAN),
              MakeField(9, "Author", NORVEX_STRING, 30),
              MakeField(10, "Version", NORVEX_STRING, 10),
              MakeField(11, "Category", NORVEX_STRING, 30),
              MakeField(12, "Description", NORVEX_STRING, 250),
              MakeField(13, "Password", NORVEX_STRING, 15),
              MakeField(14, "Date Modified", NORVEX_TIMESTAMP),
              MakeField(15, "Date Created", NORVEX_TIMESTAMP),
              MakeField(16, "Factory Report", NORVEX_INTEGER)};
  // Index slots are filled from 1, and KeyFields holds field numbers: 1 is "Number", 3 is "Name".
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "BY NUMBER";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyUnique = true;
  // This index is not marked unique: the same name may stand in several folders, as "Sales" does
  // in folders 5 and 6 below.
  s.Indexes[2].IndexName = "BY NAME";
  s.Indexes[2].KeyFields[0] = 3;
  s.Indexes[2].KeyFieldCount = 1;
  return s;
}

class ReportItemStore : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateTable("ReportItem", ReportItemStructure());
    Table = NewTable("ReportItem");
    // Rows() depends on this order to list the rows by number.
    Table->SetIndexName("BY NUMBER");
    Pipeline = std::make_unique<TDBPipeline>("plReportItems", *Table);
    Pipeline->Open();
    Store.SetPipeline(Pipeline.get());
    // As the report library does: the row of this folder, item type and name, the name ignoring case.
    Store.OnLocateRecord = [this](const std::string& name) {
      // A match becomes the table's current row, and SaveToDatabase then edits exactly that row.
      // Folder and ItemType are read at each call, so a test that changes them redirects the next
      // save.
      return Table->Locate("Folder Number;Item Type;Name",
                           Variant::FromArray({Variant(Folder), Variant(ItemType), Variant(name)}),
                           OptionBit(loCaseInsensitive));
    };
    // Runs after the name and the blob are set and before the post, so these fields land in the
    // same row in one write. StreamSize() already holds the size of the blob just written.
    Store.OnSaveEnd = [this] {
      Pipeline->SetFieldValue("Item Type", V(int64_t{ItemType}));
      Pipeline->SetFieldValue("Folder Number", V(int64_t{Folder}));
      Pipeline->SetFieldValue("Size", V(Store.StreamSize()));
      Pipeline->SetFieldValue("Description", V(Description));
    };
  }
  void TearDown() override {
    // The pipeline was built on *Table, so it has to go before the table does.
    Pipeline.reset();
    Table.reset();
  }

  // A template owns its root through a unique_ptr and cannot be copied, so the root is cloned and
  // the caller's template stays as it was.
  void Save(const std::string& name, const TReportTemplate& t) {
    Store.Template() = TReportTemplate(t.Root().ClassName);
    Store.Template().SetRoot(t.Root().Clone());
    Store.SaveToDatabase(name);
  }

  // Every row as "number:folder:type:name:size:description", in number order.
  std::string Rows() {
    // Walks the table to its end and leaves the cursor there, so callers move to a row again
    // before they read a blob.
    std::string out;
    for (Table->First(); !Table->Eof(); Table->Next()) {
      out += Table->FieldByName("Number")->AsString() + ":" + Table->FieldByName("Folder Number")->AsString() + ":" +
             Table->FieldByName("Item Type")->AsString() + ":" + Table->FieldByName("Name")->AsString() + ":" +
             Table->FieldByName("Size")->AsString() + ":" + Table->FieldByName("Description")->AsString() + ";";
    }
    return out;
  }

  std::unique_ptr<TNORVEXTable> Table;
  std::unique_ptr<TDBPipeline> Pipeline;
  TTemplateStore Store;
  int Folder = 5;
  int ItemType = 1;
  std::string Description = "first";
};

TEST_F(ReportItemStore, SavesAppendOrOverwriteAsTheLocateHandlerDecides) {
  const TReportTemplate report = testing::ReportFixture();
  const std::string stored = report.SaveToStored();
  const std::string size = std::to_string(stored.size());
  Save("Sales", report);
  Folder = 6;
  Save("Sales", report);  // another folder: not found, appended
  EXPECT_EQ(Rows(), "1:5:1:Sales:" + size + ":first;2:6:1:Sales:" + size + ":first;");

  // Found in another letter case: that row is overwritten with the name as saved now.
  Folder = 5;
  // The next save writes folder 5, so it matches row 1 and not row 2, although both names are
  // equal when case is ignored. Row 1 keeps its number, and its type stays 1 because the handler
  // writes ItemType, whatever the template's class.
  Description = "second";
  const TReportTemplate code = testing::CodeModuleFixture();
  Save("SALES", code);
  const std::string codeSize = std::to_string(code.SaveToStored().size());
  EXPECT_EQ(Rows(), "1:5:1:SALES:" + codeSize + ":second;2:6:1:Sales:" + size + ":first;");
  Table->First();
  EXPECT_EQ(Pipeline->GetBlob("Template"), code.SaveToStored());

  // Loading at a row reads its template and fires the load-end event there.
  Table->Last();
  std::string seen;
  Store.OnLoadEnd = [&] {
    V folder, name;
    Pipeline->GetFieldValue("Folder Number", folder);
    Pipeline->GetFieldValue("Name", name);
    seen = folder.ToText() + ":" + name.AsString();
  };
  Store.LoadFromDatabase();
  EXPECT_EQ(seen, "6:Sales");
  EXPECT_EQ(Store.CurrentName(), "Sales");
  // The store held the code module until the load, so equality with the report's bytes shows that
  // row 2 kept its own template and that loading replaced the one in memory.
  EXPECT_EQ(Store.Template().SaveToStored(), stored);
}

TEST_F(ReportItemStore, AFailingSaveEndHandlerLeavesTheTableUnchanged) {
  Save("Sales", testing::ReportFixture());
  const std::string before = Rows();
  Table->First();
  const std::string templateBefore = Pipeline->GetBlob("Template");
  // Changes a field before it throws, so the row being edited already differs from the stored one
  // when SaveToDatabase cancels it.
  Store.OnSaveEnd = [this] {
    Pipeline->SetFieldValue("Description", V("half"));
    throw EReportError("no server time");
  };
  // The first name matches the saved row when case is ignored and takes the edit path; the second
  // matches nothing and takes the append path. Both must be undone.
  for (const char* name : {"sales", "New One"}) {
    SCOPED_TRACE(name);
    Store.Template() = testing::DataModuleFixture();
    EXPECT_THROW(Store.SaveToDatabase(name), EReportError);
    // Browse state shows that the cancel ended the edit or the append; a row left open would
    // disturb the walk in Rows().
    EXPECT_EQ(Table->State(), dsBrowse);
    EXPECT_EQ(Rows(), before);
    Table->First();
    EXPECT_EQ(Pipeline->GetBlob("Template"), templateBefore);
  }
  // A reopened table shows the same: nothing reached the file.
  Table->Close();
  Table->Open();
  EXPECT_EQ(Rows(), before);
}

}  // namespace
}  // namespace norvex
