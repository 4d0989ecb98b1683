#pragma once

#include <functional>
#include <string>

#include "hq/custom_center.h"

class QWidget;

namespace norvex {

class TNORVEXTable;

// The tool commands: the word a link of the tools page carries (compared exactly) by command number, and the
// table a list editor runs on ("" for the dialogs that open their own tables).
struct TToolsCommand {
  const char* Word;
  const char* Table;
};
constexpr int kToolsCommandCount = 6;
extern const TToolsCommand kToolsCommands[kToolsCommandCount];

// The command number of the word, -1 for a word that names no command.
int ToolsCommandNumber(const std::string& word);

// Runs a tool command: owner is the window its dialog belongs to, table the component made for the command (on
// the program's remote session and company database, its table name set for the list editors). The default
// opens the program's dialogs; tests install a recorder.
using TToolsCommandRunner = std::function<void(int command, QWidget* owner, TNORVEXTable& table)>;
TToolsCommandRunner& ToolsCommandRunner();
// The program's own runner.
void RunToolsCommand(int command, QWidget* owner, TNORVEXTable& table);

// The Tools centre: one window, the "Tools and Preferences" page, whose links hand a command word to the centre
// (GoToCenter("Tools", word)). Every show and every command needs the user's right to view the tools; without
// it the user is told "Access denied." and nothing else happens. A word that arrives before the page was ever
// shown waits for the next show; later words run at once, after the link's handler has returned.
class TformCenterTools : public TCustomCenter {
 public:
  explicit TformCenterTools(QObject* owner);

  void ShowCurrentChild(QObject* sender) override;
  void PassFindInfomation(const std::string& findValue, const std::string& findField) override;
  // Shows the child when the user may view the tools.
  void ShowChild(int index);
  // Queues the word's command; an unknown word is reported.
  void ShowSubCenter(const std::string& commandWord);

  // The word waiting for the next show ("" when none).
  const std::string& PassThruFindValue() const { return FPassThruFindValue; }

 protected:
  void ShowCenterMainWindow() override;
  void ApplicationCommand(int command) override;

 private:
  // False (after saying so) when the logged-in user may not view the tools.
  bool MayViewTools();

  std::string FPassThruFindValue, FPassThruFindField;
};

namespace CenterTools {
// Registers the Tools centre (menu item 8); the centre belongs to the owner.
TformCenterTools* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}  // namespace CenterTools

}  // namespace norvex
