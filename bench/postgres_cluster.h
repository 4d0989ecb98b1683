#pragma once
// A PostgreSQL cluster of the benchmarks' own: made in a fresh temporary folder with the binaries of
// `pg_config --bindir`, listening on 127.0.0.1 at a free port, and removed at the end. initdb refuses root:
// as root the folder is given to the user postgres and initdb and pg_ctl run through `runuser -u postgres
// --`. With SSL the cluster gets a self-signed certificate in the folder and its clients require SSL, as this
// library's clients run inside TLS.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/storage/tls_context.h"

namespace norvex::bench {

// The command's output without its last line break; empty when it fails.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

// The cluster, with room for maxConnections clients.
class TPostgres {
 public:
  explicit TPostgres(int maxConnections = 64, bool ssl = false) : FSsl(ssl) {
    const std::string bin = Run("pg_config --bindir");
    if (bin.empty()) {
      Error = "pg_config --bindir failed (is libpq-dev installed?)";
      return;
    }
    char pattern[] = "/tmp/norvex_pg_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      Error = "no temporary folder";
      return;
    }
    FDir = pattern;
    if (ssl) {
      try {
        MakeSelfSignedCertificate(FDir + "/server.crt", FDir + "/server.key", "127.0.0.1");
      } catch (const std::exception& e) {
        Error = std::string("no certificate: ") + e.what();
        return;
      }
    }
    std::string as;
    if (geteuid() == 0) {
      // initdb refuses root: the folder goes to postgres, and both tools run as that user.
      if (getpwnam("postgres") == nullptr) {
        Error = "running as root and there is no user postgres";
        return;
      }
      Run("chown -R postgres '" + FDir + "'");
      as = "runuser -u postgres -- ";
      FUser = "postgres";
    } else {
      FUser = getpwuid(geteuid())->pw_name;
    }
    FPgCtl = as + "'" + bin + "/pg_ctl'";
    Port = FreePort();
    const std::string data = FDir + "/data";
    if (system((as + "'" + bin + "/initdb' -A trust -U " + FUser + " -D '" + data + "' >'" + FDir +
                "/initdb.log' 2>&1")
                   .c_str()) != 0) {
      Error = "initdb failed (see " + FDir + "/initdb.log)";
      return;
    }
    const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(Port) +
                                " -c unix_socket_directories=" + FDir +
                                " -c fsync=off -c max_connections=" + std::to_string(maxConnections) +
                                (ssl ? " -c ssl=on -c ssl_cert_file=" + FDir + "/server.crt -c ssl_key_file=" +
                                           FDir + "/server.key"
                                     : std::string());
    if (system((FPgCtl + " -D '" + data + "' -o '" + options + "' -l '" + FDir +
                "/server.log' -w -t 60 start >/dev/null 2>&1")
                   .c_str()) != 0) {
      Error = "the cluster did not start (see " + FDir + "/server.log)";
      return;
    }
    FStarted = true;
  }
  ~TPostgres() {
    if (FStarted) system((FPgCtl + " -D '" + FDir + "/data' -m immediate -w stop >/dev/null 2>&1").c_str());
    if (!FDir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FDir, ignored);
    }
  }
  std::string ConnInfo() const {
    return "host=127.0.0.1 port=" + std::to_string(Port) + " dbname=postgres user=" + FUser +
           (FSsl ? " sslmode=require" : " sslmode=disable");
  }
  // Writes the rows of t(id integer PRIMARY KEY, value integer): row i has the ID i + 1 and the value
  // rowValue(i). False with Error set on a failure.
  bool Load(int32_t rows, int32_t (*rowValue)(int32_t)) {
    PGconn* c = PQconnectdb(ConnInfo().c_str());
    auto fail = [&](const std::string& what) {
      Error = what + ": " + PQerrorMessage(c);
      PQfinish(c);
      return false;
    };
    if (PQstatus(c) != CONNECTION_OK) return fail("connect");
    PGresult* r = PQexec(c, "CREATE TABLE t(id integer PRIMARY KEY, value integer)");
    const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!made) return fail("create");
    r = PQexec(c, "COPY t FROM STDIN");
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return fail("copy");
    std::string chunk;
    for (int32_t i = 0; i < rows; ++i) {
      chunk += std::to_string(i + 1) + "\t" + std::to_string(rowValue(i)) + "\n";
      if (chunk.size() > (1 << 20) || i + 1 == rows) {
        if (PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size())) != 1) return fail("copy data");
        chunk.clear();
      }
    }
    if (PQputCopyEnd(c, nullptr) != 1) return fail("copy end");
    r = PQgetResult(c);
    const bool copied = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(c)) != nullptr) PQclear(r);
    if (!copied) return fail("copy result");
    r = PQexec(c, "ANALYZE t");
    PQclear(r);
    PQfinish(c);
    return true;
  }

  int Port = 0;
  std::string Error;

 private:
  std::string FDir;
  std::string FUser;
  std::string FPgCtl;
  bool FSsl = false;
  bool FStarted = false;
};

}  // namespace norvex::bench
