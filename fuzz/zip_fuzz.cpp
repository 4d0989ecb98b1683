// Feeds arbitrary bytes to the zip reader. Every input must read or be refused; whatever reads holds only
// plain file names, data within the limits and matching CRCs.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hq/mail/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvex::TZipLimits limits;
  limits.MaxEntryBytes = 1 << 20;
  limits.MaxTotalBytes = 4 << 20;
  std::vector<norvex::TZipEntry> entries;
  std::string error;
  if (!norvex::ReadZipArchive(std::string_view(reinterpret_cast<const char*>(data), size), limits, entries,
                              error)) {
    if (!entries.empty() || error.empty()) std::abort();
    return 0;
  }
  uint64_t total = 0;
  for (const norvex::TZipEntry& e : entries) {
    if (!norvex::IsPlainFileName(e.Name) || e.Data.size() > limits.MaxEntryBytes) std::abort();
    if (crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())) != e.Crc) {
      std::abort();
    }
    total += e.Data.size();
  }
  if (total > limits.MaxTotalBytes) std::abort();
  return 0;
}
