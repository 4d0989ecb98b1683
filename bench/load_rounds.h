#pragma once

// The mixed round of make load: a transaction of 5 INSERTs, 10 point SELECTs by key and one 100-row range
// SELECT read to the end, each client on its own connection with prepared statements, and each part alone;
// at 1, 4, 16 and 64 clients against this server and, when given, PostgreSQL beside it.

#include <cstdint>
#include <string>

namespace norvex::bench {

struct TRoundSettings {
  int32_t Port = 0;  // our server's main port
  std::string Transport;
  std::string User;
  std::string Password;
  std::string Database;          // holds "rows" (row i has the ID i + 1 and the value RowValue(i))
  std::string PostgresConnInfo;  // a cluster holding the same rows in t(id, value); empty leaves it out
  int32_t Rows = 0;
  double Seconds = 2;  // each point runs this long
  std::string Parts;    // the parts whose names hold one of these comma-separated words; empty: all
  std::string Clients;  // the client counts to run, comma-separated; empty: 1, 4, 16 and 64
};

// Prints operations per second, p50 and p99 per part and client count, then the time ratios ours / PostgreSQL.
// False after a failed request or a wrong answer (both reported on stderr).
bool RunRounds(const TRoundSettings& settings);

}  // namespace norvex::bench
