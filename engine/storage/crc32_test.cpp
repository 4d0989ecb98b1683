#include "engine/storage/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace norvex {
namespace {

// zlib's own crc32 is the reference: the journal's checksums must stay the ones every earlier journal carries.
uint32_t ReferenceCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

TEST(Crc32, MatchesZlibOverLengthsOffsetsAndSeeds) {
  std::mt19937 random(20261217);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // Every length around the folding's 16- and 64-byte steps, then long runs, from aligned and unaligned starts.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 4096u, 4113u, 32760u, 65536u, 69999u}) lengths.push_back(n);
  const uint32_t seeds[] = {0u, 0xFFFFFFFFu, 0x12345678u};
  for (size_t offset : {0u, 1u, 7u}) {
    for (size_t n : lengths) {
      if (offset + n > bytes.size()) continue;
      for (uint32_t seed : seeds) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(n) + " seed " +
                     std::to_string(seed));
        ASSERT_EQ(Crc32(seed, bytes.data() + offset, n), ReferenceCrc(seed, bytes.data() + offset, n));
      }
    }
  }
}

TEST(Crc32, ContinuesAcrossPiecesAndKnownValues) {
  // The check value of the CRC-32 of zlib: "123456789" gives 0xCBF43926.
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // All zeros and all ones over a folded length, against zlib.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> same(4096, fill);
    EXPECT_EQ(Crc32(0, same.data(), same.size()), ReferenceCrc(0, same.data(), same.size()));
  }
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(5000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const uint32_t whole = Crc32(0, bytes.data(), bytes.size());
  for (size_t cut : {0u, 1u, 63u, 64u, 65u, 2500u, 4999u, 5000u}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Crc32(Crc32(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole);
  }
}

}  // namespace
}  // namespace norvex
