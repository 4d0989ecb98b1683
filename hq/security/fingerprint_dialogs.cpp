/*
 * Builds the two fingerprint dialogs in code and drives them from the reader's events.
 * Registration turns each completed sample into features, feeds them to an enrollment until its
 * template is ready, and keeps the step labels in line with the count. The test dialog checks each
 * sample against one given template. Both take their device from FingerprintDevice() and hold a
 * capture of their own, whose plan and handlers are set before StartCapture. The Execute functions
 * run a dialog modally and convert between a template and its stored form.
 */
#include "hq/security/fingerprint_dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kTouchAgain[] = "Touch your registered finger on the fingerprint reader.";

// The parent widget owns the label and deletes it, so callers keep the plain pointer and must not
// delete it.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
              int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, width, height);
  return label;
}

QLabel* Picture(QWidget* parent, int left, int top) {
  QLabel* image = Label(parent, "Image", QString(), left, top, 120, 140);
  image->setFrameShape(QFrame::Box);
  // Scans come in whatever size the reader gives; scaling fits each to this fixed frame.
  image->setScaledContents(true);
  return image;
}

// Closing rejects the dialog, which ends exec() without touching what was captured so far.
QPushButton* CloseButton(QDialog* dialog, int left, int top) {
  auto* button = new QPushButton(QStringLiteral("&Close"), dialog);
  button->setObjectName(QStringLiteral("btnClose"));
  button->setGeometry(left, top, 80, 28);
  QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
  return button;
}

}  // namespace

// Returns a reference so that a caller can assign another function. The static is built on first
// use, with the application's bell as its default.
std::function<void()>& BeepHook() {
  static std::function<void()> hook = [] { QApplication::beep(); };
  return hook;
}

void Beep() {
  // An empty hook means silence; calling an empty std::function would throw
  // std::bad_function_call.
  if (BeepHook()) BeepHook()();
}

void ShowFingerprintPicture(QLabel* image, const TFingerprintPicture& picture) {
  // A picture without size, or with fewer bytes than its size needs, clears the label instead of
  // reading past the buffer: 3 by 4 pixels need at least 12 bytes, so 11 clear it. The factors are
  // widened first so that the product is not computed in int.
  if (picture.Width <= 0 || picture.Height <= 0 ||
      picture.Grey.size() < static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height)) {
    image->clear();
    return;
  }
  // The rows are packed, so the line length is passed as Width. Without it QImage expects each row
  // padded to a multiple of four bytes, and a picture 10 wide would be read 12 bytes a row.
  const QImage grey(picture.Grey.data(), picture.Width, picture.Height, picture.Width,
                    QImage::Format_Grayscale8);
  // The QImage above only borrows the bytes of picture.Grey; the copy has its own pixels, so
  // nothing shown depends on the caller's buffer.
  image->setPixmap(QPixmap::fromImage(grey.copy()));
}

// ---- Registration ----

TformRegisterFingerprint::TformRegisterFingerprint(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formRegisterFingerprint"));
  setWindowTitle(QStringLiteral("Fingerprint Login"));
  setFixedSize(420, 260);
  labTitle = Label(this, "labTitle", QStringLiteral("Register a Fingerprint"), 12, 8, 260, 20);
  QFont bold = labTitle->font();
  bold.setBold(true);
  labTitle->setFont(bold);
  labSubtitle =
      Label(this, "labSubtitle", QStringLiteral("You must successfully scan your fingerprint four times."),
            12, 32, 260, 32);
  labSubtitle->setWordWrap(true);
  labMessage = Label(this, "labMessage", QString(), 12, 116, 260, 64);
  labMessage->setWordWrap(true);
  Image = Picture(this, 288, 8);
  // Labels 36 wide stand 44 apart, at 12, 56, 100 and 144, which leaves a gap of 8. They must
  // exist before ShowStep or the timer paints them.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "labStep" + std::to_string(i + 1);
    labSteps[static_cast<size_t>(i)] =
        Label(this, name.c_str(), QString::number(i + 1), 12 + i * 44, 72, 36, 32);
    labSteps[static_cast<size_t>(i)]->setAlignment(Qt::AlignCenter);
  }
  btnClose = CloseButton(this, 328, 220);
  BlinkTimer = new QTimer(this);
  BlinkTimer->setObjectName(QStringLiteral("BlinkTimer"));
  BlinkTimer->setInterval(1000);
  // The timer only flips the phase and repaints; the looks themselves change in ShowStep alone.
  connect(BlinkTimer, &QTimer::timeout, this, [this] {
    FBlinkShown = !FBlinkShown;
    PaintSteps();
  });
  BlinkTimer->start();

  labMessage->setText(QStringLiteral("Starting Fingerprint Registration Mode..."));
  IFingerprintDevice& device = FingerprintDevice();
  // One enrollment serves the whole dialog, because it gathers the features of successive scans.
  FEnrollment = device.NewEnrollment();
  FCapture = device.NewCapture();
  FCapture->Plan.Purpose = TFingerprintPurpose::Enrollment;
  TFingerprintEvents& events = FCapture->Events;
  // Makes a handler that ignores its string argument and shows a fixed text. It keeps only the
  // pointer, so pass string literals, which outlive the dialog.
  auto say = [this](const char* text) {
    return [this, text](const std::string&) { labMessage->setText(text); };
  };
  events.OnFingerGone = say("Finger is gone");
  events.OnFingerTouch = say("Finger is on sensor");
  events.OnReaderConnect = say("Fingerprint reader is connected");
  events.OnReaderDisconnect = say("Fingerprint reader is not connected");
  events.OnSampleQuality = [this](const std::string&, int feedback) {
    labMessage->setText(feedback == 0 ? QStringLiteral("Fingerprint sample is good")
                                      : QStringLiteral("Fingerprint sample is bad"));
  };
  events.OnComplete = [this](const std::string&, const TFingerprintSample& sample) {
    GuardSlot([&] { SampleComplete(sample); });
  };
  FCapture->StartCapture();
  FSampleNumber = 0;
  Image->clear();
  ShowStep(0, false);
  // Set after StartCapture, so the instruction replaces the starting message and whatever an event
  // wrote in the meantime.
  labMessage->setText(QStringLiteral(
      "Press and hold your finger flat on the fingerprint reader until the screen indicates that the scan is "
      "successful."));
}

TformRegisterFingerprint::~TformRegisterFingerprint() = default;

void TformRegisterFingerprint::SampleComplete(const TFingerprintSample& sample) {
  // A sample that arrives after the template is complete must not add features or accept the
  // dialog again.
  if (FReady) return;
  IFingerprintDevice& device = FingerprintDevice();
  labMessage->setText(QStringLiteral("The fingerprint sample was captured"));
  // The picture is shown before the features are judged, so the user also sees a scan that is then
  // refused.
  ShowFingerprintPicture(Image, device.ConvertToPicture(sample));
  TFingerprintFeatureSet features;
  if (device.CreateFeatureSet(sample, TFingerprintPurpose::Enrollment, features) != 0) {
    // A failed scan adds nothing to the enrollment and keeps the count: after one good scan the
    // second label turns to Failed, and the next good scan still counts as the second.
    ShowStep(FSampleNumber, true);
    return;
  }
  labMessage->setText(QStringLiteral("Touch the fingerprint reader again with the same finger"));
  FEnrollment->AddFeatures(features);
  // The count comes from the enrollment and not from a counter here: with three feature sets still
  // needed the step is 4 - 3 = 1.
  FSampleNumber = 4 - FEnrollment->FeaturesNeeded();
  ShowStep(FSampleNumber, false);
  if (FEnrollment->TemplateStatus() == kFingerprintTemplateReady) {
    // The template is stored before FReady is set, since Execute reads it on the strength of that
    // flag once accept() has ended exec().
    FTemplate = FEnrollment->Template();
    FReady = true;
    FCapture->StopCapture();
    labMessage->setText(QStringLiteral("Fingerprint template is compete"));
    accept();
  }
}

// Labels before the step are Done, the one at the step is Waiting or Failed, and the rest are
// Idle. Step 1 with failed set gives Done, Failed, Idle, Idle; step 4 matches no label, so all
// four are Done.
void TformRegisterFingerprint::ShowStep(int step, bool failed) {
  FStep = step < 0 ? 0 : (step > 4 ? 4 : step);
  for (int i = 0; i < 4; ++i) {
    TStepLook look = TStepLook::Idle;
    if (i < FStep) {
      look = TStepLook::Done;
    } else if (i == FStep) {
      look = failed ? TStepLook::Failed : TStepLook::Waiting;
    }
    FLooks[static_cast<size_t>(i)] = look;
  }
  PaintSteps();
}

// Repaints from FLooks and the blink phase only, so both ShowStep and the timer can call it at any
// moment after the labels are made.
void TformRegisterFingerprint::PaintSteps() {
  const QPalette palette = this->palette();
  for (size_t i = 0; i < 4; ++i) {
    QColor background = palette.color(QPalette::Button);
    QColor text = Qt::gray;
    bool blinks = false;
    switch (FLooks[i]) {
      case TStepLook::Idle:
        break;
      case TStepLook::Waiting:
        blinks = true;
        break;
      case TStepLook::Done:
        background = palette.color(QPalette::Highlight);
        text = Qt::black;
        break;
      case TStepLook::Failed:
        background = Qt::red;
        blinks = true;
        break;
    }
    // A blinking label's number shows for one second and hides for the next.
    if (blinks && !FBlinkShown) text = background;
    labSteps[i]->setStyleSheet(QStringLiteral("background-color: %1; color: %2; border: 1px solid gray;")
                                   .arg(background.name(), text.name()));
  }
}

// ---- Test ----

TformTestFingerprint::TformTestFingerprint(QWidget* owner, TFingerprintTemplate fingerprint)
    : QDialog(owner), FTemplate(std::move(fingerprint)) {
  setObjectName(QStringLiteral("formTestFingerprint"));
  setWindowTitle(QStringLiteral("Fingerprint Login"));
  setFixedSize(420, 220);
  labTitle = Label(this, "labTitle", QStringLiteral("Test a Fingerprint"), 12, 8, 260, 20);
  QFont bold = labTitle->font();
  bold.setBold(true);
  labTitle->setFont(bold);
  labMessage = Label(this, "labMessage", QStringLiteral("Please wait..."), 12, 36, 260, 72);
  labMessage->setWordWrap(true);
  labStatus = Label(this, "labStatus", QString(), 12, 116, 260, 56);
  labStatus->setWordWrap(true);
  Image = Picture(this, 288, 8);
  btnClose = CloseButton(this, 328, 180);

  FCapture = FingerprintDevice().NewCapture();
  // Gives a reader that matches by itself the one template under test. The list is built when
  // asked for, from the dialog's own FTemplate.
  FCapture->Plan.Candidates = [this] { return std::vector<TFingerprintTemplate>{FTemplate}; };
  FCapture->Events.OnReaderConnect = [this](const std::string&) {
    labStatus->setText(QStringLiteral("Fingerprint reader is connected"));
  };
  FCapture->Events.OnReaderDisconnect = [this](const std::string&) {
    labStatus->setText(QStringLiteral("Fingerprint reader is disconnected"));
  };
  FCapture->Events.OnComplete = [this](const std::string&, const TFingerprintSample& sample) {
    GuardSlot([&] { SampleComplete(sample); });
  };
}

TformTestFingerprint::~TformTestFingerprint() = default;

// Capture starts when the window becomes active and not in the constructor, so "Please wait..."
// stands until then. The event still goes on to QDialog, which needs it for its own handling.
bool TformTestFingerprint::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) GuardSlot([this] { Activate(); });
  return QDialog::event(e);
}

void TformTestFingerprint::Activate() {
  Image->clear();
  FCapture->StartCapture();
  labMessage->setText(QString::fromLatin1(kTouchAgain));
}

void TformTestFingerprint::SampleComplete(const TFingerprintSample& sample) {
  IFingerprintDevice& device = FingerprintDevice();
  ShowFingerprintPicture(Image, device.ConvertToPicture(sample));
  TFingerprintFeatureSet features;
  // Features are made for verification here, while registration asks for enrollment features; the
  // purpose must fit what the features are used for.
  if (device.CreateFeatureSet(sample, TFingerprintPurpose::Verification, features) != 0) {
    // Poor quality is reported in labStatus and leaves labMessage alone; a verdict goes to
    // labMessage. Capture is not stopped in either case, so the user can try again.
    labStatus->setText(QStringLiteral("The quality of the sample if poor\r\r") +
                       QString::fromLatin1(kTouchAgain));
    return;
  }
  const bool verified = device.Verify(features, FTemplate);
  labMessage->setText((verified ? QStringLiteral("Fingerprint is verified.\r\r")
                                : QStringLiteral("Fingerprint was not verified\r\r")) +
                      QString::fromLatin1(kTouchAgain));
}

namespace RegisterFingerprint {

bool Execute(QWidget* owner, TFingerprintBytes& stored) {
  TformRegisterFingerprint dialog(owner);
  dialog.exec();
  // The flag decides, not the result of exec(): closing early leaves it false, and the caller's
  // bytes are not touched.
  if (!dialog.TemplateReady()) return false;
  stored = StoredTemplate(FingerprintDevice().Serialize(dialog.Template()));
  return true;
}

}  // namespace RegisterFingerprint

namespace TestFingerprint {

void Execute(QWidget* owner, const TFingerprintBytes& stored) {
  // The template is read before the dialog is built, so a failure to read it leaves this function
  // with no window shown.
  TformTestFingerprint dialog(owner, FingerprintDevice().Deserialize(SerialisedTemplate(stored)));
  dialog.exec();
}

}  // namespace TestFingerprint

}  // namespace norvex
