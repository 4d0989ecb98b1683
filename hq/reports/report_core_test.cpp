/*
 * Exercises the report library over tables in a temporary folder, with a clock, settings store and
 * data pipeline that the tests control. Most tests store a report, call a library operation and
 * compare the resulting table row, while callbacks armed with DriveNextModal or a TDialogScript
 * answer the windows and messages that the operation opens. Since those calls block until their
 * window closes, the answer has to be armed first, and nested windows are armed from inside the
 * callback of the outer one. A second fixture previews a report over an engine database of orders,
 * where a query counter shows whether data was read.
 */
#include "hq/reports/report_core.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/table_component.h"
#include "hq/reports/report_library_core.h"
#include "hq/reports/report_library_rules.h"
#include "hq/reports/report_open_dialog.h"
#include "hq/reports/report_orders_test_support.h"
#include "hq/reports/report_password_dialogs.h"
#include "hq/reports/report_properties_dialog.h"
#include "hq/reports/report_windows_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/data_tab.h"
#include "platform/report/widgets/query_builder.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_mail_dialog.h"
#include "platform/report/widgets/report_search_dialog.h"
#include "platform/report/widgets/report_viewer.h"

namespace norvex {
namespace {

using test::Retype;

// Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256', b'OPEN', b'Corvessa HQ report password',
// 100000))[:15].
const char* const kOpen = "OKKZRHMKWG3PLJO";

// A report over a pipeline of three lines.
TReportTemplate LinesReport() {
  using V = TReportValue;
  // The template names its data by text: "plLines" has to match the pipeline the fixture publishes
  // and "Text" its one field.
  TReportTemplate t("TReport", "rptLines");
  t.Root().SetValue("DataPipelineName", V::Str("plLines"));
  TReportObject& text = t.Root().AddChild("TDetailBand", "Detail").AddChild("TDBText", "txtLine");
  text.SetValue("DataField", V::Str("Text"));
  return t;
}

// A program's pipeline published for the life of the test.
struct TPublishedPipeline {
  // Publishes on construction and withdraws on destruction. It holds a reference, so the pipeline
  // has to be declared before this object and outlive it.
  explicit TPublishedPipeline(TReportPipeline& pipeline) : Pipeline(pipeline) {
    PublishReportPipeline(pipeline);
  }
  ~TPublishedPipeline() { WithdrawReportPipeline(Pipeline); }
  TReportPipeline& Pipeline;
};

// The report library over a fresh system folder whose tables the data creator made; the server's clock is
// the test's.
class ReportCore : public ::testing::Test {
 protected:
  void SetUp() override { Open(Dir.Path()); }
  void TearDown() override { Core.reset(); }

  // The tables and the extra folder row have to exist before InitializeReportCore, which reads the
  // dictionary tables while it builds the library. Both database settings point at the same
  // folder.
  void Open(const std::string& folder, IReportQuerySource* source = nullptr) {
    CreateReportLibraryTables(folder);
    TNORVEXTable folders(nullptr);
    folders.SetDatabaseName(folder);
    folders.SetTableName("ReportFolder");
    folders.Open();
    folders.Append();
    folders.FieldByName("Name")->SetAsString("Store Reports");  // 3, after "My Reports" and "Favorites"
    folders.Post();
    folders.Close();
    Settings.SystemDatabase = folder;
    Settings.AppDatabase = folder;
    Settings.SessionName = "";
    // Reads the member at call time, so a test that changes Now between two saves gets different
    // dates in the rows.
    Settings.ServerNow = [this] { return Now; };
    Settings.Registry = &Registry;
    Settings.QuerySource = source;
    Core = InitializeReportCore(nullptr, Settings);
    Lines.AddRow({"one"});
    Lines.AddRow({"two"});
  }

  // Stores a report with the library's save, as the designer's save does.
  int32_t Store(const std::string& name, int32_t folder) {
    // Initialize may run many times; after a success it has nothing left to fail on, and here it
    // makes sure the item table is ready for the save.
    EXPECT_TRUE(Core->Initialize());
    Core->Store.Template() = LinesReport();
    Core->SaveReport(name, folder);
    // Relies on SaveReport leaving the item table on the row it has just written, which is how the
    // new number is found without a search.
    const int32_t n = Core->tblReportItem->FieldByName("Number")->AsInteger();
    // Empties the shared template so that what a test sees there later was put there by the
    // operation under test.
    Core->Store.Template() = TReportTemplate();
    return n;
  }
  void SetField(int32_t n, const char* field, const std::string& value) {
    TNORVEXTable& items = *Core->tblReportItem;
    // FindKey puts the cursor on the row that Edit then changes. On a missing number the assertion
    // leaves this helper alone, and the calling test goes on.
    ASSERT_TRUE(items.FindKey({Variant(n)}));
    items.Edit();
    items.FieldByName(field)->SetAsString(value);
    items.Post();
  }

  // Each row as "Number|Folder|Name|Type|Size|Created|Modified|Version|Category|Factory".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TNORVEXTable& items = *Core->tblReportItem;
    // Clears a filter that a dialog may have left, so rows of all folders are listed. The walk
    // leaves the cursor at the end, so callers have to find their row again afterwards.
    items.SetFiltered(false);
    for (items.First(); !items.Eof(); items.Next()) {
      std::string row;
      for (const char* field : {"Number", "Folder Number", "Name", "Item Type", "Size", "Date Created",
                                "Date Modified", "Version", "Category", "Factory Report"}) {
        TField* value = items.FieldByName(field);
        // The row is empty only ahead of its first field, the number, so no separator is written
        // at the front.
        row += row.empty() ? "" : "|";
        if (std::string(field).starts_with("Date")) {
          char text[32];
          // Ten significant digits drop trailing zeros: 45000.5 prints as "45000.5" and 45002.0 as
          // "45002", the forms the expected rows use.
          std::snprintf(text, sizeof text, "%.10g", value->AsDateTime());
          row += text;
        } else {
          row += value->AsString();
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Measures the stored template itself, so that the "Size" column can be checked against it. It
  // moves the item table's cursor to report n.
  int64_t TemplateSize(int32_t n) {
    EXPECT_TRUE(Core->tblReportItem->FindKey({Variant(n)}));
    return static_cast<int64_t>(Core->tblReportItem->FieldByName("Template")->AsString().size());
  }
  std::string At(int32_t n, const char* field) {
    EXPECT_TRUE(Core->tblReportItem->FindKey({Variant(n)}));
    return Core->tblReportItem->FieldByName(field)->AsString();
  }

  // Answers the next open or save dialog with a folder and a name.
  static void AnswerSaveDialog(int32_t folder, const std::string& name) {
    // The folder and name are captured by value because the callback runs after this function has
    // returned.
    DriveNextModal([folder, name](QWidget* modal) {
      auto* dialog = dynamic_cast<TformOpenReport*>(modal);
      ASSERT_NE(dialog, nullptr);
      const int index = dialog->cbFolder->findData(folder);
      ASSERT_GE(index, 0);
      dialog->cbFolder->setCurrentIndex(index);
      // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is sent
      // by hand to let the dialog react to the new folder.
      emit dialog->cbFolder->activated(index);
      Retype(dialog->edName, name);
      dialog->btnOk->click();
    });
  }

  // Declaration order matters here. Registry takes its path from Dir, Published refers to Lines,
  // and Core, declared last, is destroyed before all of them; TearDown releases it earlier still.
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
  TUserRegistry Registry{(std::filesystem::path(Dir.Path()) / "settings.ini").string()};
  TMemoryPipeline Lines{"plLines", {{"Text", TReportVariant::String}}};
  TPublishedPipeline Published{Lines};
  double Now = 45000.5;
  TReportCoreSettings Settings;
  std::unique_ptr<TformReportCore> Core;
};

TEST_F(ReportCore, TheDesignersMenusHaveReportPropertiesAfterSaveAsAndHelp) {
  std::vector<std::string> file;
  for (QAction* action : Core->RepDesigner->FileMenu()->actions())
    file.push_back(action->text().toStdString());
  EXPECT_EQ(file, (std::vector<std::string>{"&New", "&Save", "Save &As...", "Report Properties...", "",
                                            "&Apply Text", "&Preview", "", "&Close"}));
  for (QAction* action : Core->RepDesigner->FileMenu()->actions()) EXPECT_TRUE(action->isEnabled());
  std::vector<std::string> bar;
  for (QAction* action : Core->RepDesigner->MenuBar()->actions()) bar.push_back(action->text().toStdString());
  EXPECT_EQ(bar.back(), "&Help");
  std::vector<std::string> help;
  for (QAction* action : Core->DevMenu->actions()) help.push_back(action->text().toStdString());
  EXPECT_EQ(help, (std::vector<std::string>{"Help &Topics", "&About"}));
  EXPECT_EQ(Core->RepDesigner->windowTitle().toStdString(), "Report Designer");
}

TEST_F(ReportCore, TheDesignersDictionaryIsACopyMadeAtCreation) {
  // The library is released first and built again after the rows are added, because the dictionary
  // is filled when the library is created.
  Core.reset();
  auto add = [this](const char* table, const std::vector<std::pair<const char*, const char*>>& values) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(Dir.Path());
    t.SetTableName(table);
    t.Open();
    t.Append();
    for (const auto& [field, value] : values) t.FieldByName(field)->SetAsString(value);
    t.Post();
  };
  add("DataTable", {{"Table Name", "Order"}, {"Table Alias", "Orders"}});
  add("DataField", {{"Table Name", "Order"},
                    {"Field Name", "Number"},
                    {"Field Alias", "Order Number"},
                    {"Data Type", "dtInteger"},
                    {"Searchable", "T"}});
  Core = InitializeReportCore(nullptr, Settings);
  // Added after creation, this table must not appear: the dictionary still holds one table,
  // "Orders".
  add("DataTable", {{"Table Name", "Product"}, {"Table Alias", "Products"}});
  ASSERT_EQ(Core->DataDictionary.Tables.size(), 1u);
  EXPECT_EQ(Core->DataDictionary.Tables[0].TableAlias, "Orders");
  // The row says "Order" and "Number"; the lookup with other capitals shows that names are matched
  // without regard to case.
  const TDictionaryFieldRow* field = Core->DataDictionary.FindField("order", "NUMBER");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FieldAlias, "Order Number");
  EXPECT_EQ(field->DataType, "dtInteger");
}

TEST_F(ReportCore, ANewReportIsSavedThroughTheDialogThenOverwrittenANamesakeElsewhereIsNew) {
  std::string proposed;
  // The whole session runs inside this callback, while DesignNewReport below is blocked in the
  // designer. The order is properties, first save, overwrite, save elsewhere, close.
  DriveNextModal([&](QWidget* modal) {
    ASSERT_EQ(modal, Core->RepDesigner);
    EXPECT_EQ(Core->CurrentReportName(), "New Report");
    // "Report Properties..." shows the new report's properties; what they hold is saved with it.
    DriveNextModal([](QWidget* dialog) {
      auto* properties = dynamic_cast<TformReportProperties*>(dialog);
      ASSERT_NE(properties, nullptr);
      EXPECT_EQ(properties->edVersion->text().toStdString(), "1");
      Retype(properties->edAuthor, "Pat");
      properties->btnOk->click();
    });
    Core->ReportPropertiesItem->trigger();
    DriveNextModal([&](QWidget* dialog) {
      auto* open = dynamic_cast<TformOpenReport*>(dialog);
      ASSERT_NE(open, nullptr);
      proposed = open->edName->text().toStdString() + " in " + open->cbFolder->currentText().toStdString();
      Retype(open->edName, "Sales");
      open->btnOk->click();
    });
    // The first save goes through the dialog and creates row 1 at time 45000.5.
    EXPECT_TRUE(Core->RepDesigner->SaveAs());
    Now = 45001.25;
    // Save writes to the known row without a dialog, so row 1 keeps its creation date 45000.5 and
    // its modified date becomes 45001.25.
    EXPECT_TRUE(Core->RepDesigner->Save());
    // The name differs from "Sales" only in case, but it goes to folder 3, so a second row is made
    // and row 1 is left as it was.
    AnswerSaveDialog(3, "sales");
    Now = 45002.0;
    EXPECT_TRUE(Core->RepDesigner->SaveAs());
    Core->RepDesigner->reject();
  });
  Core->DesignNewReport(1);
  EXPECT_EQ(proposed, "New Report in My Reports");
  // One size serves both rows because the template does not change between the saves.
  const std::string size = std::to_string(TemplateSize(1));
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "1|1|Sales|1|" + size + "|45000.5|45001.25|1|None|0",
                        "2|3|sales|1|" + size + "|45002|45002|1|None|0",
                    }));
  EXPECT_GT(TemplateSize(1), 0);
  EXPECT_EQ(At(1, "Author"), "Pat");
  // The designer's close freed the properties and took the save dialog's filter off the items.
  EXPECT_EQ(ReportProperties(), nullptr);
  EXPECT_FALSE(Core->tblReportItem->Filtered());
}

// Saves the data view of an unsaved report as an item of its own, then loads it into a different
// template. The designer's current report has to stay the same through the save, and the load must
// add no row.
TEST_F(ReportCore, ADataModuleIsSavedBesideTheReportAndLoadingOneWritesNothing) {
  DriveNextModal([&](QWidget* modal) {
    ASSERT_EQ(modal, Core->RepDesigner);
    TDataView view;
    view.Name = "dvLines";
    AddQueryTable(view, Core->DataDictionary, "Order");
    ApplyDataView(Core->Store.Template(), TReportDataSettings(), view);
    AnswerSaveDialog(3, "Line Views");
    Core->RepDesigner->DataTab()->SaveAsDataModule();
    // The designer still works on the new, unsaved report of folder 1.
    EXPECT_EQ(Core->CurrentItemNumber(), -1);
    EXPECT_EQ(Core->CurrentItemType(), 1);
    EXPECT_EQ(Core->CurrentReportName(), "New Report");

    // Replaces the template with one that has no "dvLines", so finding that object afterwards
    // proves that it came from the stored module.
    Core->Store.Template() = LinesReport();
    AnswerSaveDialog(3, "Line Views");
    Core->RepDesigner->DataTab()->LoadDataModule();
    TReportObject* loaded = Core->Store.Template().Root().FindObject("dvLines");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(TDataView::FromObject(*loaded, Core->DataDictionary).Tables, std::vector<std::string>{"Order"});
    // Clears the modified flag so that reject closes the designer on a template that counts as
    // unchanged.
    Core->Store.SetModified(false);
    Core->RepDesigner->reject();
  });
  Core->DesignNewReport(1);
  // One row, the module: the open dialog wrote nothing.
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The fields are number 1, folder 3, the name and item type 3, the type of a data module; a
  // report has type 1.
  EXPECT_TRUE(rows[0].starts_with("1|3|Line Views|3|")) << rows[0];
  TReportTemplate module;
  // The stored bytes are read back into a fresh template, whose extension tells a data module from
  // a report.
  module.LoadFromBinary(At(1, "Template"));
  EXPECT_EQ(module.Extension(), "dtm");
}

TEST_F(ReportCore, TheSaveDialogRefusesAFolderWithoutARowAndSavesIntoTheRecycleBin) {
  struct Case {
    int32_t folder;
    bool saved;
  };
  // Folders 0 and -1 end without a save, while the recycle bin, folder -2, takes the report as a
  // second row.
  const Case cases[] = {{0, false}, {-1, false}, {kRecycleBinFolder, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const int32_t n = Store("Draft", 1);
    TDialogScript script;
    // The message is expected in all three cases, including the recycle bin, where the save still
    // goes through.
    script.Expect("bad folder", TDialogAnswer::Ok);
    bool saved = false;
    DriveNextModal([&](QWidget* modal) {
      auto* designer = static_cast<TReportDesigner*>(modal);
      DriveNextModal([&](QWidget* dialog) {
        auto* open = dynamic_cast<TformOpenReport*>(dialog);
        ASSERT_NE(open, nullptr);
        open->SetFolderID(c.folder);
        Retype(open->edName, "Draft");
        open->btnOk->click();
      });
      saved = designer->SaveAs();
      Core->Store.SetModified(false);
      designer->reject();
    });
    Core->DesignReport(n);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(script.Pending(), 0u);
    // A refused save leaves the one row made by Store. In the accepted case the designer's copy
    // joins it as number n + 1, even though both are called "Draft".
    EXPECT_EQ(Rows().size(), c.saved ? 2u : 1u);
    if (c.saved) {
      EXPECT_EQ(At(n + 1, "Folder Number"), "-2");
    }
    // Empties the table for the next case. Delete moves on to the following row by itself, so the
    // loop needs no Next.
    Core->tblReportItem->First();
    while (!Core->tblReportItem->Eof()) Core->tblReportItem->Delete();
  }
}

TEST_F(ReportCore, AFactoryReportIsCopiedUnlessEditFactoryIsY) {
  struct Case {
    const char* editFactory;  // nullptr: no value
    bool copied;
  };
  // Only the exact text "Y" allows editing: lower case, a trailing space, another letter or no
  // value at all leads to a copy.
  const Case cases[] = {{nullptr, true}, {"N", true}, {"y", true}, {"Y ", true}, {"Y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editFactory == nullptr ? "none" : c.editFactory);
    // Removes the value of the previous case, which also gives the first case its missing value.
    Registry.DeleteValue(TformReportCore::kSetupKey, "Edit Factory");
    if (c.editFactory != nullptr)
      Registry.WriteString(TformReportCore::kSetupKey, "Edit Factory", c.editFactory);
    EXPECT_EQ(Core->CanEditFactoryReports(), !c.copied);
    const int32_t n = Store("Daily", 3);
    SetField(n, "Factory Report", "1");
    TDialogScript script;
    if (c.copied) script.Expect(TReportLibraryCore::kFactoryNotice, TDialogAnswer::Ok);
    std::string editing;
    bool factoryShown = false;
    DriveNextModal([&](QWidget* modal) {
      // Read while the designer is open, since this is when the library's current report is the
      // one being edited.
      editing = Core->CurrentReportName() + "#" + std::to_string(Core->CurrentItemNumber());
      factoryShown = ReportProperties()->SetAsFactoryReport();
      static_cast<QDialog*>(modal)->reject();
    });
    Core->DesignReport(n);
    EXPECT_EQ(script.Pending(), 0u);
    if (c.copied) {
      // With editing refused, report n stays as it is and the designer opens "Daily (1)", number n
      // + 1, in the same folder and with the factory mark taken off.
      EXPECT_EQ(editing, "Daily (1)#" + std::to_string(n + 1));
      EXPECT_FALSE(factoryShown);
      EXPECT_EQ(At(n + 1, "Factory Report"), "0");
      EXPECT_EQ(At(n + 1, "Folder Number"), "3");
    } else {
      EXPECT_EQ(editing, "Daily#" + std::to_string(n));
      EXPECT_TRUE(factoryShown);
    }
    // Holds in both branches: opening the designer and closing it without a save changes nothing
    // in the original row.
    EXPECT_EQ(At(n, "Name"), "Daily");
    EXPECT_EQ(At(n, "Factory Report"), "1");
    Core->tblReportItem->First();
    while (!Core->tblReportItem->Eof()) Core->tblReportItem->Delete();
  }
}

// Runs four prints in a row over one library: prompt cancelled, right password, unknown number and
// number 0. The page counter tells whether the engine got as far as printing.
TEST_F(ReportCore, PrintingAsksThePasswordAndDropsTheReportAfterwards) {
  const int32_t n = Store("Locked", 1);
  SetField(n, "Password", kOpen);
  int printed = 0;
  struct Case {
    int32_t n;
    const char* typed;  // nullptr: the prompt is cancelled; "": no prompt
    const char* error;
    bool result;
  };
  // Number 99 is reported as not found, while number 0 fails without a message. The password is
  // typed as "open" although the stored value is made from "OPEN", so case does not matter.
  const Case cases[] = {
      {n, nullptr, nullptr, false},
      {n, "open", nullptr, true},
      {99, "", TReportLibraryCore::kReportNotFound, false},
      {0, "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TDialogScript script;
    if (c.error != nullptr) script.Expect(c.error, TDialogAnswer::Ok);
    // Stands in for the print dialog: it counts the pages offered and returns true, as if the user
    // had accepted.
    Core->RepEngine.OnPrintDialog = [&](const std::vector<TReportPage>& pages) {
      printed += static_cast<int>(pages.size());
      return true;
    };
    // A callback is armed only where a prompt is due, that is, for a cancelled prompt or a typed
    // password; the rows with an empty text expect none.
    if (c.typed == nullptr || *c.typed != '\0') {
      DriveNextModal([&](QWidget* modal) {
        auto* prompt = dynamic_cast<TformAskReportPassword*>(modal);
        ASSERT_NE(prompt, nullptr);
        if (c.typed == nullptr) return prompt->btnCancel->click();
        Retype(prompt->edPassword, c.typed);
        prompt->btnOk->click();
      });
    }
    // The counter runs on through all the cases, so the comparison is with its value just before
    // this print.
    const int before = printed;
    EXPECT_EQ(Core->PrintReport(c.n), c.result);
    EXPECT_EQ(printed > before, c.result);
    EXPECT_EQ(script.Pending(), 0u);
    // Whatever the outcome, the shared template is empty after the call, so a printed report
    // cannot leak into the next save.
    EXPECT_TRUE(Core->Store.Template().Root().Children.empty());
  }
  // The failed requests for 99 and 0 came last, yet the current item is still the report that was
  // printed.
  EXPECT_EQ(Core->CurrentItemNumber(), n);
  EXPECT_EQ(Core->CurrentFolderId(), 1);
  // A report saved after the print does not take the printed report's properties.
  const int32_t plain = Store("Plain", 1);
  EXPECT_EQ(At(plain, "Password"), "");
}

TEST_F(ReportCore, ThePrintDialogsMailSettingsAreTheProgramsSetup) {
  const int32_t n = Store("Mailed", 1);
  Registry.WriteString(TformReportCore::kSetupKey, "Host", "mail.example");
  Registry.WriteString(TformReportCore::kSetupKey, "Sender", "reports@example.com");
  Registry.WriteString(TformReportCore::kSetupKey, "Mail Password", "s3cret");
  std::string host, sender, password;
  // Waits for the mail window: the print dialog may still be closing when the step first runs.
  std::function<void(QWidget*)> mail = [&](QWidget* modal) {
    auto* dialog = dynamic_cast<TReportMailDialog*>(modal);
    if (dialog == nullptr) return DriveNextModal(mail);
    host = dialog->Settings().Host;
    sender = dialog->Settings().Sender;
    password = dialog->Settings().Password;
    dialog->reject();
  };
  DriveNextModal([&](QWidget* modal) {
    ASSERT_EQ(modal->objectName().toStdString(), "PrintDialog");
    test::Child<QRadioButton>(modal, "ToMail")->setChecked(true);
    // Armed before accept, because accepting the print dialog with the mail choice set is what
    // brings up the mail window.
    DriveNextModal(mail);
    static_cast<QDialog*>(modal)->accept();
  });
  // Printing counts as done even though the mail window was rejected.
  EXPECT_TRUE(Core->PrintReport(n));
  EXPECT_EQ(host, "mail.example");
  EXPECT_EQ(sender, "reports@example.com");
  EXPECT_EQ(password, "s3cret");
  // What the e-mail settings store goes to the same place.
  TReportMailSettings settings;
  settings.Host = "smtp.example";
  settings.Password = "other";
  // Built over the same settings store, this writes the password under the key the library reads,
  // so the save and the load below meet in one place.
  TSetupMailSecrets secrets(Registry);
  SaveReportMailSettings(Registry, TformReportCore::kSetupKey, settings, &secrets);
  EXPECT_EQ(Registry.ReadString(TformReportCore::kSetupKey, "Mail Password"), "other");
  EXPECT_EQ(LoadReportMailSettings(Registry, TformReportCore::kSetupKey, &secrets).Password, "other");
}

TEST_F(ReportCore, AnItemPipelineThatCannotBeOpenedLeavesTheLibraryUninitialised) {
  // Closes the table before its files are renamed, and makes the next Initialize open it again.
  Core->tblReportItem->Close();
  const std::filesystem::path folder = Dir.Path();
  std::vector<std::filesystem::path> moved;
  // The paths are collected first and renamed afterwards, so the folder does not change while it
  // is being listed. Matching on the stem takes every file of the table, whatever its extension.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().stem() == "ReportItem") moved.push_back(entry.path());
  }
  ASSERT_FALSE(moved.empty());
  for (const auto& path : moved) std::filesystem::rename(path, path.string() + ".away");
  {
    TDialogScript script;
    script.Expect(TformReportCore::kPipelineNotOpened, TDialogAnswer::Ok);
    // PrintReport runs the set-up itself and gives up when it fails, so the message appears
    // without a separate call to Initialize.
    EXPECT_FALSE(Core->PrintReport(1));
    EXPECT_FALSE(Core->Initialized());
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Confirmation);
  }
  for (const auto& path : moved) std::filesystem::rename(path.string() + ".away", path);
  // A failed set-up is not remembered: with the files back in place the next call succeeds.
  EXPECT_TRUE(Core->Initialize());
  EXPECT_TRUE(Core->Initialized());
}

TEST_F(ReportCore, AReportExceptionReachesTheLibrarysHandlerWhileItExists) {
  const std::string column =
      "NORVEX Engine Error # 11949 SQL parsing error - Column not found: Tip in SELECT SQL statement "
      "NativeError = 2121";
  {
    TDialogScript script;
    // The handler picks the column name "Tip" out of the engine's text and shows it in a message
    // of its own; "disk full" does not fit that pattern and is shown as it is.
    script.Expect(
        "requires a data field that is not present in the current set of data.\n\nField not found: Tip",
        TDialogAnswer::Ok);
    script.Expect("disk full", TDialogAnswer::Ok);
    GuardSlot([&] { throw std::runtime_error(column); });
    GuardSlot([] { throw std::runtime_error("disk full"); });
    EXPECT_EQ(script.Pending(), 0u);
  }
  // Once the library is gone the earlier handler is back, and the same exception is shown with its
  // raw engine text.
  Core.reset();
  TDialogScript script;
  script.Expect(column, TDialogAnswer::Ok);
  GuardSlot([&] { throw std::runtime_error(column); });
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(ReportCore, ACreationThatFailsLeavesTheApplicationsHandler) {
  Core.reset();
  // A folder without the library's tables, which makes the creation below throw.
  test::TTempDir empty;
  Settings.SystemDatabase = empty.Path();
  EXPECT_ANY_THROW(InitializeReportCore(nullptr, Settings));
  TDialogScript script;
  script.Expect("disk full", TDialogAnswer::Ok);
  // A handler left installed by the failed creation would belong to an object that no longer
  // exists, so the exception must reach the application's handler.
  GuardSlot([] { throw std::runtime_error("disk full"); });
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(ReportCore, OperationsOnStoredReportsAskAndChange) {
  const int32_t a = Store("Alpha", 1);
  const int32_t b = Store("Beta", 1);
  {
    TDialogScript script;
    script.Expect("Are you sure the report \"Alpha\"\n should be placed in the recycle bin?",
                  TDialogAnswer::Yes);
    script.Expect("Are you sure the report \"Beta\"", TDialogAnswer::No);
    // Alpha is both the current report and part of the list but is asked about once, and "77"
    // matches no report and raises no question. Yes moves Alpha to folder -2; No leaves Beta in
    // folder 1.
    Core->DeleteReports(a, {std::to_string(a), std::to_string(b), "77"});
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(At(a, "Folder Number"), "-2");
  EXPECT_EQ(At(b, "Folder Number"), "1");
  // With an empty list the move applies to report a alone, which also takes it out of the recycle
  // bin.
  Core->MoveReports(a, 3, {});
  Core->RenameReport(b, "Gamma");
  Core->MarkAsFavoriteReport(b);
  EXPECT_EQ(At(a, "Folder Number"), "3");
  EXPECT_EQ(At(b, "Name"), "Gamma");
  EXPECT_EQ(At(b, "Favorite"), "True");
  DriveNextModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<TformChangePassword*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The report has no password yet, so there is no old one to enter.
    EXPECT_FALSE(dialog->edOldPassword->isEnabled());
    Retype(dialog->edNewPassword, "open");
    Retype(dialog->edConfirmPassword, "open");
    dialog->btnOk->click();
  });
  Core->ChangeReportPassword(b);
  EXPECT_EQ(At(b, "Password"), kOpen);
  // Report b is now "Gamma" in folder 1. The comparison ignores case, so "gamma" is taken and gets
  // " (1)", while "New Report" is free and comes back unchanged.
  EXPECT_EQ(Core->GetUniqueName("gamma", 1), "gamma (1)");
  EXPECT_EQ(Core->GetNewReportName(1), "New Report");
  EXPECT_EQ(Core->GetDefaultFolder(2), "Favorites");
  // The recycle bin has no row in the folder table and falls back to "My Reports"; folder 1 gives
  // the same text from its own row.
  EXPECT_EQ(Core->GetDefaultFolder(kRecycleBinFolder), "My Reports");
  EXPECT_EQ(Core->GetDefaultFolder(1), "My Reports");
}

// Preview over an engine database of orders: the search dialog of the report's criterion comes first.
class ReportCorePreview : public ::testing::Test {
 protected:
  // The settings file lives in the order database's folder, so Orders is declared ahead of
  // Registry, and Core is released before both.
  void SetUp() override { Core = test::OrdersLibrary(Orders, Source, Registry); }
  void TearDown() override { Core.reset(); }

  testing::TOrderDatabase Orders;
  testing::TEngineQuerySource Source;
  TUserRegistry Registry{(std::filesystem::path(Orders.Dir.Path()) / "settings.ini").string()};
  std::unique_ptr<TformReportCore> Core;
};

TEST_F(ReportCorePreview, TheSearchDialogAcceptedGivesPagesCancelledNone) {
  struct Case {
    bool accept;
    bool result;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.accept);
    TReportViewer viewer;
    DriveNextModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<TAutoSearchDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      // One panel stands for the one criterion of the report.
      ASSERT_EQ(dialog->Panels().size(), 1u);
      if (c.accept) {
        dialog->accept();
      } else {
        dialog->reject();
      }
    });
    EXPECT_EQ(Core->PreviewReport(1, &viewer), c.result);
    EXPECT_EQ(viewer.PageCount() > 0, c.result);
    // Cancelling must stop the preview before any query is made, so both the page count and the
    // query count stay at zero.
    EXPECT_EQ(Source.Calls > 0, c.result);
    // Resets the counter, as the source is shared by the two cases.
    Source.Calls = 0;
    // Detaches the viewer from the library's report before the viewer goes out of scope.
    viewer.SetReport(nullptr);
  }
}

TEST_F(ReportCorePreview, APreviewNeedsItsWindowAndAReportThatExists) {
  TDialogScript script;
  script.Expect(TformReportCore::kPreviewFormNotSet, TDialogAnswer::Ok);
  script.Expect(TReportLibraryCore::kReportNotFound, TDialogAnswer::Ok);
  // Report 1 exists, so the missing viewer is the sole reason for this failure; number 42 below
  // fails on the lookup instead, with a viewer given.
  EXPECT_FALSE(Core->PreviewReport(1, nullptr));
  TReportViewer viewer;
  EXPECT_FALSE(Core->PreviewReport(42, &viewer));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(viewer.PageCount(), 0);
  viewer.SetReport(nullptr);
}

}  // namespace
}  // namespace norvex
