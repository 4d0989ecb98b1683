#pragma once

#include <optional>
#include <string>

#include "hq/mail/pop3_client.h"

namespace norvex {

// What the mailbox pass shows and waits through; the import window implements it with its widgets, tests
// with a script.
class TMailProgress {
 public:
  virtual ~TMailProgress() = default;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInformation(const std::string& text) = 0;
  virtual void ProcessMessages() = 0;
  virtual void Sleep(int milliseconds) = 0;
};

inline constexpr int kMailConnectAttempts = 5;
inline constexpr int kMailRetryWaitMs = 1000;
inline constexpr const char* kLoginRefusedText =
    "Cannot connect to email (POP3) server.\n\nUsername or password may be incorrect.";
inline constexpr const char* kHostNotFoundText =
    "Cannot connect to email (POP3) server.\n\nPOP3 server address may be incorrect.";
inline constexpr const char* kCertificateRefusedText =
    "Cannot connect to email (POP3) server.\n\nThe server's certificate could not be verified.";
inline constexpr const char* kSettingsMissingText =
    "POP3 Mail Server settings are not setup.  \nGo to the Tools Center to add these settings.";

// The program options that configure the mailbox.
struct TMailSettings {
  std::string Server;    // "POP3 Server"
  std::string Username;  // "POP3 Username"
  std::string Password;  // "POP3 Password"
  std::string PortType;  // "Central Office POP3 Port Type": "SSL" for TLS from the first byte on 995
  std::string CaFile;    // "POP3 CA File": trusted beside the system's certificates
};

// The client's options from the settings, or nothing (after the information box) when the server, user name
// or password is missing. "SSL" selects TLS on port 995; any other port type plain POP3 on port 110.
std::optional<TPop3Options> CheckAndLoadPOP3Settings(const TMailSettings& settings, TMailProgress& progress);

// Up to five attempts. A refused login, an unknown host or a refused certificate shows its box and ends at
// once; any other failure shows the retry line with its count, lets pending events run and waits a second
// before the next attempt. After the fifth failure the pass ends without a further message.
bool ConnectToMailServer(TPop3Client& client, TMailProgress& progress);

}  // namespace norvex
