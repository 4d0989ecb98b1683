#pragma once

#include <string>

#include "engine/foundation/md5.h"

namespace norvex {

class TNORVEXPassword;
class TNORVEXSessionManager;

// Which of its session's passwords a table is enciphered with. The table manager keeps the answer in its data
// password, a copy of the session's password object (sharing its cipher state), and names itself in the error.
struct TNORVEXTablePasswordOwner {
  TNORVEXSessionManager& Session;
  TNORVEXPassword& DataPassword;
  std::string TableName;     // the proper table name
  std::string DatabaseName;  // the proper database name
};

// Opening an encrypted table: makes the data password a copy of the session password that the header's stored
// digest belongs to. While none does, asks the session for a password and looks again as long as it supplies
// one; then raises 10498 naming the table and the database.
void VerifyDigest(const TNORVEXTablePasswordOwner& owner, const TMD5Digest& value);

// Creating or re-keying an encrypted table: the digest to store in the data header for the password, with the
// data password made a copy of the session's password object of that text. Asks for a password as
// VerifyDigest does while the session holds none of that text; 10498 when it is not supplied.
TMD5Digest GetDigestForPassword(const TNORVEXTablePasswordOwner& owner, const std::string& value);

}  // namespace norvex
