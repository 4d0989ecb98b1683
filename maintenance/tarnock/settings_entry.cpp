/*
 * Shows the server's settings in a fixed-size modal form and sends an edited copy back through a
 * save callback. EditServerSettings loads the record, opens the form on it and passes
 * SaveServerSettings as the callback. The constructor fills the widgets once. After that the
 * widgets hold the edits, and Boxes() lays them over the loaded copy in FBoxes. A save that
 * answers false leaves the form open with its edits. FSaved turns true only on the accepting path,
 * and that is the result the caller gets.
 */
#include "maintenance/tarnock/settings_entry.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/form_parts.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kBrowseTitle[] = "Selection Temporary Files Directory";

// The server keeps every number in 16 bits; the lowest value is 0, so the down arrow never goes below it.
constexpr int kSpinMaximum = 65535;

// Rows are 30 pixels apart, starting 24 below the top of the group: row 2 gives y = 84 and its box
// ends at 108, inside the 118 high "Dead Session" group. Label and box are children of the group,
// so they are deleted with it.
QSpinBox* AddNumberRow(QGroupBox* group, int row, const char* caption, const char* name, double value) {
  const int y = 24 + row * 30;
  auto* label = new QLabel(caption, group);
  label->setObjectName(QString("lbl") + name);
  label->setGeometry(12, y + 2, 220, 20);
  auto* box = new QSpinBox(group);
  box->setObjectName(QString("se") + name);
  box->setRange(0, kSpinMaximum);
  box->setSingleStep(1);
  // The limit is applied while the number is still a double, because casting a double too large
  // for int is undefined. A 70000 out of SpinValue shows as 65535, and a fraction such as 300.7 is
  // cut to 300. A negative number is raised to 0 by the box's own range.
  box->setValue(static_cast<int>(std::min(std::trunc(SpinValue(value)), double(kSpinMaximum))));
  box->setGeometry(248, y, 100, 24);
  label->setBuddy(box);
  return box;
}

}  // namespace

TformSettingsEntry::TformSettingsEntry(const TServerSettingsBoxes& boxes, TSave save, QWidget* parent)
    : QDialog(parent), FBoxes(boxes), FSaveFunction(std::move(save)) {
  setObjectName("formSettingsEntry");
  setWindowTitle("Server Settings");
  setFixedSize(380, 356);

  auto* connection = new QGroupBox(" Connection Settings ", this);
  connection->setObjectName("gbConnection");
  connection->setGeometry(8, 8, 364, 112);
  FMaxConnections =
      AddNumberRow(connection, 0, "Maximum Number of Connections:", "MaxConnections", boxes.MaxConnections);
  FConnectTimeout =
      AddNumberRow(connection, 1, "Connection Timeout:", "ConnectTimeout", boxes.ConnectTimeout);
  FDenyLogins = new QCheckBox("Deny New Connections", connection);
  FDenyLogins->setObjectName("cbDenyLogins");
  FDenyLogins->setGeometry(12, 84, 220, 20);
  FDenyLogins->setChecked(boxes.DenyLogins);

  auto* dead = new QGroupBox(" Dead Session ", this);
  dead->setObjectName("gbDeadSession");
  dead->setGeometry(8, 128, 364, 118);
  FDeadExpires = AddNumberRow(dead, 0, "Dead Session Expiration:", "DeadExpires", boxes.DeadSessionExpires);
  FDeadInterval =
      AddNumberRow(dead, 1, "Dead Session Cleanup Interval:", "DeadInterval", boxes.DeadSessionInterval);
  FMaxDead = AddNumberRow(dead, 2, "Maximum Number of Dead Sessions:", "MaxDead", boxes.MaxDeadSessions);

  auto* temp = new QGroupBox(" Temporary Files Directory ", this);
  temp->setObjectName("gbTempDirectory");
  temp->setGeometry(8, 254, 364, 60);
  FTempDirectory = new QLineEdit(temp);
  FTempDirectory->setObjectName("edTempDirectory");
  // The limit holds for set text as well as typed text: a longer loaded or browsed path is cut,
  // and Boxes() then returns the cut path.
  FTempDirectory->setMaxLength(static_cast<int>(kTempDirectoryLength));
  FTempDirectory->setText(QString::fromStdString(boxes.TempDirectory));
  FTempDirectory->setGeometry(12, 24, 248, 24);
  FBrowse = AddButton(temp, "Browse...", "btnBrowse", QRect(268, 22, 84, 28));

  FSave = AddButton(this, "&Save", "btnSave", QRect(196, 320, 84, 28), true);
  FCancel = AddButton(this, "Cancel", "btnCancel", QRect(288, 320, 84, 28));

  connect(FBrowse, &QPushButton::clicked, this, [this] { GuardSlot([this] { BrowseClicked(); }); });
  connect(FSave, &QPushButton::clicked, this, [this] { GuardSlot([this] { SaveClicked(); }); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TServerSettingsBoxes TformSettingsEntry::Boxes() const {
  // Starting from the loaded record carries along whatever has no widget here. A new setting with
  // a widget needs its own line below, or its edits are dropped and the loaded value goes back.
  TServerSettingsBoxes boxes = FBoxes;
  boxes.DenyLogins = FDenyLogins->isChecked();
  boxes.MaxConnections = SpinValue(FMaxConnections->value());
  boxes.ConnectTimeout = SpinValue(FConnectTimeout->value());
  boxes.DeadSessionExpires = SpinValue(FDeadExpires->value());
  boxes.DeadSessionInterval = SpinValue(FDeadInterval->value());
  boxes.MaxDeadSessions = SpinValue(FMaxDead->value());
  boxes.TempDirectory = FTempDirectory->text().toStdString();
  return boxes;
}

void TformSettingsEntry::BrowseClicked() {
  const std::optional<std::string> folder =
      FileDialogs::SelectFolder(kBrowseTitle, FTempDirectory->text().toStdString());
  // A cancelled folder dialog gives no value, and the text stays as it was.
  if (folder) FTempDirectory->setText(QString::fromStdString(*folder));
}

void TformSettingsEntry::SaveClicked() {
  // Without a save function the form simply accepts. A refusal returns before FSaved is touched,
  // so the user can correct the boxes and press Save again.
  if (FSaveFunction && !FSaveFunction(Boxes())) return;
  FSaved = true;
  accept();
}

// The settings are loaded before the form exists. The callback holds remote by reference, which
// works because exec() blocks and the form ends with this call.
bool EditServerSettings(TNORVEXSession& remote, QWidget* parent) {
  TformSettingsEntry form(
      LoadServerSettings(remote),
      [&remote](const TServerSettingsBoxes& boxes) { return SaveServerSettings(remote, boxes); }, parent);
  form.exec();
  return form.Saved();
}

}  // namespace norvex
