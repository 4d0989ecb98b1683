#pragma once

#include <functional>
#include <string>

#include "hq/mail/batch_archive.h"
#include "hq/mail/mailbox_connect.h"
#include "hq/mail/mime_reader.h"
#include "hq/mail/pop3_client.h"

namespace norvex {

// How the run of one store message's batch ended.
enum class TStoreMessageOutcome {
  Ended,    // the batch row has its status ("Failed" included): the message goes
  Refused,  // the batch did not pass its checks and nothing was written: the message stays
  Stop      // a database error (already shown): the message stays and the pass ends
};

// Runs the batch unzipped into the temporary folder; `archive` is the attachment's bytes.
using TStoreBatchRunner =
    std::function<TStoreMessageOutcome(const TUnzipResult& unzipped, const std::string& archive, std::string& error)>;

inline constexpr const char* kStoreDataSubject = "Store Data";
inline constexpr const char* kNoBatchesText = "There were no store batches waiting to be received";

// One pass over the mailbox. Messages whose subject is exactly "Store Data" are taken in mailbox order: the
// last attachment is saved as the batch archive of `tempDir` (an older one deleted first), unzipped and run.
// A message whose run ended is deleted at once: with UIDL the client sends DELE and QUIT and logs in again for
// the next, finding messages by their unique ids, so a pass that ends early (or a session the server drops
// while a dialog waits) never imports a message twice; without UIDL it keeps one session and QUITs at the end.
// A message that cannot be fetched, has no attachment or whose batch was refused stays in the mailbox and is
// counted in the final box. True when the pass reached its final box. Messages are read and batch archives
// unzipped within the limits given.
bool CheckForMail(const TPop3Options& options, const std::string& tempDir, TMailProgress& progress,
                  const TStoreBatchRunner& runBatch, const TMimeLimits& mimeLimits = {},
                  const TZipLimits& zipLimits = {});

}  // namespace norvex
