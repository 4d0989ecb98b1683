/*
 * Checks that engine files survive being copied out and restored, in compressed, plain and
 * in-memory form and when several copies are packed into one open file. A compressed copy is read
 * here as a 16-byte digest, one level byte and then chunks, each a 32-bit length followed by a
 * zlib stream of at most 65,536 source bytes. Tests typically write sample bytes to a source, copy
 * them through the engine and compare what comes back with the sample. Further tests cover
 * progress reports, damaged copies, a failing compressor, error codes and copying beside a thread
 * that opens the same files.
 */
#include "engine/storage/file_copy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/md5.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TFileEngine;
using test::TTempDir;

// The chunks of a compressed copy, each inflated by stock zlib.
std::vector<TBytes> InflateChunks(const TBytes& copy, uint8_t* level) {
  std::vector<TBytes> chunks;
  EXPECT_GE(copy.size(), 17u);
  // An EXPECT only records a failure and runs on, so this return keeps the digest compare and the
  // level byte from reading past a short copy.
  if (copy.size() < 17) return chunks;
  const TMD5Digest digest = MD5String("NORVEX_COMP");
  EXPECT_EQ(std::memcmp(copy.data(), digest.v, 16), 0);
  *level = copy[16];
  size_t at = 17;
  while (at < copy.size()) {
    const int32_t n = GetI32(copy.data() + at);
    at += 4;
    EXPECT_GT(n, 0);
    EXPECT_LE(at + static_cast<size_t>(n), copy.size());
    // The same conditions as the two EXPECTs above, repeated because those do not stop the loop: a
    // bad length must not reach uncompress or move the position.
    if (n <= 0 || at + static_cast<size_t>(n) > copy.size()) break;
    // A chunk holds at most 65,536 source bytes; one that inflated to more would not fit here and
    // uncompress would not give Z_OK. On return outLen is the real size, to which the buffer is
    // cut.
    TBytes out(65536);
    uLongf outLen = out.size();
    EXPECT_EQ(uncompress(out.data(), &outLen, copy.data() + at, static_cast<uLong>(n)), Z_OK);
    out.resize(outLen);
    chunks.push_back(out);
    at += static_cast<size_t>(n);
  }
  return chunks;
}

// An engine file on disk holding the bytes, open.
struct TSource {
  TSource(TFileEngine& e, const std::string& name, const TBytes& bytes) : File(e.Services) {
    // The bytes must be on disk before OpenFile, which opens an existing file.
    test::WriteBytes(name, bytes);
    File.SetFileName(name);
    File.OpenFile();
  }
  TNORVEXEngineFile File;
};

// Restores a copy file into a new file and gives its bytes.
TBytes Restore(TFileEngine& e, const std::string& copyName, const std::string& targetName) {
  TNORVEXEngineFile target(e.Services);
  target.SetFileName(targetName);
  target.CreateFile();
  // Neither a size nor a level is passed, so the form of the copy has to be told from its own
  // first bytes.
  target.CopyFromFile(copyName, nullptr, nullptr, 0);
  // Closed first, so that the bytes are read back from a finished file.
  target.CloseFile();
  return test::ReadBytes(targetName);
}

TEST(FileCopy, CompressedChunksInflateWithStockZlib) {
  TTempDir dir;
  TFileEngine e;
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  };
  // Chunks are cut at every 65,536 source bytes: 65,537 leaves a second chunk of 1 byte, and
  // 200,000 is 3 * 65,536 + 3,392. An empty source gives no chunk, only the 17-byte head.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}, {200000, {65536, 65536, 65536, 3392}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const TBytes data = test::SampleBytes(c.size, static_cast<uint32_t>(c.size));
    TSource src(e, dir / "src.dat", data);
    src.File.CopyToFile(dir / "copy.cmp", 6, nullptr, nullptr, 0);
    const TBytes copy = test::ReadBytes(dir / "copy.cmp");
    uint8_t level = 0;
    const std::vector<TBytes> chunks = InflateChunks(copy, &level);
    EXPECT_EQ(level, 6);
    std::vector<size_t> sizes;
    TBytes joined;
    for (const TBytes& chunk : chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    // The sizes prove where the source was cut, the joined bytes that the chunks stand in source
    // order; either could be wrong while the other holds.
    EXPECT_EQ(sizes, c.chunks);
    EXPECT_EQ(joined, data);
    EXPECT_EQ(Restore(e, dir / "copy.cmp", dir / "back.dat"), data);
  }
}

TEST(FileCopy, LevelZeroIsTheSourceByteForByte) {
  TTempDir dir;
  TFileEngine e;
  // 150,000 bytes are more than two chunks' worth, so a plain copy that put lengths or a head
  // between its pieces would show.
  const TBytes data = test::SampleBytes(150000, 9);
  TSource src(e, dir / "src.dat", data);
  src.File.CopyToFile(dir / "plain.cpy", 0, nullptr, nullptr, 0);
  EXPECT_EQ(test::ReadBytes(dir / "plain.cpy"), data);
  EXPECT_EQ(Restore(e, dir / "plain.cpy", dir / "back.dat"), data);
}

TEST(FileCopy, InMemoryCopiesStayInMemory) {
  TFileEngine e;
  TNORVEXEngineFile src(e.Services);
  src.SetInMemory(true);
  src.SetFileName("Memory/src.dat");
  src.CreateFile();
  const TBytes data = test::SampleBytes(70000, 4);
  src.Write(data.data(), static_cast<int32_t>(data.size()));
  src.CopyToFile("Memory/src.cmp", 9, nullptr, nullptr, 0);
  EXPECT_TRUE(e.Registry.FileExists("Memory/src.cmp", true, false));
  TNORVEXEngineFile back(e.Services);
  back.SetInMemory(true);
  back.SetFileName("Memory/back.dat");
  back.CreateFile();
  back.CopyFromFile("Memory/src.cmp", nullptr, nullptr, 0);
  EXPECT_EQ(back.GetSize(), 70000);
  TBytes got(70000);
  // Read starts at the file's current position, so it is set to the start before the contents are
  // compared.
  back.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
  back.Read(got.data(), 70000, false);
  EXPECT_EQ(got, data);
  // The copy files are left registered without open handles.
  int32_t index = 0;
  // An ASSERT, because index means nothing for the next line when the name is not found.
  ASSERT_TRUE(e.Registry.FindFile("Memory/src.cmp", true, index));
  EXPECT_EQ(e.Registry.File(true, index)->UseCount(), 0);
}

// What the progress callback was told: each percentage in order, and the file name of the latest
// call.
struct TProgressLog {
  std::vector<uint16_t> Percents;
  std::string Name;
};

bool LogProgress(void* clientData, const std::string& fileName, uint16_t percent) {
  // clientData is the pointer the test handed over beside the callback, so each copy writes into
  // its own log.
  auto* log = static_cast<TProgressLog*>(clientData);
  log->Percents.push_back(percent);
  log->Name = fileName;
  return true;
}

// Checks that reports start at 0, end at 100 and rise by at least step in between. The last report
// is exempt from the step, since the closing 100 may follow closely: with step 10, the run 0, 12,
// 24, ..., 96, 100 passes.
void ExpectSteps(const TProgressLog& log, int step) {
  // Guards front and back against an empty log. It leaves only this helper; the calling test goes
  // on.
  ASSERT_GE(log.Percents.size(), 3u);
  EXPECT_EQ(log.Percents.front(), 0);
  EXPECT_EQ(log.Percents.back(), 100);
  for (size_t i = 1; i + 1 < log.Percents.size(); ++i) {
    EXPECT_GE(log.Percents[i], log.Percents[i - 1] + step) << i;
    EXPECT_LE(log.Percents[i], 100);
  }
}

TEST(FileCopy, ProgressRunsFromZeroToOneHundredInSteps) {
  TTempDir dir;
  TFileEngine e;
  // This makes 21 chunks, each full one just under 5 percent of the file, so a report after every
  // chunk would break the step of 10.
  const TBytes data = test::SampleBytes(20 * 65536 + 5, 2);
  TSource src(e, dir / "src.dat", data);
  TProgressLog out;
  src.File.CopyToFile(dir / "copy.cmp", 1, &out, LogProgress, 10);
  ExpectSteps(out, 10);
  // Copying out reports the source's name, not the copy's; restoring, further down, reports the
  // target's.
  EXPECT_EQ(out.Name, dir / "src.dat");

  TNORVEXEngineFile target(e.Services);
  target.SetFileName(dir / "back.dat");
  target.CreateFile();
  TProgressLog in;
  target.CopyFromFile(dir / "copy.cmp", &in, LogProgress, 10);
  ExpectSteps(in, 10);
  EXPECT_EQ(in.Name, dir / "back.dat");
}

// A compressed copy of the sample with one byte changed or the file cut; restoring it must raise 15002.
TEST(FileCopy, DamagedCopiesAreRefusedWith15002) {
  TTempDir dir;
  TFileEngine e;
  const TBytes data = test::SampleBytes(3 * 65536 + 100, 5);
  TSource src(e, dir / "src.dat", data);
  src.File.CopyToFile(dir / "good.cmp", 6, nullptr, nullptr, 0);
  const TBytes good = test::ReadBytes(dir / "good.cmp");
  // The first chunk's length follows the 17-byte head, and its zlib data starts at 17 + 4.
  const int32_t first = GetI32(good.data() + 17);
  // The cases place their damage by this length, so the first chunk must be long enough for half
  // of it to lie well inside the data.
  ASSERT_GT(first, 100);

  struct Case {
    const char* what;
    TBytes bytes;
  };
  auto with = [&](size_t at, uint8_t xorMask) {
    TBytes b = good;
    b[at] ^= xorMask;
    return b;
  };
  // Only the stored length changes; the chunk's data stays whole, so the length itself must be
  // what is refused.
  auto withLength = [&](int32_t length) {
    TBytes b = good;
    PutI32(b.data() + 17, length);
    return b;
  };
  // With a first length of 1000, the cuts leave 521 bytes (half the data) and 1,023 bytes (two of
  // the next length's four), and the flips hit bytes 521 and 1,020, the latter being the last byte
  // of the zlib stream's checksum.
  const Case cases[] = {
      {"cut inside the first chunk", TBytes(good.begin(), good.begin() + 17 + 4 + first / 2)},
      {"cut inside a length", TBytes(good.begin(), good.begin() + 17 + 4 + first + 2)},
      {"a bit flipped in the zlib data", with(17 + 4 + first / 2, 0x10)},
      {"a bit flipped in the zlib checksum", with(17 + 4 + first - 1, 0x01)},
      {"length 0", withLength(0)},
      {"negative length", withLength(-5)},
      {"length above 131,072", withLength(131073)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(dir / "bad.cmp", c.bytes);
    TNORVEXEngineFile target(e.Services);
    target.SetFileName(dir / "back.dat");
    target.CreateFile();
    EXPECT_EQ(ErrorOf([&] { target.CopyFromFile(dir / "bad.cmp", nullptr, nullptr, 0); }), NORVEX_UNCOMPRESS);
    // The sections and the copy file's handle were released: the copy file can be deleted.
    target.CloseFile();
    EXPECT_EQ(e.Registry.DeleteFile(dir / "bad.cmp", false), 0);

    // The same copy inside an open file, restored by size.
    TNORVEXEngineFile stream(e.Services);
    stream.SetFileName(dir / "stream.bak");
    stream.CreateFile();
    stream.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    stream.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
    // The target was closed above to let the copy file be deleted, so it is created anew for the
    // second restore.
    target.CreateFile();
    EXPECT_EQ(ErrorOf([&] { target.CopyFrom(stream, static_cast<int64_t>(data.size()), nullptr, nullptr, 0); }),
              NORVEX_UNCOMPRESS);
    // The refused restore may have stopped anywhere in the stream, so it is rewound before the
    // skip.
    stream.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
    // Skipping must refuse the flipped bits too, so it cannot merely hop from length to length:
    // the data has to be decoded.
    EXPECT_EQ(ErrorOf([&] { target.SkipFrom(stream, static_cast<int64_t>(data.size())); }), NORVEX_UNCOMPRESS);
    target.CloseFile();
    stream.CloseFile();
  }
}

// Copies packed one after another into an open file, as a backup holds tables, and read back by size.
TEST(FileCopy, CopiesInsideAnOpenFile) {
  TTempDir dir;
  TFileEngine e;
  const TBytes a = test::SampleBytes(100000, 11);
  const TBytes b = test::SampleBytes(70000, 12);
  TSource srcA(e, dir / "a.dat", a);
  TSource srcB(e, dir / "b.dat", b);
  TSource srcEmpty(e, dir / "empty.dat", {});

  TNORVEXEngineFile backup(e.Services);
  backup.SetFileName(dir / "all.bak");
  backup.CreateFile();
  // The strings before and after the copies show that reading neither starts early nor runs past
  // the last copy. A plain copy stores no length, so the reader must know each size.
  backup.WriteString("head");
  srcA.File.CopyTo(backup, 6, nullptr, nullptr, 0);
  srcEmpty.File.CopyTo(backup, 0, nullptr, nullptr, 0);
  srcB.File.CopyTo(backup, 0, nullptr, nullptr, 0);
  srcEmpty.File.CopyTo(backup, 3, nullptr, nullptr, 0);
  srcA.File.CopyTo(backup, 0, nullptr, nullptr, 0);
  backup.WriteString("tail");

  backup.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
  std::string text;
  backup.ReadString(text, false);
  EXPECT_EQ(text, "head");
  TNORVEXEngineFile target(e.Services);
  target.SetFileName(dir / "restored.dat");
  target.CreateFile();
  TProgressLog log;
  // The size is that of the restored data, not of the compressed bytes in the backup. The backup
  // must be left right behind this copy, or the skips below start in the wrong place.
  target.CopyFrom(backup, static_cast<int64_t>(a.size()), &log, LogProgress, 25);
  ExpectSteps(log, 25);
  target.CloseFile();
  EXPECT_EQ(test::ReadBytes(dir / "restored.dat"), a);
  // An empty plain copy is nothing at all: restoring it by size 0 must not read the next copy.
  target.SkipFrom(backup, 0);
  target.SkipFrom(backup, static_cast<int64_t>(b.size()));
  // An empty compressed copy is its 17-byte head.
  const int64_t before = backup.GetPos();
  // The same call that consumed nothing for the empty plain copy. Here the digest stands at the
  // position, so the head is recognised and passed over.
  target.SkipFrom(backup, 0);
  EXPECT_EQ(backup.GetPos(), before + 17);
  target.SkipFrom(backup, static_cast<int64_t>(a.size()));
  backup.ReadString(text, false);
  EXPECT_EQ(text, "tail");
}

TEST(FileCopy, AFileThatBeginsWithTheDigestIsTakenForACompressedCopy) {
  TTempDir dir;
  TFileEngine e;
  // A plain copy of a compressed copy restores as the original.
  const TBytes data = test::SampleBytes(1000, 13);
  TSource src(e, dir / "src.dat", data);
  src.File.CopyToFile(dir / "once.cmp", 6, nullptr, nullptr, 0);
  // The argument is read before the constructor writes the same bytes back, so once.cmp keeps its
  // contents and is now open as an engine file.
  TSource once(e, dir / "once.cmp", test::ReadBytes(dir / "once.cmp"));
  once.File.CopyToFile(dir / "twice.cpy", 0, nullptr, nullptr, 0);
  // The level 0 copy equals once.cmp byte for byte, so it begins with the digest and is inflated.
  // Restoring it therefore gives the original data, not once.cmp.
  EXPECT_EQ(Restore(e, dir / "twice.cpy", dir / "back.dat"), data);
}

// Throws before setting output or outputSize, and not as an engine error, so the copy has to turn
// a foreign exception into its own code.
void FailingCompress(void*, const void*, int32_t, int32_t, void*& output, int32_t& outputSize) {
  throw std::runtime_error("no compressor");
}

TEST(FileCopy, FailingCompressorRaises15001AndReleasesTheTarget) {
  TTempDir dir;
  TFileEngine e;
  e.Compression.SetCompressCallback(nullptr, FailingCompress);
  TSource src(e, dir / "src.dat", test::SampleBytes(10));
  EXPECT_EQ(ErrorOf([&] { src.File.CopyToFile(dir / "copy.cmp", 6, nullptr, nullptr, 0); }), NORVEX_COMPRESS);
  // The target's handle was closed: it can be opened exclusively and deleted.
  EXPECT_EQ(e.Registry.DeleteFile(dir / "copy.cmp", false), 0);
  // The source's section was released: another thread can use it.
  std::thread t([&] { EXPECT_EQ(src.File.GetSize(), 10); });
  // The section is recursive, so this thread could enter it again even if it were still held; only
  // a second thread can tell. Were it held, the join would not return.
  t.join();
}

// Copies while other threads open and close the same names: the registry's lock is never taken inside a file's
// I/O section, so neither side can wait for the other for ever.
TEST(FileCopy, CopiesBesideThreadsThatOpenTheSameNames) {
  TTempDir dir;
  TFileEngine e;
  const TBytes data = test::SampleBytes(8 * 65536, 21);
  TSource src(e, dir / "src.dat", data);
  std::atomic<bool> done{false};
  std::thread opener([&] {
    while (!done) {
      for (const std::string& name : {dir / "src.dat", dir / "copy.cmp"}) {
        TNORVEXEngineFile f(e.Services);
        f.SetFileName(name);
        try {
          f.OpenFile();
          f.GetSize();
        } catch (const ENORVEXEngineError&) {
          // the copy file is missing or held exclusively at times
        }
      }
    }
  });
  // The copy file is refused (11013) while the other thread has it open: such a copy is tried again.
  auto retried = [](auto&& step) {
    // Runs the whole step again for as long as it is refused with NORVEX_OSEACCES. Any other
    // engine error gives false, which ends the copying loop.
    for (;;) {
      try {
        step();
        return true;
      } catch (const ENORVEXEngineError& error) {
        if (error.FErrorCode != NORVEX_OSEACCES) return false;
      }
    }
  };
  int done_copies = 0;
  for (int i = 0; i < 4; ++i) {
    TNORVEXEngineFile target(e.Services);
    target.SetFileName(dir / "back.dat");
    // Leaves by break, not by an ASSERT: the opener must still be stopped and joined below, since
    // destroying a joinable std::thread ends the program.
    if (!retried([&] { src.File.CopyToFile(dir / "copy.cmp", 1, nullptr, nullptr, 0); })) break;
    target.CreateFile();
    if (!retried([&] { target.CopyFromFile(dir / "copy.cmp", nullptr, nullptr, 0); })) break;
    EXPECT_EQ(target.GetSize(), static_cast<int64_t>(data.size()));
    ++done_copies;
  }
  // Must come before the join, as the opener loops until it sees the flag.
  done = true;
  opener.join();
  EXPECT_EQ(done_copies, 4);
}

TEST(FileCopy, CreateAndOpenFailuresAreRaisedWithTheirCodes) {
  TTempDir dir;
  TFileEngine e;
  TSource src(e, dir / "src.dat", test::SampleBytes(10));
  // The source itself is the target here; it is already open, so creating it is refused.
  EXPECT_EQ(ErrorOf([&] { src.File.CopyToFile(dir / "src.dat", 0, nullptr, nullptr, 0); }), NORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { src.File.CopyToFile(dir / "none/x.cpy", 0, nullptr, nullptr, 0); }),
            NORVEX_OSENOENT);
  EXPECT_EQ(ErrorOf([&] { src.File.CopyFromFile(dir / "none.cpy", nullptr, nullptr, 0); }), NORVEX_OSENOENT);
}

}  // namespace
}  // namespace norvex
