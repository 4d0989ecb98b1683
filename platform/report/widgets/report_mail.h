#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TUserRegistry;

// Sending a report by e-mail: the PDF device's output attached to a plain-text message, sent over SMTP through
// libcurl. Texts here are UTF-8.
//
// Security None sends no login at all (a password never travels in the clear); STARTTLS is required when it is
// chosen, and the server's certificate is always verified, against the system's store and the "CA File"
// setting when one is given. Addresses and the subject are checked before anything connects: CR, LF or NUL
// anywhere, or an address not of the form local@domain, is refused. The password never appears in an error
// text, a log or on the screen.
enum class TMailSecurity : uint8_t { None = 0, StartTLS = 1, TLS = 2 };

struct TReportMailSettings {
  std::string Host;
  uint16_t Port = 25;
  TMailSecurity Security = TMailSecurity::StartTLS;
  std::string User;
  std::string Password;
  std::string Sender;
  std::string CAFile;
};

// Where the program keeps the mail password, apart from the settings this file reads and writes (the program's
// own keeps it beside its session secrets, in the settings file only its user may read). Never shown or logged.
class IReportMailSecrets {
 public:
  virtual ~IReportMailSecrets() = default;
  virtual std::string ReadMailPassword(const std::string& key) = 0;
  virtual void WriteMailPassword(const std::string& key, const std::string& password) = 0;
};

// Reads and writes the settings under a key the program names: values "Host", "Port", "Security" (0 None,
// 1 STARTTLS, 2 TLS), "User", "Sender", "CA File"; the password through the secrets (when given), under the
// key as the store compares it (TUserRegistry::NormalKey).
TReportMailSettings LoadReportMailSettings(const TUserRegistry& registry, const std::string& key,
                                           IReportMailSecrets* secrets);
void SaveReportMailSettings(TUserRegistry& registry, const std::string& key, const TReportMailSettings& settings,
                            IReportMailSecrets* secrets);

struct TReportMailMessage {
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  std::string Body;
  std::string AttachmentName;  // "<document name>.pdf"
  std::string Attachment;      // the PDF's bytes
};

// The largest attachment sent.
inline constexpr size_t ReportMailMaxAttachment = 25u * 1024 * 1024;

// Splits an address list typed by the user at "," and ";", trimming blanks; empty entries are dropped.
std::vector<std::string> SplitMailAddresses(const std::string& text);

// True for local@domain: no blank, control character, "<", ">", "," or ";", one "@" with text on both sides.
bool ValidMailAddress(const std::string& address);

// The reason the message cannot be sent as it stands, or an empty text. Checked before connecting.
std::string CheckReportMail(const TReportMailSettings& settings, const TReportMailMessage& message);

// The Subject header's value: as it stands when it is printable ASCII, otherwise RFC 2047 encoded words
// (UTF-8, base64), each at most 75 characters, never splitting a character.
std::string EncodeMailHeaderText(const std::string& text);

// Sends one message. Answers an empty text on success, else the reason (the server's reply code where there is
// one). cancelled is polled while the transfer runs; a cancel answers "Cancelled".
std::string SendReportMail(const TReportMailSettings& settings, const TReportMailMessage& message,
                           const std::atomic<bool>* cancelled = nullptr);

// Once per program, before any thread sends mail (SendReportMail calls it too).
void InitializeReportMail();

}  // namespace norvex
