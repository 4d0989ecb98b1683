// What the entry dialogs share: their Help buttons open the program's help at each dialog's topic.
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

#include "hq/centres/centre_test_support.h"
#include "hq/centres/company_entry.h"
#include "hq/centres/import_batch_view.h"
#include "hq/centres/staff_entry.h"
#include "hq/centres/store_entry.h"
#include "hq/ui/help_topics.h"

namespace norvex {
namespace {

using EntryDialogsOnServer = test::CentresOnServer;

// The dialogs are only constructed, never run, so no store, batch or staff row is needed to try
// their Help buttons.
TEST_F(EntryDialogsOnServer, HelpOpensEachDialogsTopic) {
  StartProgram();
  struct Case {
    const char* title;
    // Hands back the dialog as a plain QDialog, so the button, a member of the concrete class, has
    // to be passed out separately before the type is lost.
    std::function<std::unique_ptr<QDialog>(QPushButton*& help)> make;
    int topic;
  };
  const Case cases[] = {
      {"Store Entry",
       [](QPushButton*& help) {
         auto dialog = std::make_unique<TformStoreEntry>(nullptr);
         help = dialog->btnHelp;
         // Ownership moves to the base pointer; the button stays valid because the dialog object
         // itself does not move.
         return std::unique_ptr<QDialog>(std::move(dialog));
       },
       1604},
      {"Import Batch View",
       [](QPushButton*& help) {
         auto dialog = std::make_unique<TformImportBatchView>(nullptr);
         help = dialog->btnHelp;
         return std::unique_ptr<QDialog>(std::move(dialog));
       },
       1605},
      {"Staff Entry",
       [](QPushButton*& help) {
         auto dialog = std::make_unique<TformStaffEntry>(nullptr);
         help = dialog->btnHelp;
         return std::unique_ptr<QDialog>(std::move(dialog));
       },
       1608},
      {"Company Name and Address",
       [](QPushButton*& help) {
         auto dialog = std::make_unique<TformCompanyEntry>(nullptr);
         help = dialog->btnHelp;
         return std::unique_ptr<QDialog>(std::move(dialog));
       },
       1611},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<int> opened;
    // Stands in for the real help and records each topic asked for.
    SetHelpTopicHandler([&](int topic) { opened.push_back(topic); });
    QPushButton* help = nullptr;
    std::unique_ptr<QDialog> dialog = c.make(help);
    EXPECT_EQ(dialog->windowTitle().toStdString(), c.title);
    ASSERT_NE(help, nullptr);
    help->click();
    // The handler refers to the vector of this pass, so it is taken off before that vector ends.
    SetHelpTopicHandler(nullptr);
    // Compares the whole list: one click must give one call. The braces make a list holding the
    // topic, such as {1604}, not 1604 elements.
    EXPECT_EQ(opened, std::vector<int>{c.topic});
  }
}

}  // namespace
}  // namespace norvex
