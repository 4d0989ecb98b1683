#pragma once

// The report e-mail tests' peers: aiosmtpd on a loopback port (smtp_test_server.py) and Python's email package
// reading what it stored (read_mail_test_fixture.py).

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/file_test_support.h"
#include "hq/mail/mail_test_peers.h"
#include "norvex_source_dir.h"
#include "platform/report/render/page_model.h"
#include "platform/report/render/render_test_support.h"

namespace norvex::testing {

inline const std::string kScriptDir = std::string(NORVEX_SOURCE_DIR) + "/platform/report/widgets/";
inline constexpr const char* kUser = "reports";
inline constexpr const char* kPassword = "s3cret-Pa55";

inline bool HaveServer() { return RunTool("/usr/bin/python3 -c 'import aiosmtpd' && echo yes") == "yes\n"; }

inline std::vector<TReportPage> MailPages() {
  std::vector<TReportPage> pages(2);
  for (int i = 0; i < 2; ++i) {
    pages[i].Width = 215900;
    pages[i].Height = 279401;
    pages[i].PaperName = "Letter";
    TReportDrawOp op;
    op.Left = 20000;
    op.Top = 20000 + i * 10000;
    op.Width = 150000;
    op.Height = 8000;
    op.Text = i == 0 ? "Monthly sales by store" : "Grand total 1234.50";
    pages[i].Ops.push_back(op);
  }
  return pages;
}

// aiosmtpd on a free loopback port, storing what it receives in a maildir of the test's folder.
class TSmtpServer {
 public:
  TSmtpServer(const test::TTempDir& dir, const std::string& mode) : FMaildir(dir / "maildir") {
    Port = mailtest::FreePort();
    std::vector<std::string> args = {"/usr/bin/python3", kScriptDir + "smtp_test_server.py", std::to_string(Port),
                                     FMaildir, mode};
    for (const std::string& a : {dir / "cert.pem", dir / "key.pem", std::string(kUser), std::string(kPassword)}) {
      args.push_back(a);
    }
    FPid = mailtest::Spawn(args, dir / "server.log", &FInput);
    Ready = FPid > 0 && mailtest::WaitForPort(Port);
  }
  ~TSmtpServer() {
    if (FInput >= 0) close(FInput);
    mailtest::Stop(FPid);
  }

  uint16_t Port = 0;
  bool Ready = false;

 private:
  std::string FMaildir;
  pid_t FPid = -1;
  int FInput = -1;
};

// What Python's email package reads from the one stored message, header by header; the attachments are
// written into dir/out.
inline std::map<std::string, std::string> ReadReceivedMail(const test::TTempDir& dir) {
  std::filesystem::create_directory(dir / "out");
  std::istringstream lines(RunTool("/usr/bin/python3 " + kScriptDir + "read_mail_test_fixture.py '" +
                                   (dir / "maildir") + "' '" + (dir / "out") + "'"));
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] += line.substr(colon + 2);
  }
  return fields;
}

// A socket that listens but never accepts: whatever connects to it waits in its queue.
class TListener {
 public:
  TListener() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FSocket, 4);
    socklen_t len = sizeof a;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TListener() { close(FSocket); }
  bool Connected() {
    const int s = accept(FSocket, nullptr, nullptr);
    if (s >= 0) close(s);
    return s >= 0;
  }
  uint16_t Port = 0;

 private:
  int FSocket = -1;
};

}  // namespace norvex::testing
