/*
 * Turns command words from the tools page into dialogs. A word passed in waits in
 * FPassThruFindValue until ShowCurrentChild finds a live page; ShowSubCenter then maps it to a
 * number and queues it, and ApplicationCommand makes the table and calls the installed runner. The
 * right to view the tools is checked at the show and again when the command runs, since the
 * command comes later through the queue.
 */
#include "hq/centres/center_tools.h"

#include <memory>
#include <stdexcept>

#include "engine/components/table_component.h"
#include "hq/application_services.h"
#include "hq/center_home.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/centres/transfer_setup.h"
#include "hq/data_module.h"
#include "hq/security/pin_setup.h"
#include "hq/security/security_groups.h"
#include "hq/security_operations.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

constexpr char kPageCaption[] = "Tools and Preferences";

// MayViewTools lets a missing data module pass, so the dialogs that need one get an exception here
// instead of a null reference.
IHQDataModule& ToolsDataModule() {
  IHQDataModule* data = ApplicationServices().DataModule();
  if (data == nullptr) throw std::runtime_error("The program is not connected to its data.");
  return *data;
}

}  // namespace

// The position in this array is the command number, so its order must match the cases of
// RunToolsCommand: "transfersetup" is entry 5 and case 5.
const TToolsCommand kToolsCommands[kToolsCommandCount] = {
    {"company", ""},
    {"pins", ""},
    {"security", ""},
    {"productcategory", "ProductCategory"},
    {"productcategorymatch", "ProductCategoryMatch"},
    {"transfersetup", ""},
};

int ToolsCommandNumber(const std::string& word) {
  for (int i = 0; i < kToolsCommandCount; ++i)
    if (word == kToolsCommands[i].Word) return i;
  return -1;
}

void RunToolsCommand(int command, QWidget* owner, TNORVEXTable& table) {
  switch (command) {
    case 0: CompanyEntry::Execute(owner); return;
    case 1: PINSetup::Execute(owner, ToolsDataModule()); return;
    case 2: SecurityEntry::Execute(owner, ToolsDataModule()); return;
    case 3: TypeEntry::Execute(owner, nullptr, nullptr, table); return;
    case 4: SubCenter::Execute(owner, nullptr, nullptr, table); return;
    case 5: TransferSetup::Execute(owner); return;
    default: return;
  }
}

// Returns a reference to one static object, so an assignment replaces the runner for the whole
// program until it is set back.
TToolsCommandRunner& ToolsCommandRunner() {
  static TToolsCommandRunner runner = RunToolsCommand;
  return runner;
}

TformCenterTools::TformCenterTools(QObject* owner) : TCustomCenter("Tools", owner) {
  setObjectName(QStringLiteral("Application Center"));
}

bool TformCenterTools::MayViewTools() {
  IHQDataModule* data = ApplicationServices().DataModule();
  if (data == nullptr || data->CanUserDoOperation(kOperationViewTools)) return true;
  Dialogs::ShowWarning("Access denied.");
  return false;
}

void TformCenterTools::ShowCurrentChild(QObject*) {
  // A refused show also drops the word it brought: no command runs for this user, now or at a later show.
  if (!MayViewTools()) {
    FPassThruFindValue.clear();
    FPassThruFindField.clear();
    return;
  }
  // Without a live page the word is left waiting and the page is shown in its place.
  if (FCurrentChild == -1 || FChildForms[static_cast<size_t>(FCurrentChild)].isNull()) {
    ShowCenterMainWindow();
    return;
  }
  if (!FPassThruFindValue.empty()) {
    // Copied and cleared before it is used, so a word runs for one show and not again at the next.
    const std::string word = FPassThruFindValue;
    FPassThruFindValue.clear();
    FPassThruFindField.clear();
    ShowSubCenter(word);
    return;
  }
  ShowChild(FCurrentChild);
}

void TformCenterTools::PassFindInfomation(const std::string& findValue, const std::string& findField) {
  FPassThruFindValue = findValue;
  FPassThruFindField = findField;
}

void TformCenterTools::ShowCenterMainWindow() {
  // The page is found again by its window title, so the title set below must stay the caption
  // searched for here.
  int index = FindChildByTitle(kPageCaption);
  if (index == -1) {
    TformToolsPage* page = CreateToolsPage(ParentFrame(), "ToolsPage.htm");
    page->setWindowTitle(QString::fromLatin1(kPageCaption));
    index = AddChild(page);
  }
  ShowChild(index);
}

void TformCenterTools::ShowChild(int index) {
  if (!MayViewTools()) return;
  TCustomCenter::ShowChild(index);
}

void TformCenterTools::ShowSubCenter(const std::string& commandWord) {
  const int command = ToolsCommandNumber(commandWord);
  if (command == -1) {
    Dialogs::ShowError("Unknown Command: \"" + commandWord + "\"");
    return;
  }
  PostCenterCommand(command);
}

void TformCenterTools::ApplicationCommand(int command) {
  // The range check comes first because the number indexes kToolsCommands; a number outside 0 to 5
  // is dropped without a message.
  if (command < 0 || command >= kToolsCommandCount || !MayViewTools()) return;
  // A component per command, freed when the command is done.
  std::unique_ptr<TNORVEXTable> table = CompanyTable(kToolsCommands[command].Table, "");
  ToolsCommandRunner()(command, ParentFrame(), *table);
}

TformCenterTools* CenterTools::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner) {
  auto* center = new TformCenterTools(owner);
  center->SetParentFrame(parentFrame);
  center->MakeMenuAction(actionManager, 8);
  ApplicationServices().AddAppCenter(center);
  return center;
}

}  // namespace norvex
