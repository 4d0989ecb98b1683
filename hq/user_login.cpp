/*
 * Runs the staff login: a modal dialog takes a PIN, a code with password or a finger, and asks the
 * functions in TLoginChecks, so it reads no table itself. Typed and scanned logins meet in
 * TryLogin, which closes the dialog or counts a refusal; typed ones first pass PressLogin, which
 * holds them back during a wait. TryLogin and Tick share FSecondsLeft with the Login button, so
 * UpdateLoginButton has to follow each change to it. Execute sees to the first staff member, then
 * sets the layout, loads the default login and runs the dialog.
 */
#include "hq/user_login.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "engine/components/table_component.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/data_module_main.h"
#include "hq/security/fingerprint_dialogs.h"
#include "hq/security/fingerprint_login.h"
#include "hq/text_helpers.h"
#include "platform/base/user_registry.h"
#include "platform/fingerprint/fingerprint_device.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kInstructions[] = "Enter your login information to access this program.";
constexpr char kRefused[] = "Access denied. The information entered is not valid";
constexpr char kWelcome[] =
    "Welcome to Corvessa Headquarters!  An administrator staff \r\n"
    "member must be set up first. Then you will need to enter the \r\n"
    "Personal Identification Number (PIN) for that person. \r\n\r\n"
    "Click OK to set up this account now.";
constexpr int kLongestWait = 30;

QLabel* Label(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, width, height);
  return label;
}

}  // namespace

// The functions keep a reference to `data`, so the data module must outlive each copy of the
// checks. Three of them share the Staff table through a shared_ptr, which frees it with the last
// copy.
TLoginChecks LoginChecksOf(TDataModuleMain& data) {
  TLoginChecks checks;
  checks.NoUsersYet = [&data] { return data.NoUsersYet(); };
  checks.LoginUser = [&data](const std::string& code, const std::string& password, bool pinOnly, bool admin) {
    return data.LoginUser(code, password, pinOnly, admin);
  };
  // The dialog's own Staff table, walked in its primary order (RecordID: the order rows were added).
  auto staff = std::make_shared<TNORVEXTable>(nullptr);
  staff->SetSessionName("RemoteSession");
  staff->SetDatabaseName("AppDatabase");
  staff->SetTableName("Staff");
  checks.FindFingerprint = [staff](const TFingerprintFeatureSet& features) {
    // The table is opened on first use and then stays open, so Refresh is what lets a later sample
    // see rows changed in the meantime.
    if (!staff->Active()) staff->Open();
    staff->Refresh();
    return FindFingerprintOwner(*staff, FingerprintDevice(), features);
  };
  checks.FingerprintCandidates = [staff] {
    if (!staff->Active()) staff->Open();
    staff->Refresh();
    return StaffFingerprintTemplates(*staff, FingerprintDevice());
  };
  checks.FingerprintVerified = [&data](const std::string& code) { data.FingerprintVerified(code); };
  checks.FingerprintLoggedIn = [staff, &data](const std::string& code) {
    if (!staff->Active()) staff->Open();
    // FindKey searches the current index, so the table has to be on "By Code" first. A code
    // without a row leaves Staff unchanged.
    staff->SetIndexName("By Code");
    const bool found = staff->FindKey({Variant(code)});
    if (found) {
      staff->Edit();
      staff->FieldByName("Last Login")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
      staff->Post();
    }
    staff->SetIndexName("");
  };
  checks.FingerprintRefused = [&data] {
    data.WriteAuditRecord(autAccess, "", "", "Fingerprint login attempt failed.", "", "", 0);
  };
  return checks;
}

TFirstRunStaffEntry& FirstRunStaffEntry() {
  // The staff entry in its first-run mode sets up the first staff member.
  static TFirstRunStaffEntry entry = [](QWidget* owner) { return StaffEntry::Execute(owner, "aDmin", "", false); };
  return entry;
}

// For example ";12-34567890123456" is cut to ";12-34567890123", and its digits give
// "1234567890123", 13 of them. Without a ";" the digits are picked before the cut, so separators
// use up none of the 15 places.
std::string LoginPasswordText(const std::string& typed) {
  std::string text = typed;
  if (text.find(';') != std::string::npos) text = text.substr(0, 15);
  if (text.empty() || text[0] != '~') text = KeepOnlyDigits(text, 0);
  if (text.size() > 15) text.resize(15);
  return text;
}

TformUserLogin::TformUserLogin(QWidget* owner, TLoginChecks checks)
    : QDialog(owner), FChecks(std::move(checks)) {
  setObjectName(QStringLiteral("formUserLogin"));
  setWindowTitle(QStringLiteral("Login"));
  setFixedSize(420, 190);

  panelColor = new QFrame(this);
  panelColor->setObjectName(QStringLiteral("panelColor"));
  panelColor->setGeometry(0, 0, 60, 190);
  QPalette band = panelColor->palette();
  band.setColor(QPalette::Window, QColor(161, 38, 34));
  panelColor->setPalette(band);
  panelColor->setAutoFillBackground(true);

  labInstructions = Label(this, "labInstructions", kInstructions, 72, 8, 340, 32);
  labInstructions->setWordWrap(true);
  labUser = Label(this, "labUser", "User:", 72, 54, 80, 16);
  edUserCode = new QLineEdit(this);
  edUserCode->setObjectName(QStringLiteral("edUserCode"));
  edUserCode->setGeometry(160, 50, 120, 22);
  edUserCode->setMaxLength(10);
  labPassword = Label(this, "labPassword", "Password:", 72, 86, 80, 16);
  edPassword = new QLineEdit(this);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setGeometry(160, 82, 120, 22);
  edPassword->setEchoMode(QLineEdit::Password);
  labFingerprint = Label(this, "labFingerprint", "", 72, 116, 230, 16);
  Image2 = Label(this, "Image2", "", 300, 44, 100, 90);
  Image2->setScaledContents(true);

  btnLogin = new QPushButton(QStringLiteral("&Login"), this);
  btnLogin->setObjectName(QStringLiteral("btnLogin"));
  btnLogin->setGeometry(236, 150, 80, 28);
  btnLogin->setDefault(true);
  btnLogin->setEnabled(false);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(326, 150, 80, 28);

  WaitTimer = new QTimer(this);
  WaitTimer->setObjectName(QStringLiteral("WaitTimer"));
  WaitTimer->setInterval(1000);

  // The user code is kept in capitals as it is typed.
  connect(edUserCode, &QLineEdit::textEdited, this, [this](const QString& text) {
    // setText moves the cursor to the end, so its place is saved for someone typing in mid-text.
    // setText emits textChanged but not textEdited, so this handler does not call itself.
    const int at = edUserCode->cursorPosition();
    edUserCode->setText(text.toUpper());
    edUserCode->setCursorPosition(at);
  });
  // A card reader types its track between ";" and "?": both go as they are typed.
  connect(edPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('?'))) return;
    QString kept = text;
    int at = edPassword->cursorPosition();
    // Runs from the end, so a removal does not shift characters still to be looked at. Each one
    // removed before the cursor pulls it back by one: a ";" typed in front of "12" leaves the
    // cursor at 1, and it returns to 0.
    for (int i = kept.size() - 1; i >= 0; --i) {
      if (kept[i] != QLatin1Char(';') && kept[i] != QLatin1Char('?')) continue;
      kept.remove(i, 1);
      if (i < at) --at;
    }
    edPassword->setText(kept);
    edPassword->setCursorPosition(at);
  });
  connect(edUserCode, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
  connect(edPassword, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
  connect(btnLogin, &QPushButton::clicked, this, [this] { GuardSlot([this] { PressLogin(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FLoginPressed = false;
    reject();
  });
  connect(WaitTimer, &QTimer::timeout, this, [this] { Tick(); });

  // The handlers go in before ScanForFingerprints starts the capture, so an early event finds them
  // set. They hold `this`; the capture, being a member, is destroyed before the child widgets they
  // write to.
  FCapture = FingerprintDevice().NewCapture();
  FCapture->Events.OnReaderConnect = [this](const std::string&) {
    ShowFingerprintText(QStringLiteral("Fingerprint scanning is active"), false);
  };
  FCapture->Events.OnReaderDisconnect = [this](const std::string&) {
    ShowFingerprintText(QStringLiteral("Fingerprint scanning is not active"), false);
  };
  FCapture->Events.OnComplete = [this](const std::string&, const TFingerprintSample& sample) {
    if (FFingerprintActive) GuardSlot([&] { FingerprintSample(sample); });
  };
  FCapture->Plan.Candidates = [this] {
    return FChecks.FingerprintCandidates ? FChecks.FingerprintCandidates() : std::vector<TFingerprintTemplate>();
  };
  ScanForFingerprints();
}

// Defined here because the header only forward-declares IFingerprintCapture, and unique_ptr needs
// the full type to delete it.
TformUserLogin::~TformUserLogin() = default;

void TformUserLogin::ScanForFingerprints() {
  // The flag goes up only after StartCapture has returned, so a failed restart ends with it off.
  // OnComplete ignores samples while it is off.
  FFingerprintActive = false;
  try {
    FCapture->StartCapture();
    FFingerprintActive = true;
  } catch (const EFingerprintError&) {
    // No reader or no driver: the PIN login is all there is.
  }
}

void TformUserLogin::ShowFingerprintText(const QString& text, bool alarm) {
  labFingerprint->setText(text);
  labFingerprint->setStyleSheet(alarm ? QStringLiteral("color: red;") : QString());
}

void TformUserLogin::FingerprintSample(const TFingerprintSample& sample) {
  IFingerprintDevice& device = FingerprintDevice();
  ShowFingerprintPicture(Image2, device.ConvertToPicture(sample));
  TFingerprintFeatureSet features;
  // A poor sample is not a refusal: nothing is searched and FingerprintRefused is not called.
  if (device.CreateFeatureSet(sample, TFingerprintPurpose::Verification, features) != 0) {
    ShowFingerprintText(QStringLiteral("Quality of the fingerprint sample was poor. Try again."), true);
    return;
  }
  const std::string code = FChecks.FindFingerprint ? FChecks.FindFingerprint(features) : std::string();
  if (code.empty()) {
    Beep();
    ShowFingerprintText(QStringLiteral("Fingerprint not valid!"), false);
    if (FChecks.FingerprintRefused) FChecks.FingerprintRefused();
    ScanForFingerprints();
    return;
  }
  // Setting the boxes from code does not run the typing handlers, so the code and the marker
  // arrive there unaltered.
  edUserCode->setText(QString::fromStdString(code));
  edPassword->setText(QString::fromLatin1(kFingerprintMarker));
  ShowFingerprintText(QStringLiteral("Verified fingerprint."), false);
  // The marker passes the check only for the staff member just verified here, and only once.
  if (FChecks.FingerprintVerified) FChecks.FingerprintVerified(code);
  // Calls TryLogin rather than PressLogin, so a wait set by refused PINs does not hold up a
  // matched finger. After a refusal the marker must not stay in the box as if it had been typed.
  if (TryLogin()) {
    if (FChecks.FingerprintLoggedIn) FChecks.FingerprintLoggedIn(code);
  } else {
    edPassword->clear();
  }
}

void TformUserLogin::SetPinOnly(bool pinOnly) { SetPinOnly(pinOnly, QCoreApplication::arguments()); }

// Only `true` changes the layout, which the constructor builds with both boxes. Hiding the user
// box is also what tells TryLogin and UpdateLoginButton that the login is PIN-only. The PIN row
// moves up 24 pixels into the free space, the box from 82 to 58.
void TformUserLogin::SetPinOnly(bool pinOnly, const QStringList& arguments) {
  if (pinOnly) {
    labUser->hide();
    edUserCode->hide();
    labPassword->move(labPassword->x(), 62);
    edPassword->move(edPassword->x(), 58);
    labPassword->setText(QStringLiteral("Enter PIN:"));
    if (arguments.size() > 1 && arguments[1].toLower() == QLatin1String("sample"))
      labInstructions->setText(QStringLiteral("Sample data is being accessed.  Use PIN: 586"));
  }
  UpdateLoginButton();
}

void TformUserLogin::LoadDefaultLogin() {
  const std::optional<std::string> login =
      TUserRegistry().ReadString("\\Software\\Corvessa HQ\\Setup", "Login");
  // The typing handler does not run for setText, so a ";" in the stored login stays in the box
  // until LoginPasswordText handles it. With nothing stored the box is left alone.
  if (login) edPassword->setText(QString::fromStdString(*login).toUpper());
  UpdateLoginButton();
}

void TformUserLogin::UpdateLoginButton() {
  // isHidden() asks whether the box itself was hidden. isVisible() would not do, as it is false
  // for the children of a dialog not yet shown.
  const bool filled =
      !edPassword->text().isEmpty() && (edUserCode->isHidden() || !edUserCode->text().isEmpty());
  btnLogin->setEnabled(filled && FSecondsLeft == 0);
}

bool TformUserLogin::PressLogin() {
  // The button is off during a wait, but this method is public and can be called without it.
  if (FSecondsLeft > 0) return false;
  return TryLogin();
}

bool TformUserLogin::TryLogin() {
  // Set before accept(), which ends exec(), and put back to false on a refusal, so closing the
  // dialog after one does not count as a login.
  FLoginPressed = true;
  const std::string password = LoginPasswordText(edPassword->text().toStdString());
  const bool pinOnly = edUserCode->isHidden();
  if (FChecks.LoginUser(edUserCode->text().toStdString(), password, pinOnly, false)) {
    accept();
    return true;
  }
  FLoginPressed = false;
  labInstructions->setText(QString::fromLatin1(kRefused));
  // With the refused entry selected, the next key typed replaces it.
  edPassword->selectAll();
  // A four-digit PIN would otherwise be guessed in an afternoon: from the third refusal on, each try waits
  // twice as long as the one before, up to half a minute.
  if (++FRefusals >= 3) {
    // The third refusal gives 1 << 0 = 1 second, the fifth 4 and the seventh 16; from the eighth
    // on 1 << 5 = 32 is cut to 30. Holding the shift at 5 keeps it from overflowing however many
    // refusals come. FRefusals is not set back while the dialog lives.
    FSecondsLeft = std::min(kLongestWait, 1 << std::min(FRefusals - 3, 5));
    ShowWait();
    WaitTimer->start();
  }
  UpdateLoginButton();
  return false;
}

void TformUserLogin::ShowWait() {
  labInstructions->setText(QString::fromLatin1(kRefused) +
                           QStringLiteral(". Try again in %1 s.").arg(FSecondsLeft));
}

void TformUserLogin::Tick() {
  // A tick with no wait running changes nothing, so the count cannot fall below zero.
  if (FSecondsLeft <= 0) return;
  if (--FSecondsLeft > 0) {
    ShowWait();
  } else {
    WaitTimer->stop();
    labInstructions->setText(QString::fromLatin1(kRefused));
  }
  UpdateLoginButton();
}

namespace UserLogin {

bool Execute(QWidget* owner, bool pinOnly, TLoginChecks checks) {
  // The dialog gets its own copy of the checks, and the loop below goes on using this one.
  TformUserLogin dialog(owner, checks);
  // Staff is asked again after each set-up, so a returned code alone does not open the dialog.
  // Cancelling the welcome, an empty code or an unset entry ends the login with false.
  while (checks.NoUsersYet()) {
    if (Dialogs::Show(TDialogKind::Information, kWelcome, TDialogButtons::OkCancel) != TDialogAnswer::Ok)
      return false;
    const std::string code = FirstRunStaffEntry() ? FirstRunStaffEntry()(owner) : std::string();
    if (code.empty()) return false;
  }
  dialog.SetPinOnly(pinOnly);
  dialog.LoadDefaultLogin();
  dialog.exec();
  // FLoginPressed, not the result of exec(), tells a login from a dialog closed some other way.
  return dialog.LoginPressed();
}

}  // namespace UserLogin

}  // namespace norvex
