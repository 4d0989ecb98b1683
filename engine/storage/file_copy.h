#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/md5.h"
#include "engine/storage/file_services.h"

namespace norvex {

class TNORVEXFile;

// Progress of a copy: the client data, a file name and the percentage done. The result is not used.
using TNORVEXProgressCallback = bool (*)(void* clientData, const std::string& fileName, uint16_t percent);

// Copies of whole files, plain or in the engine's compressed copy format, into a new file, into an open file at
// its position (how table files are packed into a backup), and back.
//
// Compressed copy format (compression level 1 to 9):
//   offset 0   16 bytes  MD5 digest of the text "NORVEX_COMP"
//   offset 16   1 byte   compression level
//   offset 17  chunks, each a 4-byte little-endian signed length n and n bytes of one complete zlib stream, the
//              compression of the next 65,536 bytes of the source (the last of fewer). No count or total is
//              stored.
// A copy at level 0 is the source's bytes and nothing else. A reader tells the two apart by the first 16 bytes,
// so a plain copy of a file that begins with the digest is read as a compressed one.
//
// A copy holds the I/O sections of both files for its whole run; the handle a copy opens on a second file is
// closed directly on the file object, which stays registered without open handles. Results: 0, or a negated
// engine error code (that of a failed create or open, 9217 for a failed read, 9218 for a failed write); a
// failed compression raises 15001. A damaged copy raises 15002 while it is restored: a chunk cut short, a length
// of 0 or less or above 131,072, or zlib data that does not inflate to at most 65,536 bytes. Bytes written before
// the damage stay in the target.
//
// Progress (when a callback is given): 0 per cent first, then a percentage whenever it reached the last one
// reported plus the step, then 100.

// The largest source block a chunk holds, and the largest chunk a restoring side accepts.
constexpr int32_t NORVEX_COPY_BLOCK_SIZE = 65536;
constexpr int32_t NORVEX_MAX_COPY_CHUNK = 131072;

// The first 16 bytes of a compressed copy.
const TMD5Digest& CompressedCopyDigest();

// Creates the target (in memory or on disk, not temporary, not hidden) and writes a copy of the whole source into
// it.
int32_t CopyToFile(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                   bool targetInMemory, const std::string& targetName, uint8_t level, void* clientData,
                   TNORVEXProgressCallback progress, uint16_t progressStep);

// Opens the copy file exclusively (for reading) and restores its contents into the target from its start.
int32_t CopyFromFile(const TNORVEXFileServices& services, TNORVEXFile* target, int32_t targetHandle,
                     bool sourceInMemory, const std::string& sourceName, void* clientData,
                     TNORVEXProgressCallback progress, uint16_t progressStep);

// Writes a copy of the whole source at the target's current position.
int32_t CopyToHandle(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                     TNORVEXFile* target, int32_t targetHandle, uint8_t level, void* clientData,
                     TNORVEXProgressCallback progress, uint16_t progressStep);

// Reads a copy that begins at the source's current position and writes the restored bytes into the target from
// its start, until expectedSize bytes (the size of the file that was copied) are written. A plain copy that ends
// early ends the restore.
int32_t CopyFromHandle(const TNORVEXFileServices& services, TNORVEXFile* target, int32_t targetHandle,
                       TNORVEXFile* source, int32_t sourceHandle, int64_t expectedSize, void* clientData,
                       TNORVEXProgressCallback progress, uint16_t progressStep);

// Reads past a copy that begins at the source's current position, written from a file of expectedSize bytes.
int32_t SkipFromHandle(const TNORVEXFileServices& services, TNORVEXFile* source, int32_t sourceHandle,
                       int64_t expectedSize);

}  // namespace norvex
