/*
 * Opens TMailConnection against local peers and checks which ones it accepts and which error kind
 * a refusal gives. One CA and one server certificate, made before the first test, serve the whole
 * suite from a shared folder, and Options() points the client at that CA. The tests then vary the
 * host name, the CA file or the server's protocol.
 */
#include "hq/mail/mail_connection.h"

#include <gtest/gtest.h>

#include "hq/mail/mail_test_peers.h"

namespace norvex {
namespace {

class MailTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Certificates = new mailtest::TTempFolder;
    // This also replaces the machine's certificate store with an empty one, so ca.pem is the only
    // CA that can make a connection succeed.
    mailtest::MakeTestCertificates(Certificates->Path());
  }
  static void TearDownTestSuite() {
    delete Certificates;
    Certificates = nullptr;
  }
  static TMailConnectionOptions Options(uint16_t port) {
    TMailConnectionOptions o;
    o.Host = "localhost";
    o.Port = port;
    o.ImplicitTls = true;
    o.CaFile = Certificates->Path() + "/ca.pem";
    // The resolver object is a temporary; the function it returns keeps its own copy of the name
    // and shares the counter, so it stays valid.
    o.Resolve = mailtest::TLoopbackResolver().Get();
    o.TimeoutMs = 5000;
    return o;
  }
  static mailtest::TTempFolder* Certificates;
};

mailtest::TTempFolder* MailTls::Certificates = nullptr;

TEST_F(MailTls, TrustThroughTheCaFile) {
  mailtest::TOpensslServer server(Certificates->Path(), {});
  struct Case {
    const char* label;
    std::string host;
    bool withCaFile;
    TPop3ErrorKind kind;
  };
  const Case cases[] = {
      {"trusted through the CA file", "localhost", true, TPop3ErrorKind::None},
      {"no CA file", "localhost", false, TPop3ErrorKind::CertificateRefused},
      {"another host name", "127.0.0.1", true, TPop3ErrorKind::CertificateRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TMailConnectionOptions o = Options(server.Port());
    o.Host = c.host;
    if (!c.withCaFile) o.CaFile.clear();
    TMailConnection connection;
    TPop3Error error;
    EXPECT_EQ(connection.Open(o, error), c.kind == TPop3ErrorKind::None) << error.Text;
    EXPECT_EQ(error.Kind, c.kind) << error.Text;
    if (connection.IsOpen()) {
      EXPECT_TRUE(connection.WriteAll("hello\n", error)) << error.Text;
    }
  }
}

// A peer that speaks nothing newer than TLS 1.0 is refused; the same peer answers a client that allows it.
TEST_F(MailTls, Tls10PeerRefused) {
  mailtest::TOpensslServer server(Certificates->Path(), {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"});
  const std::string control =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
      " -tls1 -cipher DEFAULT@SECLEVEL=0 </dev/null 2>&1 | grep -q 'Protocol  : TLSv1$'";
  // Without this check, a server that never started would also make the Open() below fail.
  ASSERT_EQ(std::system(control.c_str()), 0) << server.Log();
  TMailConnection connection;
  TPop3Error error;
  EXPECT_FALSE(connection.Open(Options(server.Port()), error));
  EXPECT_EQ(error.Kind, TPop3ErrorKind::Other);
  EXPECT_NE(error.Text.find("TLS handshake failed"), std::string::npos) << error.Text;
}

TEST_F(MailTls, UnreadableCaFile) {
  TMailConnectionOptions o = Options(mailtest::FreePort());
  // This peer accepts and then only waits, so the failure cannot come from a closed port.
  mailtest::TFakePop3Server server(
      [](mailtest::TFakePeer& peer, mailtest::TFakePop3Server&) { peer.WaitForClose(); });
  o.Port = server.Port();
  o.CaFile = Certificates->Path() + "/missing.pem";
  TMailConnection connection;
  TPop3Error error;
  EXPECT_FALSE(connection.Open(o, error));
  EXPECT_EQ(error.Kind, TPop3ErrorKind::Other);
  EXPECT_NE(error.Text.find("CA file"), std::string::npos) << error.Text;
}

}  // namespace
}  // namespace norvex
