/*
 * Both lookups search the session's passwords in a loop: a match is copied into the owner's data
 * password and ends it, while a miss goes to AskOrRaise, which comes back only once the session
 * has supplied another password.
 */
#include "engine/storage/table_password.h"

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/password.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// Asks the session for another password; 10498 when it gives up.
void AskOrRaise(const TNORVEXTablePasswordOwner& owner) {
  if (!owner.Session.AskForPassword())
    owner.Session.EngineManager()->RaiseError(NORVEX_NOTSUFFTABLERIGHTS,
                                              {.DatabaseName = owner.DatabaseName, .TableName = owner.TableName});
}

}  // namespace

void VerifyDigest(const TNORVEXTablePasswordOwner& owner, const TMD5Digest& value) {
  for (;;) {
    if (const TNORVEXPassword* password = owner.Session.CheckForDigest(value)) {
      owner.DataPassword.Copy(*password);
      return;
    }
    // A supplied password need not be the matching one, so the search starts over.
    AskOrRaise(owner);
  }
}

TMD5Digest GetDigestForPassword(const TNORVEXTablePasswordOwner& owner, const std::string& value) {
  for (;;) {
    if (const TNORVEXPassword* password = owner.Session.GetDataPassword(value)) {
      owner.DataPassword.Copy(*password);
      // This is the digest VerifyDigest looks up when the table is opened.
      return password->StoredDigest();
    }
    AskOrRaise(owner);
  }
}

}  // namespace norvex
