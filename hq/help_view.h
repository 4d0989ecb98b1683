#pragma once

#include <QWidget>

#include <string>

namespace norvex {

class TformWebPage;

// The program's help: one HTML page per topic number, "Help/<topic>.htm" beside the program; topic 1598 is the
// table of contents. A topic opens in the user's browser; when no browser can be launched, in the program's own
// HTML view, a window of its own.

// The page of a topic; the table of contents for a topic that has none.
std::string HelpTopicFile(int topic);

// Opens the topic's page in the browser, or in the help window when the browser cannot be launched. The help
// window belongs to the dialog being shown, else to the owner (the program's main window), which frees it.
void OpenHelpTopic(int topic, QWidget* owner);

// The help window: the program's page view over the help pages. There is one at a time; beside a dialog being
// shown it is the dialog's, so that it can be used while the dialog is.
class TformHelpView : public QWidget {
 public:
  explicit TformHelpView(QWidget* owner);

  // Shows the page of the file.
  void ShowFile(const std::string& file);

  TformWebPage* Page = nullptr;
};

// The help window shown now, or none.
TformHelpView* CurrentHelpView();

}  // namespace norvex
