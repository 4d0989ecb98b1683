#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/session.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/server_log.h"
#include "engine/storage/tls_settings.h"

extern char** environ;

namespace norvex {
namespace test {

// A free port of the loopback address for the socket type: the kernel's choice for port 0.
inline uint16_t FreeLoopbackPort(int type) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// True when a TCP connection to the loopback port is accepted.
inline bool LoopbackAccepts(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return accepted;
}

// True when the process or one of its descendants holds a TCP socket listening on the port: a port that
// another program took between its choice and the start is then told from the process's own.
inline bool ProcessTreeListensOn(pid_t root, uint16_t port) {
  std::vector<std::string> inodes;
  char hexPort[8];
  std::snprintf(hexPort, sizeof(hexPort), ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string number, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> number >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      const size_t colon = local.rfind(':');
      if (colon != std::string::npos && local.substr(colon) == hexPort && state == "0A")
        inodes.push_back("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  // The tree: the root and every process whose parent is in it, found by rounds over the process list.
  std::vector<pid_t> tree = {root};
  for (size_t known = 0; known != tree.size();) {
    known = tree.size();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end())
        tree.push_back(pid);
    }
  }
  for (const pid_t pid : tree) {
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (!linkError && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
    }
  }
  return false;
}

// A client's side of discovery on the loopback network: the reply port bound, hellos sent to the target.
class DiscoveryClient {
 public:
  explicit DiscoveryClient(uint16_t replyPort) {
    FReply = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(FReply, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(replyPort);
    Bound = bind(FReply, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~DiscoveryClient() { close(FReply); }

  void Send(const std::string& target, uint16_t port, const std::string& bytes) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, target.c_str(), &address.sin_addr);
    address.sin_port = htons(port);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(s);
  }

  // The next reply, or empty when none comes within the wait.
  std::string Receive(int waitMs = 10000) {
    pollfd p{FReply, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return {};
    char buffer[2048];
    const ssize_t got = recv(FReply, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

  bool Bound = false;

 private:
  int FReply = -1;
};

// The folder a server program runs in during a test: the program hard-linked (else copied) into
// <folder>/<programFolder>, with $CORVESSA_ROOT, the XDG folders and the discovery seam inside the folder.
// Each server started here gets free loopback ports (/SP /AP with /SA127.0.0.1 /AA127.0.0.1) and is reaped
// by the destructor.
class SkelderProcess {
 public:
  // folder: a fresh directory of the test; programFolder: the name of the program's folder inside it.
  SkelderProcess(const std::filesystem::path& folder, const std::string& programFolder = "Skelder")
      : FFolder(folder), FProgramDir(folder / programFolder) {
    std::filesystem::create_directories(FProgramDir);
    std::filesystem::create_directories(FFolder / "run");
    // A runtime folder is the user's alone; Qt warns about any other.
    std::filesystem::permissions(FFolder / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(FFolder / "root");
    if (!std::filesystem::exists(ProgramFile())) {
      std::error_code error;
      std::filesystem::create_hard_link(NORVEX_PROGRAM_PATH, ProgramFile(), error);
      if (error) std::filesystem::copy_file(NORVEX_PROGRAM_PATH, ProgramFile());
    }
    static int instances = 0;
    FOutputName = programFolder + "." + std::to_string(++instances);
    HelloPort = FreeLoopbackPort(SOCK_DGRAM);
    ReplyPort = FreeLoopbackPort(SOCK_DGRAM);
    Environment["CORVESSA_ROOT"] = (FFolder / "root").string();
    Environment["XDG_RUNTIME_DIR"] = (FFolder / "run").string();
    Environment["XDG_DATA_HOME"] = (FFolder / "data").string();
    Environment["XDG_CONFIG_HOME"] = (FFolder / "config").string();
    Environment["CORVESSA_UNIT_DIR"] = (FFolder / "units").string();
    SetDiscoveryTarget("127.0.0.1");
    // The test's clients pin the servers' certificates in the test's folder, as a program does beside its
    // discovery settings: a port that an earlier test's server had is a new server here.
    TNORVEXTlsClientSettings tls = TlsClientSettings();
    tls.PinFolder = FFolder.string();
    SetTlsClientSettings(tls);
  }
  ~SkelderProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Reap(std::chrono::seconds(30));
    }
  }
  SkelderProcess(const SkelderProcess&) = delete;
  SkelderProcess& operator=(const SkelderProcess&) = delete;

  std::string ProgramFile() const { return (FProgramDir / "skelder").string(); }
  const std::filesystem::path& ProgramDir() const { return FProgramDir; }
  std::string LogFile() const { return (FProgramDir / "skelder.log").string(); }
  void SetDiscoveryTarget(const std::string& target) {
    Environment["CORVESSA_DISCOVERY"] =
        target + ":" + std::to_string(HelloPort) + ":" + std::to_string(ReplyPort);
  }

  // Starts the program with the words (and, with bind, the free ports first). False when it has ended.
  bool Spawn(const std::vector<std::string>& words, bool bind = true) {
    if (bind) {
      MainPort = FreeLoopbackPort(SOCK_STREAM);
      AdminPort = FreeLoopbackPort(SOCK_STREAM);
    }
    std::vector<std::string> arguments = {ProgramFile()};
    std::vector<std::string> bound = {"/SP" + std::to_string(MainPort), "/AP" + std::to_string(AdminPort),
                                      "/SA127.0.0.1", "/AA127.0.0.1"};
    for (const std::string& word : words) arguments.push_back(word);
    if (bind) arguments.insert(arguments.end(), bound.begin(), bound.end());
    FLogStart = LogEntries().size();
    return SpawnCommand(arguments);
  }

  // Runs the command (a path and its arguments) with the folder's environment, its output kept.
  bool SpawnCommand(std::vector<std::string> arguments) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!Environment.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : Environment)
      if (!value.empty() || name.rfind("CORVESSA_", 0) != 0) environment.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (FFolder / (FOutputName + ".stdout")).string();
    const std::string err = (FFolder / (FOutputName + ".stderr")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, FFolder.c_str());
    const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) FPid = -1;
    return FPid > 0;
  }

  // Starts the server and waits until its main port accepts; a port taken meanwhile gets one more try on
  // new ports. False when the server ended instead.
  bool Start(const std::vector<std::string>& words = {}) { return Spawn(words) && FinishStart(words); }

  // Waits for a server spawned with the words until its main port accepts; should it fail (a port taken by
  // another program between the choice and the start), it is started once more on new ports.
  bool FinishStart(const std::vector<std::string>& words = {}) {
    if (WaitReady()) return true;
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Reap(std::chrono::seconds(30));
    }
    return Spawn(words) && WaitReady();
  }

  // Waits until the main port accepts; false when the program ends or logs an error first.
  bool WaitReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackAccepts(MainPort) && ProcessTreeListensOn(FPid, MainPort)) return true;
      if (Reap(std::chrono::milliseconds(0))) return false;
      const std::vector<TNORVEXLogEntry> entries = LogEntries();
      for (size_t i = FLogStart; i < entries.size(); ++i)
        if (entries[i].Category == lcError) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits for the program to end: its exit status (128 + n for a signal), or -1 when it runs on.
  int WaitExit(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    if (FPid <= 0) return FExitStatus;
    return Reap(wait) ? FExitStatus : -1;
  }

  void Signal(int signalNumber) {
    if (FPid > 0) kill(FPid, signalNumber);
  }
  bool Running() { return FPid > 0 && !Reap(std::chrono::milliseconds(0)); }
  pid_t Pid() const { return FPid; }

  std::string Output() const { return ReadText((FFolder / (FOutputName + ".stdout")).string()); }
  std::string Errors() const { return ReadText((FFolder / (FOutputName + ".stderr")).string()); }

  // The log's records, read back from the file.
  std::vector<TNORVEXLogEntry> LogEntries() const {
    std::vector<TNORVEXLogEntry> entries;
    const std::string bytes = ReadText(LogFile());
    for (size_t at = 0; at + 416 <= bytes.size(); at += 416) {
      TNORVEXLogRecord record;
      std::memcpy(record.Bytes.data(), bytes.data() + at, 416);
      entries.push_back(ReadLogRecord(record));
    }
    return entries;
  }

  static std::string ReadText(const std::string& name) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return {};
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::map<std::string, std::string> Environment;
  uint16_t MainPort = 0;
  uint16_t AdminPort = 0;
  uint16_t HelloPort = 0;
  uint16_t ReplyPort = 0;

 private:
  bool Reap(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) {
        FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        FPid = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::filesystem::path FFolder;
  std::filesystem::path FProgramDir;
  std::string FOutputName;
  size_t FLogStart = 0;
  pid_t FPid = -1;
  int FExitStatus = -1;
};

// Starts the servers side by side, so that their starts overlap, and waits until each main port accepts.
// False when one of them did not start.
inline bool StartTogether(std::initializer_list<SkelderProcess*> servers) {
  for (SkelderProcess* server : servers)
    if (!server->Spawn({})) return false;
  bool started = true;
  for (SkelderProcess* server : servers) started = server->FinishStart() && started;
  return started;
}

// An active remote session as the user on a server's main port, enciphered with the product's secrets. The
// server has its users in place before its port opens, so the first login counts.
inline std::unique_ptr<TNORVEXSession> OpenSkelderSession(uint16_t mainPort, const std::string& user,
                                                          const std::string& name,
                                                          const std::string& password = "grobuck") {
  auto session = std::make_unique<TNORVEXSession>(nullptr);
  session->SetSessionName(name);
  session->SetSessionType(stRemote);
  session->SetRemoteAddress("127.0.0.1");
  session->SetRemotePort(mainPort);
  session->SetRemoteEncryption(true);
  session->SetRemoteEncryptionPassword("qelmax7395");
  session->SetRemoteUser(user);
  session->SetRemotePassword(password);
  session->SetActive(true);
  return session;
}

}  // namespace test
}  // namespace norvex
