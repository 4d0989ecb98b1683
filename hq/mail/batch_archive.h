#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/mail/zip_reader.h"

namespace norvex {

// The four files of a store data batch, as the import reads them.
inline constexpr const char* kBatchFileNames[] = {"Header.txt", "FinancialResults.txt", "CustomerOrders.txt",
                                                  "AlertMessages.txt"};
// The name a received batch archive is saved under in the temporary folder.
inline constexpr const char* kBatchArchiveName = "KVDataFile.zip";

struct TUnzipResult {
  bool Ok = false;
  std::string Error;
  std::vector<std::string> Written;  // the batch files written, in the order above
};

// Unpacks a store data batch archive into `folder`. The four batch files are removed first (an archive that
// lacks one must not leave an older copy for the import to read); then the archive is read whole, and only
// when every entry passes are the entries named like a batch file (ignoring case) written under the name
// spelled above. Other entries are not written. A refused archive writes nothing.
TUnzipResult UnzipFileToFolder(const std::string& archivePath, const std::string& folder,
                               const TZipLimits& limits = {});

// Saves a received attachment as the batch archive of `folder`, replacing an older one. The attachment's own
// file name plays no part.
bool SaveBatchArchive(const std::string& folder, std::string_view data, std::string& error);

}  // namespace norvex
