#pragma once

#include <string>

namespace norvex {

// How the process's connections to and from database servers are secured. Every connection of both server ports
// runs inside TLS 1.3 by default; the protocol's own framing and enciphering are unchanged inside it. The
// settings are the process's, read when a listener starts (the certificate) and at each connection (the rest);
// the programs set them once at start.

struct TNORVEXTlsServerSettings {
  // PEM files of the server's certificate and private key. Empty: a self-signed certificate made in memory once
  // for this process (what an embedded server and the tests use).
  std::string CertificateFile;
  std::string KeyFile;
  // Takes connections that do not begin with a TLS hello, as the protocol was spoken before TLS. Off unless a
  // setting turns it on (tests and tools speaking raw frames on loopback).
  bool AllowPlain = false;
};

struct TNORVEXTlsClientSettings {
  // Connects without TLS; only servers that allow plain connections take such a client.
  bool Plain = false;
  // The folder of the pinned server certificates ("ServerCertificates.ini"): the first certificate a server
  // shows is kept there and any other one is refused. Empty: pins are kept for the life of the process only.
  std::string PinFolder;
  // When set, servers are verified against these PEM certificate authorities (chain and host name or address)
  // in place of pinning.
  std::string CAFile;
};

void SetTlsServerSettings(const TNORVEXTlsServerSettings& settings);
TNORVEXTlsServerSettings TlsServerSettings();
void SetTlsClientSettings(const TNORVEXTlsClientSettings& settings);
TNORVEXTlsClientSettings TlsClientSettings();

}  // namespace norvex
