#include "engine/foundation/os_read_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_files_test_support.h"

namespace norvex::os_read_batch_test {
namespace {

using test::TempDir;
using test::WriteFile;

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

struct TPiece {
  int64_t Offset;
  int32_t Count;
};

// What pread answers for the piece: the count read (-1 when it fails) and the bytes.
std::pair<int32_t, std::string> Pread(int fd, const TPiece& p) {
  std::string bytes(static_cast<size_t>(p.Count), '\0');
  const ssize_t n = pread(fd, bytes.data(), bytes.size(), p.Offset);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return {n < 0 ? -1 : static_cast<int32_t>(n), bytes};
}

// Pieces of a 40,000-byte file: within it, across its end, past it, empty, at a negative offset, and over a
// hundred at random places (more than one ring's worth).
std::vector<TPiece> Pieces(std::mt19937& random) {
  std::vector<TPiece> pieces = {{0, 4096},  {4095, 2},  {39990, 10}, {39990, 20},  {40000, 5},
                                {50000, 8}, {12345, 0}, {-1, 10},    {8192, 16384}};
  for (int i = 0; i < 130; ++i)
    pieces.push_back({static_cast<int64_t>(random() % 40000), static_cast<int32_t>(1 + random() % 300)});
  return pieces;
}

// Reads the pieces in one batch (through the handle when it is not negative, and with `mapped` as
// OSFileReadMappedPieces reads them): each answers as pread does. A mapped batch answers only the pieces it
// read whole and leaves the others to the caller.
void ExpectPiecesAsPread(int fd, int32_t handle, const std::vector<TPiece>& pieces, const std::string& when,
                         bool mapped = false) {
  SCOPED_TRACE(when);
  std::vector<std::string> buffers;
  std::vector<TOSReadPiece> batch;
  for (const TPiece& p : pieces) buffers.emplace_back(static_cast<size_t>(p.Count) + 1, '\x5a');
  for (size_t i = 0; i < pieces.size(); ++i)
    batch.push_back({buffers[i].data(), pieces[i].Count, pieces[i].Offset, 77});
  const bool read = mapped        ? OSFileReadMappedPieces(handle, batch.data(), batch.size())
                    : handle >= 0 ? OSFileReadPieces(handle, batch.data(), batch.size())
                                  : OSReadPieces(fd, batch.data(), batch.size());
  EXPECT_TRUE(read);
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i) + " at " + std::to_string(pieces[i].Offset) + ", " +
                 std::to_string(pieces[i].Count) + " bytes");
    const auto [count, bytes] = Pread(fd, pieces[i]);
    if (mapped && (count != pieces[i].Count || count == 0)) {
      EXPECT_EQ(batch[i].Result, -1);
      continue;
    }
    if (handle >= 0 && count == 0) {
      // Nothing to read: the handle's batch leaves such a piece to the caller's own read.
      EXPECT_LE(batch[i].Result, 0);
      continue;
    }
    ASSERT_EQ(batch[i].Result, count);
    EXPECT_EQ(buffers[i].substr(0, static_cast<size_t>(std::max(count, 0))), bytes);
  }
}

// A file of 40,000 random bytes from the seed, opened for reading and writing (-1 on failure), and pieces of
// it to read, drawn from the same numbers.
int OpenRandomFile(const std::string& path, uint32_t seed, std::vector<TPiece>& pieces) {
  std::mt19937 random(seed);
  WriteFile(path, RandomBytes(random, 40000));
  pieces = Pieces(random);
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

TEST(OSReadPieces, EachPieceAnswersAsPread) {
  if (!OSReadPiecesAvailable()) GTEST_SKIP() << "this system offers no batches of reads";
  TempDir dir;
  const std::string path = dir / "pieces.dat";
  std::vector<TPiece> pieces;
  const int fd = OpenRandomFile(path, 20261217, pieces);
  ASSERT_GE(fd, 0);
  ExpectPiecesAsPread(fd, -1, pieces, "on a descriptor");

  const int32_t handle = OSFileOpen(path, true, false);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(OSFileSeek(handle, 77, 0), 77);
  OSSetLastError(EEXIST);
  // Read again and again, the pages go over to copies from the mapping; a write by another descriptor in
  // between is seen at once either way.
  for (int round = 0; round < 20; ++round) {
    if (round == 10) {
      ASSERT_EQ(pwrite(fd, "changed", 7, 4093), 7);
    }
    ExpectPiecesAsPread(fd, handle, pieces, "through a handle, round " + std::to_string(round));
  }
  EXPECT_EQ(OSLastError(), EEXIST);
  EXPECT_EQ(OSFileSeek(handle, 0, 1), 77) << "a batch moved the position";
  EXPECT_TRUE(OSFileClose(handle));
  close(fd);
}

// Pieces read as OSFileReadMapped reads them, many under one call: from the mapping once their pages were
// read often, the others together (or by a pread each where the system offers no batches). A write by another
// descriptor between rounds is seen at once either way.
TEST(OSFileReadMappedPieces, EachPieceReadWholeAnswersAsPread) {
  TempDir dir;
  const std::string path = dir / "mapped.dat";
  std::vector<TPiece> pieces;
  const int fd = OpenRandomFile(path, 20261218, pieces);
  ASSERT_GE(fd, 0);
  for (const bool refuse : {false, true}) {
    const int32_t handle = OSFileOpen(path, true, false);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(OSFileSeek(handle, 77, 0), 77);
    OSSetLastError(EEXIST);
    OSRefuseReadPiecesForTesting(refuse);
    for (int round = 0; round < 6; ++round) {
      if (round == 3) {
        ASSERT_EQ(pwrite(fd, refuse ? "again" : "changed", 5, 4093), 5);
      }
      ExpectPiecesAsPread(
          fd, handle, pieces,
          std::string(refuse ? "without" : "with") + " batches, round " + std::to_string(round), true);
    }
    OSRefuseReadPiecesForTesting(false);
    EXPECT_EQ(OSLastError(), EEXIST);
    EXPECT_EQ(OSFileSeek(handle, 0, 1), 77) << "a batch moved the position";
    EXPECT_TRUE(OSFileClose(handle));
  }
  TOSReadPiece piece{nullptr, 0, 0, 77};
  EXPECT_FALSE(OSFileReadMappedPieces(-7, &piece, 1)) << "no such handle";
  close(fd);
}

// Refused, as on a system without batches: nothing is read, every piece is left to the caller.
TEST(OSReadPieces, RefusedBatchesReadNothing) {
  TempDir dir;
  const std::string path = dir / "refused.dat";
  std::mt19937 random(7);
  WriteFile(path, RandomBytes(random, 8192));
  const int32_t handle = OSFileOpen(path, true, false);
  ASSERT_GE(handle, 0);
  std::string buffer(100, '\x5a');
  TOSReadPiece pieces[] = {{buffer.data(), 50, 0, 77}, {buffer.data() + 50, 50, 4096, 77}};
  OSRefuseReadPiecesForTesting(true);
  EXPECT_FALSE(OSReadPiecesAvailable());
  EXPECT_FALSE(OSFileReadPieces(handle, pieces, 2));
  OSRefuseReadPiecesForTesting(false);
  for (const TOSReadPiece& p : pieces) EXPECT_EQ(p.Result, -1);
  EXPECT_EQ(buffer, std::string(100, '\x5a'));
  EXPECT_FALSE(OSFileReadPieces(-7, pieces, 2)) << "no such handle";
  EXPECT_TRUE(OSFileClose(handle));
}

}  // namespace
}  // namespace norvex::os_read_batch_test
