/*
 * Exercises the data-set pipeline, the in-memory pipeline and the template store that saves
 * through a pipeline, with rows held in memory throughout. The data-set tests build an item table,
 * fill it directly and compare what the pipeline gives with what the data set holds, so that text
 * conversion shows up as a difference between the two sides. In the store test one data set is
 * shared by the pipeline, the store and the handlers, and its steps build on each other: the row
 * left by the first save is what the failing saves and the loads after it are checked against.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/code_page.h"
#include "platform/dataset/dataset_test_support.h"
#include "platform/report/language_eval.h"
#include "platform/report/pipeline.h"
#include "platform/report/report_errors.h"
#include "platform/report/report_fixtures_test_support.h"
#include "platform/report/template_store.h"

namespace norvex {
namespace {

using testing::TMemDataSet;
using V = TReportVariant;

// Returned open and without rows. The caller must keep it alive as long as a TDBPipeline made on
// it, because the pipeline holds a plain reference.
std::unique_ptr<TMemDataSet> ItemTable() {
  auto ds = std::make_unique<TMemDataSet>(std::vector<testing::TColumn>{{"Name", ftString, 60},
                                                                       {"Item Type", ftInteger},
                                                                       {"Amount", ftFloat},
                                                                       {"Favorite", ftBoolean},
                                                                       {"Template", ftBlob}});
  ds->Open();
  return ds;
}

// Writes to the data set directly, so the name goes in as UTF-8 without the pipeline's conversion.
// The other fields stay unset, which the null check on Amount and the failing load at the end rely
// on.
void AddItem(TDataSet& ds, const std::string& utf8Name, int type) {
  ds.Append();
  ds.FieldByName("Name")->SetAsString(utf8Name);
  ds.FieldByName("Item Type")->SetAsInteger(type);
  ds.Post();
}

TEST(DBPipeline, ReadsAndWritesFieldsAsEightBitText) {
  auto ds = ItemTable();
  TDBPipeline pipeline("plItems", *ds);
  EXPECT_TRUE(pipeline.Active());
  EXPECT_FALSE(pipeline.HasRecords());
  // C3 A9 is one accented letter in UTF-8; the pipeline has to hand it out as the single
  // Windows-1252 byte E9. The lookup below spells the field in lower case, as names ignore case.
  AddItem(*ds, "Caf\xC3\xA9", 1);
  ASSERT_TRUE(pipeline.HasRecords());
  V value;
  ASSERT_TRUE(pipeline.GetFieldValue("name", value));
  EXPECT_EQ(value, V("Caf\xE9"));
  ASSERT_TRUE(pipeline.GetFieldValue("Item Type", value));
  EXPECT_EQ(value, V(int64_t{1}));
  ASSERT_TRUE(pipeline.GetFieldValue("Amount", value));
  // An unset field still exists: the call answers true with a null value, whereas an unknown name
  // answers false.
  EXPECT_TRUE(value.IsNull());
  EXPECT_FALSE(pipeline.GetFieldValue("Nope", value));

  pipeline.Edit();
  // The opposite direction: byte EF must arrive in the data set as the UTF-8 pair C3 AF.
  pipeline.SetFieldValue("Name", V("na\xEFve"));
  pipeline.SetFieldValue("Amount", V(2.5));
  pipeline.SetFieldValue("Favorite", V(true));
  // A BLOB must come back byte for byte, without the conversion that text fields get.
  const std::string bytes = testing::AllBytes();
  pipeline.SetBlob("Template", bytes);
  pipeline.Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "na\xC3\xAFve");
  EXPECT_EQ(pipeline.GetBlob("Template"), bytes);
  ASSERT_TRUE(pipeline.GetFieldValue("Favorite", value));
  EXPECT_EQ(value, V(true));
  EXPECT_THROW(pipeline.SetFieldValue("Nope", V(1)), EReportError);

  // Expressions read the report's fields through the pipeline.
  EXPECT_EQ(TReportExpression("UpperCase([Name]) + FormatFloat('0.00', [Amount])", "ct").Evaluate(&pipeline),
            V("NA\xEFVE2.50"));
}

TEST(MemoryPipeline, TypedRowsEditingAndPublishing) {
  {
    TMemoryPipeline labels("BoxLabelData", {{"Number", V::Integer},
                                            {"Customer Name", V::String},
                                            {"Total Amount", V::Double},
                                            {"Ingredients", V::String}});
    PublishReportPipeline(labels);
    EXPECT_EQ(FindReportPipeline("boxlabeldata"), &labels);
    // Differs from the published name in case alone, so it must be refused while labels holds that
    // name.
    TMemoryPipeline other("BOXLABELDATA", {});
    EXPECT_THROW(PublishReportPipeline(other), EReportError);

    // Three values for four columns leave Ingredients null. The integer 12 is accepted in the
    // Double column and compares equal to 12.0 below.
    labels.AddRow({V(int64_t{7}), V("Lee"), V(int64_t{12})});
    labels.AddRow({V(int64_t{8}), V("Ng"), V(3.5), V("cheese, ham")});
    // A refused row must not be kept either: the count of 3 further down is these two rows plus
    // the appended one.
    EXPECT_THROW(labels.AddRow({V("x")}), EReportError);
    EXPECT_EQ(labels.Cell(0, "total amount"), V(12.0));
    EXPECT_TRUE(labels.Cell(0, "Ingredients").IsNull());

    labels.Open();
    labels.First();
    std::string names;
    for (; !labels.Eof(); labels.Next()) {
      V v;
      labels.GetFieldValue("Customer Name", v);
      names += v.AsString() + ";";
    }
    EXPECT_EQ(names, "Lee;Ng;");

    ASSERT_TRUE(labels.Locate("Customer Name", "NG", true));
    EXPECT_FALSE(labels.Locate("Customer Name", "NG", false));
    labels.Edit();
    labels.SetFieldValue("Ingredients", V("cheese"));
    labels.Cancel();
    EXPECT_EQ(labels.Cell(1, "Ingredients"), V("cheese, ham"));
    EXPECT_THROW(labels.SetFieldValue("Ingredients", V("x")), EReportError);  // not editing
    labels.Append();
    labels.SetFieldValue("Number", V(int64_t{9}));
    // A value of the wrong kind raises but leaves the append open, with the 9 set before it
    // intact, so the Post below still stores the row.
    EXPECT_THROW(labels.SetFieldValue("Number", V("nine")), EReportError);
    labels.Post();
    EXPECT_EQ(labels.RowCount(), 3u);
    EXPECT_EQ(labels.Cell(2, "Number"), V(int64_t{9}));
  }
  // The inner scope has destroyed the pipeline by now, and its destructor must have withdrawn the
  // name.
  EXPECT_EQ(FindReportPipeline("BoxLabelData"), nullptr);
}

// The store's unit behaviour over an in-memory data set; the handler places the data set itself.
TEST(TemplateStore, SaveEndRunsBeforeThePostAndAFailureCancelsTheRow) {
  auto ds = ItemTable();
  TDBPipeline pipeline("plItems", *ds);
  AddItem(*ds, "Other", 2);
  AddItem(*ds, "Sales", 1);
  TTemplateStore store;
  store.SetPipeline(&pipeline);
  int news = 0;
  store.OnNew = [&] { ++news; };
  store.New();
  EXPECT_EQ(news, 1);
  store.Template() = testing::ReportFixture();
  store.SetModified(true);
  // Has to leave the data set on the row it reports, since the save then works on the current row.
  store.OnLocateRecord = [&](const std::string& name) {
    for (ds->First(); !ds->Eof(); ds->Next()) {
      if (AnsiSameText(ds->FieldByName("Name")->AsString(), name)) return true;
    }
    return false;
  };
  TDataSetState stateInSaveEnd = dsInactive;
  // Runs while the row is still being edited, so the values set here go in with the same Post. The
  // stream size must already be known at this point.
  store.OnSaveEnd = [&] {
    stateInSaveEnd = ds->State();
    pipeline.SetFieldValue("Item Type", V(int64_t{3}));
    pipeline.SetFieldValue("Amount", V(static_cast<double>(store.StreamSize())));
  };
  // Finds "Sales" ignoring case, so the row is edited rather than appended: the count stays 2 and
  // the name takes the new spelling.
  store.SaveToDatabase("SALES");
  EXPECT_EQ(stateInSaveEnd, dsEdit);
  EXPECT_FALSE(store.Modified());
  EXPECT_EQ(store.CurrentName(), "SALES");
  ASSERT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "SALES");
  EXPECT_EQ(ds->FieldByName("Item Type")->AsInteger(), 3);
  EXPECT_EQ(pipeline.GetBlob("Template"), store.Template().SaveToStored());
  EXPECT_EQ(ds->FieldByName("Amount")->AsFloat(), static_cast<double>(store.Template().SaveToStored().size()));

  // A handler that fails leaves every row as it was, whether the row was found or new.
  store.OnSaveEnd = [&] {
    pipeline.SetFieldValue("Item Type", V(int64_t{9}));
    throw EReportError("no folder");
  };
  // "other" matches an existing row and "Brand New" matches none, which covers both the edited and
  // the appended row. The 9 must vanish in both cases.
  for (const char* name : {"other", "Brand New"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(store.SaveToDatabase(name), EReportError);
    EXPECT_EQ(ds->State(), dsBrowse);
    ASSERT_EQ(ds->RecordCount(), 2);
    EXPECT_EQ(ds->Rows().size(), 2u);
    ds->First();
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Other");
    EXPECT_EQ(ds->FieldByName("Item Type")->AsInteger(), 2);
    EXPECT_EQ(store.CurrentName(), "SALES");
  }

  // Loading reads the current row and tells the load-end handler.
  ds->Last();
  std::string loadedName;
  store.OnLoadEnd = [&] { loadedName = store.CurrentName(); };
  // Puts something else in the store, so that the template text compared below has to come from
  // the load.
  store.New("TCodeModule");
  store.LoadFromDatabase();
  EXPECT_EQ(loadedName, "SALES");
  EXPECT_EQ(store.Extension(), "rtm");
  EXPECT_EQ(store.Template().SaveToText(), testing::ReportFixture().SaveToText());

  // A row whose template does not read leaves the loaded template alone.
  ds->First();
  store.OnLoadEnd = nullptr;
  // The row "Other" never had its Template field written, so there is no template to read.
  EXPECT_THROW(store.LoadFromDatabase(), EReportStreamError);
  EXPECT_EQ(store.CurrentName(), "SALES");
}

}  // namespace
}  // namespace norvex
