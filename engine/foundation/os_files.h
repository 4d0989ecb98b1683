#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/os_read_batch.h"

namespace norvex {

// Files by name and by handle, with the contract the engine was built on:
// - A handle is a 32-bit integer; -1 means none. Every routine that fails sets the thread's last native error
//   (os_errors.h), so OSLastNativeError gives the engine code (11010 not found, 11013 access denied or in use, ...).
// - Names read "\" and "/" alike as separators and match existing files and directories ignoring case (locale-0
//   table): opening "customer.dat" finds "Customer.dat". Names longer than 260 characters are refused.
// - Share modes: while a file is open exclusively nobody else may open it; while it is open at all, nobody may
//   create it, open it exclusively, delete or rename it. This holds between processes and between handles of one
//   process.
// - All handles of one physical file in this process share one current position, which OSFileSeek sets and
//   OSFileRead, OSFileWrite and OSSetEndOfFile use and advance.
// - Byte-range locks never wait, refuse any overlap with a range held through any handle (the same handle
//   included) or by another process, and are released only by unlocking exactly the range that was locked,
//   through the handle that locked it. Offsets reach 7FFF FFFF FFFF FFFE; the byte above is reserved for the
//   share modes.
// Local file systems only.

// 1 when the file is read-only (its owner has no write permission), 0 when not; -1 when nothing matches the name
// (last error ENOENT). The flag is not used.
int32_t OSFileAttr(const std::string& name, bool flag = false);

// The local date and time of the file's last write in the packed form: date in the high 16 bits
// ((year - 1980) << 9 | month << 5 | day), time in the low 16 ((hour << 11) | (minute << 5) | second / 2). Times
// before 1980 or after 2107 are clamped to those years. -1 when nothing matches or the match is a directory.
int32_t OSFileAge(const std::string& name, bool flag = false);

// True when a file (not a directory) matches the name.
bool OSFileExists(const std::string& name, bool flag = false);

// True when a file (not a directory) has exactly this name, letter case included: one look, for names that
// this engine spells the same way in every process.
bool OSFileExistsExactly(const std::string& name);

// A mark on a file of exactly this name that one look finds (the owner's execute permission, which no engine
// file otherwise carries): set or cleared; false when the file is missing or its mode cannot be changed.
bool OSFileSetMark(const std::string& name, bool on);
// The same for a caller that keeps the file's permission bits from one call to the next, for a file whose
// mode nobody else changes meanwhile: mode holds them as the last call left them (0: not known yet), which
// spares the look at the file.
bool OSFileSetMark(const std::string& name, bool on, uint32_t& mode);
// True when the file exists and carries the mark.
bool OSFileMarked(const std::string& name);

// Opens an existing file for reading (readOnly) or reading and writing, shared for reading and writing unless
// exclusive. temporary and hidden are hints the platform does not need. The handle, or -1.
int32_t OSFileOpen(const std::string& name, bool readOnly, bool exclusive, bool temporary = false,
                   bool hidden = false);

// Creates a file, or empties an existing one, for reading and writing without sharing. Refused, and the file left
// untouched, while anyone has it open. The handle, or -1.
int32_t OSFileCreate(const std::string& name, bool temporary = false, bool hidden = false);

// Creates a new empty file and closes it at once; refused (last error EEXIST) when a file of that name exists,
// ignoring case, or appears at the same moment: the creation is atomic, so of two processes that race for one
// name only one succeeds. Reserves a name that a later OSFileCreate takes over.
bool OSFileCreateNew(const std::string& name);

// Deletes a file; refused while anyone has it open, and when the caller may not open it (so cannot tell). Only
// the file that has the name when the delete takes it is deleted: when others keep removing and recreating the
// name meanwhile, the delete is refused as a sharing violation rather than fall on a file someone holds. The same
// holds for a rename.
bool OSFileDelete(const std::string& name);

// Renames a file; refused while anyone has it open (or the caller may not open it, as for a delete) and when a
// file of the new name exists (ignoring case).
// Changing only the letter case of a name is allowed.
// A file moving to another file system is copied: the new file is created (never over an existing one), filled,
// given the old file's last-write time and flushed, and only then is the old file deleted. Until the old file is
// gone both names stay locked against every other opener; a failure deletes the new file and leaves the old one.
bool OSFileRename(const std::string& oldName, const std::string& newName);

// Renames a file over an existing one of the new name in one atomic step, so that the new name always holds
// either the old or the new file; with no file of the new name it is OSFileRename. Both files must be on one
// file system (else refused, EXDEV) and free of other openers. The ffRename fault applies.
bool OSFileReplace(const std::string& oldName, const std::string& newName);

// Clears the list, then adds the names (without folder) of the files that match the mask's last element (a name
// with "*" and "?", ignoring case; "*.*" matches every name). Directories and hidden (dot) files are left out;
// without keepExtensions each name loses its extension. The names are sorted as file names compare.
void OSListFiles(std::vector<std::string>& list, const std::string& mask, bool keepExtensions);

// Closes a handle, releasing every lock held through it.
bool OSFileClose(int32_t handle);

// Moves the shared position: origin 0 from the start, 1 from the current position, 2 from the end. The new
// position, or -1 for an unknown handle or a position below 0.
int64_t OSFileSeek(int32_t handle, int64_t offset, int32_t origin);

// Reads up to count bytes at the position and advances it: the bytes read (fewer at the end of the file), or -1.
int32_t OSFileRead(int32_t handle, void* buffer, int32_t count);

// OSFileSeek to offset and OSFileRead in one call, for the blocks of a file read many times at scattered places:
// the same bytes, the same result and the same position after it, copied from a read-only mapping of the file
// that all handles of the file in this process share, without a system call once the file is mapped. Reads past
// the file's end, files over a size limit, and copies that fault (another program shortened the file, an I/O
// error) are done by OSFileRead's own read, which reports as it does. -1 for a negative offset.
int32_t OSFileReadMapped(int32_t handle, void* buffer, int32_t count, int64_t offset);

// A hint that OSFileReadMapped reads `length` bytes at each of `count` offsets soon: where the file is
// mapped, the bytes are fetched toward the processor, so that the reads' copies wait for memory together
// rather than one after another. Changes nothing (no position, no error state) and never faults.
void OSFilePrefetchMapped(int32_t handle, const int64_t* offsets, size_t count, int32_t length);

// Reads pieces of the file, each as OSFileReadMapped would read it, in one system call for all those that the
// mapping does not serve (OSReadPieces): for a run of reads whose places are known before the first. Each
// piece's Result is its byte count when it was read whole, else -1: such a piece is the caller's to read
// again with OSFileReadMapped, which reports as it does. False when nothing was read (no batch on this
// system). Changes no position and no error state.
bool OSFileReadPieces(int32_t handle, TOSReadPiece* pieces, size_t count);

// Reads pieces of the file, each as OSFileReadMapped would read it (from the mapping where it serves, else by
// a read of its own), under one look-up of the handle: for a run of reads whose places are known before the
// first, over pages read often. Each piece's Result is its byte count when it was read whole, else -1: such
// a piece is the caller's to read again with OSFileReadMapped, which reports as it does. False for an unknown
// handle. Changes no position and no error state.
bool OSFileReadMappedPieces(int32_t handle, TOSReadPiece* pieces, size_t count);

// Writes count bytes at the position and advances it: the bytes written, or -1 (also for a read-only handle).
int32_t OSFileWrite(int32_t handle, const void* buffer, int32_t count);

// The file ends at the position.
bool OSSetEndOfFile(int32_t handle);

// Writes the file's data to disk.
bool OSFileFlush(int32_t handle);

// Gives the file real blocks for [offset, offset + length), growing it when that passes its end, so that later
// writes there cannot fail for want of space; a full disk or a file-size limit fails here instead (ENOSPC,
// EFBIG) and may leave the file longer than it was. The position does not move.
bool OSFileAllocate(int32_t handle, int64_t offset, int64_t length);

// Locks the bytes [offset, offset + length) without waiting; false when any of them is held.
bool OSFileLock(int32_t handle, int64_t offset, int64_t length);

// Locks the bytes [offset, offset + length) without waiting, in one call, each byte held as a range of its own
// (to be unlocked one by one or together by OSFileUnlockRun); false, with nothing locked, when any is held.
bool OSFileLockRun(int32_t handle, int64_t offset, int64_t length);

// True when a handle of this process holds a byte of [offset, offset + length) of the handle's file; false
// when none does (another process may still hold one: only a lock call sees that).
bool OSFileLockHeldHere(int32_t handle, int64_t offset, int64_t length);

// Unlocks exactly a range this handle locked; false for any other range, a part of one included.
bool OSFileUnlock(int32_t handle, int64_t offset, int64_t length);

// Unlocks, in one call, ranges this handle locked that together cover [offset, offset + length) exactly, end to
// end with no gap and none reaching outside it; false, with nothing unlocked, when they do not.
bool OSFileUnlockRun(int32_t handle, int64_t offset, int64_t length);

// ---- Faults for tests ----
//
// Tests arm faults to drive the failure paths of the layers above; nothing is armed in normal running, and then
// the checks cost one atomic load. A fault matches a file whose full name ends with nameSuffix, ignoring case and
// reading "\" and "/" alike, and counts the matching operations from 1.
enum class TOSFileFault : uint8_t {
  ffWrite,        // the nth write to the file (OSFileWrite, or a block of a copy to another file system) fails (EIO)
  ffRename,       // the nth rename of the file fails (EIO) and changes nothing
  ffCrossDevice,  // from the nth rename of the file on, the new name answers as if on another file system (EXDEV)
  ffExtend,       // the nth OSFileAllocate of the file fails (ENOSPC) and allocates nothing
  ffSync,         // the nth OSFileFlush of the file fails (EIO)
};
void OSArmFileFault(TOSFileFault kind, const std::string& nameSuffix, int32_t nth);
// Disarms every fault.
void OSClearFileFaults();

// ---- Tracing for tests ----
//
// A trace sees every successful change of a file's bytes or of its durability through this layer, in the order
// they happen: writes (position and count), ends set (the new size as position), allocations, flushes, creations
// and deletions. Nothing is traced in normal running, and then the checks cost one atomic load.
enum class TOSFileTraceOp : uint8_t { ftWrite, ftSetEnd, ftAllocate, ftFlush, ftCreate, ftDelete };
struct TOSFileTraceEvent {
  TOSFileTraceOp Op;
  std::string Path;  // the name as the file was opened, created or deleted with
  int64_t Position = 0;
  int64_t Count = 0;
};
// Replaces the trace (an empty function ends tracing). Called on the thread that does the operation.
void OSSetFileTrace(std::function<void(const TOSFileTraceEvent&)> trace);

}  // namespace norvex
