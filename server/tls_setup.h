#pragma once

#include <string>

namespace norvex {

// The TLS of the server's two ports, from the settings file's "[Server Parameters]":
//   "Certificate File" and "Key File": PEM files; default "skelder.crt" and "skelder.key" in the server's
//     folder, made self-signed (mode 0600) at the first start when neither exists. A relative name is taken in
//     the server's folder.
//   "Allow Plain Connections": 1 takes connections without TLS too (tools speaking raw frames); 0 by default.
// Sets the process's server settings; the listeners read them when they start. Answers an error text for the
// log (a certificate that cannot be made), empty when all is well.
std::string ApplyTlsSettings(const std::string& settingsFile, const std::string& folder,
                             const std::string& serverName);

}  // namespace norvex
