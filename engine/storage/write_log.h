#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace norvex {

// What one table manager's write of a table changed: the data header's update stamp it found before and the
// one it wrote, and the blocks it wrote of each of the table's files (data, index, BLOB), each list sorted.
struct TNORVEXWrittenBlocks {
  int32_t StampBefore = 0;
  int32_t StampAfter = 0;
  std::array<std::vector<int32_t>, 3> Blocks;
};

// The recent writes of a table by the table managers of this process, kept with the data file's shared file
// object. Another table manager of the process that finds the data header's stamp moved from s to t asks for
// the writes leading from s to t: when they join up, those blocks are all that changed, and it drops only
// them from its caches. A write by another process, or one never recorded, leaves a gap in the chain: the
// whole cache goes then. Entries are recorded once they can no longer be undone. Thread-safe.
//
// A session that waited its turn behind every other writer of the server asks for a chain as long as there
// are writing sessions: enough writes are kept for a few hundred of them, within a bound on the blocks kept.
class TNORVEXWriteLog {
 public:
  // Keeps the write; the oldest go beyond kMaxWrites writes or kMaxKeptBlocks blocks, and a write of more than
  // kMaxBlocks blocks is not kept (a gap). An earlier write from the same stamp is forgotten: its stamps were
  // rolled back and reused.
  void Record(TNORVEXWrittenBlocks written);
  // The blocks of the chain of writes from stamp `from` to stamp `to`, merged per file and sorted; false when
  // no such chain is kept.
  bool Collect(int32_t from, int32_t to, std::array<std::vector<int32_t>, 3>& blocks) const;
  // Forgets every write: the file changed in a way the entries do not describe.
  void Clear();

  static constexpr size_t kMaxWrites = 512;
  static constexpr size_t kMaxBlocks = 4096;
  static constexpr size_t kMaxKeptBlocks = 65536;

 private:
  // The entry that starts at the stamp, looked for first right after the hint (chains usually run in the
  // order the writes were recorded); FWrites.size() when there is none. Under FLock.
  size_t Find(int32_t stampBefore, size_t hint) const;
  // The entry that starts a chain from `from` to `to`; FWrites.size() when there is none. Under FLock.
  size_t FindFirst(int32_t from, int32_t to) const;

  mutable std::mutex FLock;
  std::deque<TNORVEXWrittenBlocks> FWrites;  // oldest first
  size_t FKeptBlocks = 0;                    // the blocks of FWrites
};

}  // namespace norvex
