#include "hq/help_view.h"

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "hq/center_home.h"
#include "hq/ui/help_topics.h"
#include "hq/url_opener.h"

namespace norvex {

namespace {

QPointer<TformHelpView>& TheHelpView() {
  static QPointer<TformHelpView> view;
  return view;
}

}  // namespace

std::string HelpTopicFile(int topic) {
  const std::string file = ProgramFolder() + "Help/" + std::to_string(topic) + ".htm";
  std::error_code error;
  if (topic != kHelpContentsTopic && !std::filesystem::is_regular_file(file, error)) {
    return HelpTopicFile(kHelpContentsTopic);
  }
  return file;
}

TformHelpView::TformHelpView(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("formHelpView"));
  setWindowTitle(QStringLiteral("Corvessa Headquarters Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Page = new TformWebPage(nullptr, "1598.htm", std::string(), "Help/");
  Page->setWindowTitle(windowTitle());
  layout->addWidget(Page);
  resize(640, 520);
}

void TformHelpView::ShowFile(const std::string& file) {
  Page->PageBrowser->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
}

TformHelpView* CurrentHelpView() { return TheHelpView().data(); }

void OpenHelpTopic(int topic, QWidget* owner) {
  const std::string file = HelpTopicFile(topic);
  if (UrlOpener() && UrlOpener()("file://" + file)) return;
  // No browser: the program's own view. A dialog being shown blocks every window but its own, so the view
  // belongs to the dialog then; otherwise the one view there is serves, or a new one of the owner.
  QWidget* modal = QApplication::activeModalWidget();
  QPointer<TformHelpView>& view = TheHelpView();
  if (view != nullptr && modal != nullptr && view->parentWidget() != modal) {
    view->close();
    view = nullptr;
  }
  if (view == nullptr) view = new TformHelpView(modal != nullptr ? modal : owner);
  view->ShowFile(file);
  view->show();
  view->raise();
  view->activateWindow();
}

}  // namespace norvex
