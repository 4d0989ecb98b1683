/*
 * Turns the mailbox settings into client options and logs a client in with retries, telling the
 * user about failures through TMailProgress so that the caller needs only the result.
 */
#include "hq/mail/mailbox_connect.h"

namespace norvex {

std::optional<TPop3Options> CheckAndLoadPOP3Settings(const TMailSettings& settings, TMailProgress& progress) {
  if (settings.Server.empty() || settings.Username.empty() || settings.Password.empty()) {
    progress.ShowInformation(kSettingsMissingText);
    return std::nullopt;
  }
  TPop3Options options;
  options.Connection.Host = settings.Server;
  // The match is exact: "ssl" in small letters gives plain POP3 on port 110.
  options.Connection.ImplicitTls = settings.PortType == "SSL";
  options.Connection.Port = options.Connection.ImplicitTls ? 995 : 110;
  options.Connection.CaFile = settings.CaFile;
  options.User = settings.Username;
  options.Password = settings.Password;
  return options;
}

bool ConnectToMailServer(TPop3Client& client, TMailProgress& progress) {
  for (int attempt = 1; attempt <= kMailConnectAttempts; ++attempt) {
    if (client.Connect()) return true;
    switch (client.LastError().Kind) {
      case TPop3ErrorKind::LoginRefused:
        progress.ShowError(kLoginRefusedText);
        return false;
      case TPop3ErrorKind::HostNotFound:
        progress.ShowError(kHostNotFoundText);
        return false;
      case TPop3ErrorKind::CertificateRefused:
        // Retrying cannot change the certificate; five silent retries would only hide why.
        progress.ShowError(kCertificateRefusedText);
        return false;
      // Failures that may pass, such as a closed port, come here. The wait follows the fifth
      // failure too, so five failures sleep 5 x 1000 ms in all.
      default:
        progress.ShowStatus("Error: cannot connect to mail server.  Retrying..." + std::to_string(attempt) +
                            " times");
        progress.ProcessMessages();
        progress.Sleep(kMailRetryWaitMs);
    }
  }
  return false;
}

}  // namespace norvex
