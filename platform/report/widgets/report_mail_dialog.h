#pragma once

#include <QDialog>

#include <string>

#include "platform/report/widgets/report_mail.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace norvex {

// The mail server settings: host, port, security, user, password (masked), sender and CA file.
class TReportMailSettingsDialog : public QDialog {
 public:
  TReportMailSettingsDialog(const TReportMailSettings& settings, QWidget* parent = nullptr);
  TReportMailSettings Settings() const;

 private:
  QLineEdit* FHost;
  QSpinBox* FPort;
  QComboBox* FSecurity;
  QLineEdit* FUser;
  QLineEdit* FPassword;
  QLineEdit* FSender;
  QLineEdit* FCAFile;
};

// The message of a report sent by e-mail: To, Cc, Subject (the document name at first), message, and
// "Settings..." for the mail server. OK checks the addresses and the subject first and stays open, with the
// reason shown, while they would be refused.
class TReportMailDialog : public QDialog {
 public:
  TReportMailDialog(const std::string& documentName, const TReportMailSettings& settings, QWidget* parent = nullptr);
  TReportMailMessage Message() const;
  const TReportMailSettings& Settings() const { return FSettings; }
  // Whether "Settings..." changed the settings (the caller stores them).
  bool SettingsChanged() const { return FSettingsChanged; }
  void accept() override;

 private:

  TReportMailSettings FSettings;
  bool FSettingsChanged = false;
  QLineEdit* FTo;
  QLineEdit* FCc;
  QLineEdit* FSubject;
  QPlainTextEdit* FBody;
};

// Sends the message on a worker thread while a window with Cancel shows; the answer is SendReportMail's.
std::string SendReportMailWithProgress(const TReportMailSettings& settings, const TReportMailMessage& message,
                                       QWidget* parent = nullptr);

}  // namespace norvex
