#pragma once

#include <cstddef>
#include <cstdint>

namespace norvex {

// One read of a batch: Count bytes at Offset of the file into Buffer. Result is set by the batch: the bytes
// read, or -1 when the read failed or was not made.
struct TOSReadPiece {
  void* Buffer = nullptr;
  int32_t Count = 0;
  int64_t Offset = 0;
  int32_t Result = -1;
};

// Reads the pieces of one file, whose bytes lie scattered over it, with one system call for all of them
// rather than a pread each: a ring of the kernel's asynchronous I/O, one per thread, made on the thread's
// first batch. False, with nothing read, when the system offers no such ring (an older kernel, a sandbox that
// refuses it) or the ring failed; each piece's Result tells whether that piece was read whole. A piece that
// failed or came short is the caller's to read again the ordinary way, which reports as it does. Changes no
// position and no error state.
bool OSReadPieces(int fd, TOSReadPiece* pieces, size_t count);

// Whether OSReadPieces can read on this thread (it makes the ring when there is none yet).
bool OSReadPiecesAvailable();

// For tests: while set, OSReadPieces refuses on every thread as a system without the ring would.
void OSRefuseReadPiecesForTesting(bool refuse);

}  // namespace norvex
