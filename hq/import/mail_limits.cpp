/*
 * Builds the mail limits from text settings: each limit starts at its built-in value and changes
 * only when its setting parses as a whole number above 0. ReadMailLimits pairs setting names with
 * fields, and Take passes each one through ReadSize and fits the result to the field's type.
 */
#include "hq/import/mail_limits.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/base/user_registry.h"

namespace norvex {
namespace {

// A whole number above 0 written in decimal digits only, or nothing.
std::optional<uint64_t> ReadSize(const TUserRegistry& registry, const std::string& key, const std::string& name) {
  const std::optional<std::string> text = registry.ReadString(key, name);
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, value);
  // from_chars stops at the first character that is no digit, so "12abc" gives 12 with at short of
  // end; only the comparison with end refuses it.
  if (error != std::errc() || at != end || value == 0) return std::nullopt;
  return value;
}

// Clamps instead of wrapping: 99999999999 for a 32-bit signed T becomes 2147483647.
template <typename T>
void Take(const TUserRegistry& registry, const std::string& key, const std::string& name, T& limit) {
  if (std::optional<uint64_t> value = ReadSize(registry, key, name))
    limit = static_cast<T>(std::min<uint64_t>(*value, static_cast<uint64_t>(std::numeric_limits<T>::max())));
}

}  // namespace

TMailLimits ReadMailLimits(const TUserRegistry& registry, const std::string& key) {
  TMailLimits limits;
  Take(registry, key, "Mail Max Message Bytes", limits.MaxMessageBytes);
  Take(registry, key, "Mail Max Archive Entry Bytes", limits.Zip.MaxEntryBytes);
  Take(registry, key, "Mail Max Archive Bytes", limits.Zip.MaxTotalBytes);
  Take(registry, key, "Mail Max Archive Entries", limits.Zip.MaxEntries);
  Take(registry, key, "Mail Max Parts", limits.Mime.MaxParts);
  return limits;
}

}  // namespace norvex
