#pragma once

#include <QDialog>
#include <functional>

#include "maintenance/tarnock/core/server_settings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace norvex {

// "Server Settings": the boxes of the server's configuration. "&Save" (the default button) hands the boxes to
// the save function and closes only when it answers true; "Cancel" and Esc close without a call. The address
// lists are not shown and go back as they came.
class TformSettingsEntry : public QDialog {
 public:
  using TSave = std::function<bool(const TServerSettingsBoxes& boxes)>;

  TformSettingsEntry(const TServerSettingsBoxes& boxes, TSave save, QWidget* parent = nullptr);

  // The boxes as they stand.
  TServerSettingsBoxes Boxes() const;
  bool Saved() const { return FSaved; }

  // "Browse...": the folder dialog opens at the box's folder and a chosen folder replaces the box's text.
  void BrowseClicked();
  void SaveClicked();

  QSpinBox* MaxConnectionsBox() const { return FMaxConnections; }
  QSpinBox* ConnectTimeoutBox() const { return FConnectTimeout; }
  QCheckBox* DenyLoginsBox() const { return FDenyLogins; }
  QSpinBox* DeadExpiresBox() const { return FDeadExpires; }
  QSpinBox* DeadIntervalBox() const { return FDeadInterval; }
  QSpinBox* MaxDeadBox() const { return FMaxDead; }
  QLineEdit* TempDirectoryBox() const { return FTempDirectory; }
  QPushButton* BrowseButton() const { return FBrowse; }
  QPushButton* SaveButton() const { return FSave; }
  QPushButton* CancelButton() const { return FCancel; }

 private:
  TServerSettingsBoxes FBoxes;
  TSave FSaveFunction;
  bool FSaved = false;
  QSpinBox* FMaxConnections;
  QSpinBox* FConnectTimeout;
  QCheckBox* FDenyLogins;
  QSpinBox* FDeadExpires;
  QSpinBox* FDeadInterval;
  QSpinBox* FMaxDead;
  QLineEdit* FTempDirectory;
  QPushButton* FBrowse;
  QPushButton* FSave;
  QPushButton* FCancel;
};

}  // namespace norvex
