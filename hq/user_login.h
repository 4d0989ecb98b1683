#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace norvex {

class IFingerprintCapture;
class TDataModuleMain;
struct TFingerprintFeatureSet;
struct TFingerprintSample;
struct TFingerprintTemplate;

// What the login dialog needs from the data module.
struct TLoginChecks {
  std::function<bool()> NoUsersYet;
  std::function<bool(const std::string& code, const std::string& password, bool pinOnly,
                     bool administratorOnly)>
      LoginUser;
  // The Code of the staff member whose stored fingerprint the feature set matches (Staff in its primary
  // order), empty when nobody's does.
  std::function<std::string(const TFingerprintFeatureSet& features)> FindFingerprint;
  // The stored templates FindFingerprint walks, in its order: what a reader matching on the device tries.
  std::function<std::vector<TFingerprintTemplate>()> FingerprintCandidates;
  // The fingerprint check has just verified this staff member: the next check of the code with the marker
  // passes once.
  std::function<void(const std::string& code)> FingerprintVerified;
  // A fingerprint login went through: the staff member's "Last Login" becomes the server's time.
  std::function<void(const std::string& code)> FingerprintLoggedIn;
  // A sample matched nobody: the audit row.
  std::function<void()> FingerprintRefused;
};
TLoginChecks LoginChecksOf(TDataModuleMain& data);

// The staff entry in its first-run mode: sets up the first staff member and gives the saved code, or empty.
using TFirstRunStaffEntry = std::function<std::string(QWidget* owner)>;
// The program's entry: the staff entry in its first-run mode (tests replace it).
TFirstRunStaffEntry& FirstRunStaffEntry();

// The text the login step sends for a PIN box's contents: a text holding ";" is first cut to 15 characters;
// unless it begins with "~", only its digits stay; then it is cut to 15 characters.
std::string LoginPasswordText(const std::string& typed);

// The staff login: a PIN (or user code and password) typed or swiped, or a finger on the reader. A refused
// try leaves the dialog open; from the third refusal on each further typed try waits 1, 2, 4 ... up to 30
// seconds first. Fingerprint capture runs from creation until the dialog is destroyed; without a reader it
// never runs and the PIN login is all there is.
class TformUserLogin : public QDialog {
 public:
  TformUserLogin(QWidget* owner, TLoginChecks checks);
  ~TformUserLogin() override;

  // Sets the layout for PIN-only logins and the hint of the sample data when the program's first argument
  // (after its name) is "sample" in any case.
  void SetPinOnly(bool pinOnly, const QStringList& arguments);
  void SetPinOnly(bool pinOnly);
  // The user's default login (settings "\Software\Corvessa HQ\Setup", "Login"), upper-cased, into the
  // password box.
  void LoadDefaultLogin();
  // "&Login": checks the login; true when the dialog closed logged in.
  bool PressLogin();
  // One second of a refused login's wait.
  void Tick();
  bool LoginPressed() const { return FLoginPressed; }
  bool FingerprintActive() const { return FFingerprintActive; }
  // Starts fingerprint capture; a missing reader or driver leaves it off.
  void ScanForFingerprints();
  int SecondsToWait() const { return FSecondsLeft; }

  QFrame* panelColor = nullptr;
  QLabel* labInstructions = nullptr;
  QLabel* labUser = nullptr;
  QLineEdit* edUserCode = nullptr;
  QLabel* labPassword = nullptr;
  QLineEdit* edPassword = nullptr;
  QLabel* labFingerprint = nullptr;
  QLabel* Image2 = nullptr;
  QPushButton* btnLogin = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* WaitTimer = nullptr;

 private:
  void UpdateLoginButton();
  void ShowWait();
  // Sends the boxes to the login check; true when the dialog closed logged in.
  bool TryLogin();
  void FingerprintSample(const TFingerprintSample& sample);
  void ShowFingerprintText(const QString& text, bool alarm);

  TLoginChecks FChecks;
  std::unique_ptr<IFingerprintCapture> FCapture;
  bool FFingerprintActive = false;
  bool FLoginPressed = false;
  int FRefusals = 0;
  int FSecondsLeft = 0;
};

namespace UserLogin {
// The login of the program: the first run's set-up when Staff is empty, then the dialog; true when a staff
// member logged in.
bool Execute(QWidget* owner, bool pinOnly, TLoginChecks checks);
}  // namespace UserLogin

}  // namespace norvex
