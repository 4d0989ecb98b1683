#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// What an archive may hold. The sizes are enforced while inflating, whatever the headers claim.
struct TZipLimits {
  uint64_t MaxEntryBytes = 64ull << 20;
  uint64_t MaxTotalBytes = 256ull << 20;
  size_t MaxEntries = 1000;
};

struct TZipEntry {
  std::string Name;  // a plain file name: no folder, no drive, no control character
  std::string Data;  // the inflated bytes, their CRC-32 checked
  uint32_t Crc = 0;
};

// Reads every entry of a zip archive held in memory. The archive is taken whole or not at all: an entry whose
// name is not a plain file name, a link or other special file, an encrypted entry, a method other than stored
// (0) or deflated (8), ZIP64 records, a name given twice (ignoring letter case), an entry past the limits, a
// central directory that disagrees with a local header, or a CRC mismatch refuses the whole archive. Returns
// false with the reason in `error` (entries then empty).
bool ReadZipArchive(std::string_view archive, const TZipLimits& limits, std::vector<TZipEntry>& entries,
                    std::string& error);

// True when `name` may become a file in a folder: not empty, not "." or "..", no "/" or "\", no ":" (a
// drive), no control character.
bool IsPlainFileName(std::string_view name);

}  // namespace norvex
