#include "maintenance/morlish/progress_forms.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace norvex {

namespace {

constexpr int kFrames = 12;

// Windows without border icons that stay on top.
constexpr Qt::WindowFlags kToolWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

// Shows the window and lets it paint before the caller goes on with work that blocks the event loop.
void ShowPainted(QWidget& window) {
  window.show();
  window.repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

TCopyAnimation::TCopyAnimation(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
  setObjectName("aniCopy");
  setFixedSize(272, 60);
  connect(FTimer, &QTimer::timeout, this, [this] {
    FFrame = (FFrame + 1) % kFrames;
    update();
  });
  FTimer->start(80);
}

void TCopyAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor folder(230, 190, 80);
  painter.setPen(Qt::darkGray);
  painter.setBrush(folder);
  painter.drawRect(8, 20, 44, 32);
  painter.drawRect(width() - 52, 20, 44, 32);
  // The page flies along an arc from the left folder to the right one.
  const double t = static_cast<double>(FFrame) / (kFrames - 1);
  const int x = 20 + static_cast<int>(t * (width() - 80));
  const int y = 24 - static_cast<int>(18 * 4 * t * (1 - t));
  painter.setBrush(Qt::white);
  painter.drawRect(x, y, 18, 22);
}

TformConvertProgress::TformConvertProgress(const std::string& action) : QDialog(nullptr, kToolWindowFlags) {
  setObjectName("formConvertProgress");
  setWindowTitle("Converting");
  setFixedSize(305, 145);
  auto* text = new QLabel("Converting data file.  Please wait...", this);
  text->setObjectName("lblPleaseWait");
  text->setGeometry(16, 12, 273, 16);
  FAction = new QLabel(QString::fromStdString(action), this);
  FAction->setObjectName("lblAction");
  FAction->setGeometry(16, 36, 273, 16);
  auto* animation = new TCopyAnimation(this);
  animation->move(16, 68);
}

TformBackupData::TformBackupData() : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName("formBackupData");
  setWindowTitle("Backup Data");
  setFixedSize(353, 185);
  auto* notice = new QLabel(kNotice, this);
  notice->setObjectName("lblNotice");
  notice->setWordWrap(true);
  notice->setGeometry(16, 12, 321, 80);
  auto* animation = new TCopyAnimation(this);
  animation->move(40, 108);
}

TScreenSchemaProgress::TScreenSchemaProgress(std::function<void(const std::string&)> log)
    : FLog(std::move(log)) {}

TScreenSchemaProgress::~TScreenSchemaProgress() = default;

void TScreenSchemaProgress::ShowAction(const std::string& action) {
  // One window per statement: the last one goes before the next is shown.
  const uint64_t shown = ++FShown;
  FProgress.reset();
  FProgress = std::make_unique<TformConvertProgress>(action);
  ShowPainted(*FProgress);
  // The statement runs without the event loop once this returns: the window goes at the loop's next turn,
  // when its statement is over, unless a later step has replaced it by then.
  QTimer::singleShot(0, &FContext, [this, shown] {
    if (FShown == shown) FProgress.reset();
  });
}

void TScreenSchemaProgress::BackupStarted() {
  ++FShown;
  FProgress.reset();
  FBackup = std::make_unique<TformBackupData>();
  ShowPainted(*FBackup);
}

void TScreenSchemaProgress::BackupEnded(bool, const std::string& error) {
  FBackup.reset();
  if (!error.empty() && FLog) FLog("The backup before the conversion failed: " + error);
}

void TScreenSchemaProgress::Notice(const std::string& text) {
  if (FLog) FLog(text);
}

void TScreenSchemaProgress::Finish() {
  FProgress.reset();
  FBackup.reset();
}

}  // namespace norvex
