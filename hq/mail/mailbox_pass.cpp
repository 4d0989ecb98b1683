#include "hq/mail/mailbox_pass.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "hq/mail/mime_reader.h"

namespace norvex {
namespace {

// A mailbox session that can be opened again; messages are named by unique id where the server gives them.
class TMailboxSession {
 public:
  TMailboxSession(const TPop3Options& options, TMailProgress& progress) : FOptions(options), FProgress(progress) {}

  bool Open() {
    FClient = std::make_unique<TPop3Client>(FOptions);
    if (!ConnectToMailServer(*FClient, FProgress)) return false;
    if (FUseUidl) ReadIds();
    return true;
  }

  TPop3Client& Client() { return *FClient; }

  // After the first login: the messages to take, by id when the server has UIDL.
  void ListMessages(uint32_t count) {
    FUseUidl = ReadIds();
    for (uint32_t n = 1; n <= count; ++n) FOrder.push_back(n);
    if (FUseUidl) {
      FOrder.clear();
      for (const auto& [number, id] : FIds) {
        FOrder.push_back(number);
        FIdOrder.push_back(id);
      }
    }
  }
  size_t Count() const { return FOrder.size(); }
  bool UsesUidl() const { return FUseUidl; }

  // The message number of the i-th message in this session, or nothing when it has gone meanwhile. A dropped
  // session is opened again.
  std::optional<uint32_t> Number(size_t i) {
    if (!FClient->Connected() && !Open()) return std::nullopt;
    if (!FUseUidl) return FOrder[i];
    for (const auto& [number, id] : FIds) {
      if (id == FIdOrder[i]) return number;
    }
    return std::nullopt;
  }

  // Deletes the i-th message for good: DELE and QUIT (with UIDL), opening the session again first when the
  // server has dropped it. Without UIDL the deletion waits for the final QUIT.
  bool Remove(size_t i) {
    std::optional<uint32_t> number = Number(i);
    if (number && !FClient->Delete(*number) && FUseUidl && !FClient->Connected()) {
      number = Open() ? Number(i) : std::nullopt;
      if (number && !FClient->Delete(*number)) number.reset();
    }
    if (!number) return false;
    if (FUseUidl) FClient->Quit();
    return true;
  }

 private:
  bool ReadIds() {
    FIds.clear();
    return FClient->Uidl(FIds);
  }

  TPop3Options FOptions;
  TMailProgress& FProgress;
  std::unique_ptr<TPop3Client> FClient;
  bool FUseUidl = false;
  std::vector<std::pair<uint32_t, std::string>> FIds;
  std::vector<uint32_t> FOrder;
  std::vector<std::string> FIdOrder;
};

std::string FinalText(int received, int kept) {
  std::string text = received == 0   ? std::string(kNoBatchesText)
                     : received == 1 ? std::string("1") + " batch was received"
                                     : std::to_string(received) + " batches were received";
  if (kept > 0) {
    text += "\n\n" + std::to_string(kept) + " message(s) could not be imported and were left in the mailbox.";
  }
  return text;
}

}  // namespace

bool CheckForMail(const TPop3Options& options, const std::string& tempDir, TMailProgress& progress,
                  const TStoreBatchRunner& runBatch, const TMimeLimits& mimeLimits, const TZipLimits& zipLimits) {
  TMailboxSession session(options, progress);
  if (!session.Open()) return false;
  progress.ShowStatus("Checking for data...");
  progress.ProcessMessages();
  uint32_t count = 0;
  uint64_t size = 0;
  if (!session.Client().Stat(count, size)) {
    progress.ShowError(session.Client().LastError().Text);
    session.Client().Quit();
    return false;
  }
  if (count == 0) {
    session.Client().Quit();
    progress.ShowStatus("Done");
    progress.ShowInformation(kNoBatchesText);
    return true;
  }
  session.ListMessages(count);
  const std::string archivePath = tempDir + "/" + kBatchArchiveName;
  int received = 0;
  int kept = 0;
  for (size_t i = 0; i < session.Count(); ++i) {
    const std::optional<uint32_t> number = session.Number(i);
    if (!number) {
      if (!session.Client().Connected()) return false;  // the connection could not be made again (shown)
      continue;
    }
    std::string raw;
    if (!session.Client().Retrieve(*number, raw)) continue;
    TMimeMessage message;
    std::string error;
    if (!ReadMimeMessage(raw, mimeLimits, message, error) || message.Subject != kStoreDataSubject) continue;
    progress.ShowStatus("Recieving batch from " + message.SenderAddress);
    progress.ProcessMessages();
    // The archive of an earlier message must never stand in for this one's.
    unlink(archivePath.c_str());
    if (message.Attachments.empty()) {
      ++kept;
      progress.ShowStatus("The message from " + message.SenderAddress + " holds no batch; it was left in the mailbox");
      continue;
    }
    const std::string& archive = message.Attachments.back().Data;
    TStoreMessageOutcome outcome = TStoreMessageOutcome::Refused;
    if (!SaveBatchArchive(tempDir, archive, error)) {
      outcome = TStoreMessageOutcome::Refused;
    } else {
      outcome = runBatch(UnzipFileToFolder(archivePath, tempDir, zipLimits), archive, error);
    }
    if (outcome == TStoreMessageOutcome::Stop) {
      // Deletions made so far are kept; this message stays.
      if (session.Client().Connected()) session.Client().Quit();
      return false;
    }
    if (outcome == TStoreMessageOutcome::Refused) {
      ++kept;
      progress.ShowStatus("The batch from " + message.SenderAddress + " could not be imported: " + error);
      progress.ProcessMessages();
      continue;
    }
    ++received;
    session.Remove(i);
  }
  if (received == 0) progress.ShowStatus("Done");
  progress.ShowInformation(FinalText(received, kept));
  if (session.Client().Connected()) session.Client().Quit();
  return true;
}

}  // namespace norvex
