/*
 * Turns text-index parameters into a run of length-prefixed items and back. Writer and reader walk
 * the same order of count, stop words, space set and include set, so a change on one side needs
 * its match on the other. The reader works on a private offset and a private result and hands both
 * over only once the last item has been read.
 */
#include "engine/cursor/text_index_wire.h"

#include <utility>

#include "engine/foundation/bytes.h"

namespace norvex {

namespace {

void PutItem(std::vector<uint8_t>& bytes, const void* data, size_t length) {
  uint8_t head[4];
  PutI32(head, static_cast<int32_t>(length));
  bytes.insert(bytes.end(), head, head + 4);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + length);
}

std::string SetMembers(const TNORVEXCharSet& set) {
  std::string members;
  // The counter is an int: an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) members += static_cast<char>(c);
  return members;
}

// The next item's bytes, or false when it does not fit.
bool TakeItem(const uint8_t* bytes, size_t size, size_t& offset, const uint8_t*& data, size_t& length) {
  // The tests subtract from size rather than add to offset, so no sum can overflow: with size 10
  // and offset 4, an item of 2 bytes fits and one of 3 does not.
  if (offset > size || size - offset < 4) return false;
  const int32_t n = GetI32(bytes + offset);
  if (n < 0 || static_cast<size_t>(n) > size - offset - 4) return false;
  data = bytes + offset + 4;
  length = static_cast<size_t>(n);
  offset += 4 + length;
  return true;
}

}  // namespace

void PackTextIndexParams(const TNORVEXTextIndexParams& params, std::vector<uint8_t>& bytes) {
  uint8_t count[4];
  PutI32(count, params.StopWords ? static_cast<int32_t>(params.StopWords->size()) : -1);
  PutItem(bytes, count, 4);
  if (params.StopWords) {
    for (const std::string& word : *params.StopWords) PutItem(bytes, word.data(), word.size());
  }
  const std::string space = SetMembers(params.SpaceChars);
  const std::string include = SetMembers(params.IncludeChars);
  PutItem(bytes, space.data(), space.size());
  PutItem(bytes, include.data(), include.size());
}

bool UnpackTextIndexParams(const uint8_t* bytes, size_t size, size_t& offset, TNORVEXTextIndexParams& params) {
  size_t at = offset;
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (!TakeItem(bytes, size, at, data, length) || length != 4) return false;
  const int32_t count = GetI32(data);
  if (count < -1) return false;
  TNORVEXTextIndexParams read;
  // A count of 0 gives an empty list, which stays distinct from -1, no list at all.
  if (count >= 0) read.StopWords.emplace();
  for (int32_t i = 0; i < count; ++i) {
    if (!TakeItem(bytes, size, at, data, length)) return false;
    read.StopWords->emplace_back(reinterpret_cast<const char*>(data), length);
  }
  for (TNORVEXCharSet* set : {&read.SpaceChars, &read.IncludeChars}) {
    if (!TakeItem(bytes, size, at, data, length)) return false;
    for (size_t i = 0; i < length; ++i) set->set(data[i]);
  }
  params = std::move(read);
  offset = at;
  return true;
}

}  // namespace norvex
