#pragma once

#include <cstdint>
#include <string>

#include "hq/mail/mime_reader.h"
#include "hq/mail/zip_reader.h"

namespace norvex {

class TUserRegistry;

// The sizes a store mail may reach, each a setting of its own under the program's settings key: "Mail Max
// Message Bytes" (a message as the server stores it), "Mail Max Archive Entry Bytes" and "Mail Max Archive Bytes"
// (one inflated file of the batch archive and all of them), "Mail Max Archive Entries" and "Mail Max Parts" (the
// message's MIME parts). A value that is missing or not a whole number above 0 keeps the built-in limit.
struct TMailLimits {
  uint64_t MaxMessageBytes = 32ull << 20;
  TZipLimits Zip;
  TMimeLimits Mime;
};

TMailLimits ReadMailLimits(const TUserRegistry& registry, const std::string& key);

}  // namespace norvex
