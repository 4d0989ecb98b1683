/*
 * Reads a zip archive from memory into named, unpacked entries and gives up on the whole archive
 * at the first thing it does not accept. ReadZipArchive finds the end record at the tail, walks
 * the central directory it points to, and checks each entry's local header and any data descriptor
 * before Expand produces the bytes. The central directory is the reference that the other copies
 * of an entry's fields must match. Offsets are compared with the bounds before U16 and U32 read
 * there, because those helpers check nothing themselves.
 */
#include "hq/mail/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <set>

namespace norvex {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The end record and the longest comment it may carry.
constexpr size_t kEndSearch = kEndSize + 0xFFFF;

// Little-endian read built byte by byte, so alignment and host byte order do not matter: bytes
// 0x34 0x12 give 0x1234. The caller must know that at + 1 lies inside b. The uint8_t casts keep a
// byte of 0x80 or more from being sign-extended.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

// Folds ASCII letters only, whatever the locale. Bytes from 0x80 up stay as they are, so accented
// letters that differ in case still count as different names.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Name and Extra are views into the archive's buffer, not copies, so a record must not outlive it.
struct TCentralRecord {
  uint16_t MadeBy, Flags, Method, NameLen, ExtraLen, CommentLen;
  uint32_t Crc, Compressed, Size, ExternalAttr, LocalOffset;
  std::string_view Name, Extra;
};

// Walks blocks of a 2-byte id, a 2-byte length and that many bytes; a block of length 8 moves at
// by 12. A length that runs past the end just ends the loop.
bool HasZip64Extra(std::string_view extra) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = U16(extra, at);
    const uint16_t len = U16(extra, at + 2);
    if (id == 0x0001) return true;
    at += 4 + static_cast<size_t>(len);
  }
  return false;
}

// Inflates or copies one entry's data, never producing more than `cap` bytes.
bool Expand(const TCentralRecord& c, std::string_view data, uint64_t cap, std::string& out,
            std::string& error) {
  if (c.Method == 0) {
    if (c.Compressed != c.Size) {
      error = "stored entry sizes differ";
      return false;
    }
    if (data.size() > cap) {
      error = "entry is larger than allowed";
      return false;
    }
    out.assign(data);
    return true;
  }
  // Negative window bits select raw deflate, the form zip uses: no zlib header or checksum
  // trailer, so the CRC is left to ReadZipArchive.
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    error = "cannot start inflating";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      error = "entry data is not a deflate stream";
      return false;
    }
    const size_t produced = sizeof chunk - z.avail_out;
    // Tested before the append, so out never grows past cap. With a cap of 20000 a first full
    // chunk of 16384 fits, and a second one would make 32768 and is refused.
    if (out.size() + produced > cap) {
      inflateEnd(&z);
      error = "entry is larger than allowed";
      return false;
    }
    out.append(chunk, produced);
    // No output, no input left and no end marker: the stream stops before its final block.
    if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      error = "entry data ends early";
      return false;
    }
  }
  inflateEnd(&z);
  return true;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    // Compared as unsigned, so bytes from 0x80 up pass instead of looking like negative control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

bool ReadZipArchive(std::string_view archive, const TZipLimits& limits, std::vector<TZipEntry>& entries,
                    std::string& error) {
  entries.clear();
  // Refusals go through here so that entries already read are dropped too. The reason is taken by
  // value, so a message built from error itself is complete before error is overwritten.
  auto fail = [&](std::string why) {
    entries.clear();
    error = std::move(why);
    return false;
  };
  if (archive.size() < kEndSize) return fail("not a zip archive");

  // The end record: the last signature whose comment reaches exactly to the end of the archive.
  size_t end = std::string_view::npos;
  const size_t lowest = archive.size() > kEndSearch ? archive.size() - kEndSearch : 0;
  // Starts at the last offset where an end record fits and goes down to lowest inclusive; the
  // comparison comes before the decrement, so offset 0 is tried as well. For 100 bytes the first
  // offset is 78, where the comment length has to be 0.
  for (size_t at = archive.size() - kEndSize + 1; at-- > lowest;) {
    if (U32(archive, at) == kEndSig && at + kEndSize + U16(archive, at + 20) == archive.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return fail("no end of central directory record");
  if (end >= 20 && U32(archive, end - 20) == kZip64LocatorSig) return fail("ZIP64 archives are not read");
  const uint16_t disk = U16(archive, end + 4), cdDisk = U16(archive, end + 6);
  const uint16_t onDisk = U16(archive, end + 8), total = U16(archive, end + 10);
  const uint32_t cdSize = U32(archive, end + 12), cdOffset = U32(archive, end + 16);
  if (total == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    return fail("ZIP64 archives are not read");
  if (disk != 0 || cdDisk != 0 || onDisk != total) return fail("split archives are not read");
  if (total > limits.MaxEntries) return fail("too many entries");
  // Added in 64 bits, because two large 32-bit values could wrap to a small sum and pass.
  if (static_cast<uint64_t>(cdOffset) + cdSize > end)
    return fail("central directory lies outside the archive");

  std::set<std::string> seen;
  uint64_t totalBytes = 0;
  size_t at = cdOffset;
  const size_t cdEnd = static_cast<size_t>(cdOffset) + cdSize;
  for (uint16_t i = 0; i < total; ++i) {
    if (at + kCentralSize > cdEnd || U32(archive, at) != kCentralSig) return fail("central directory is cut");
    TCentralRecord c{};
    c.MadeBy = U16(archive, at + 4);
    c.Flags = U16(archive, at + 8);
    c.Method = U16(archive, at + 10);
    c.Crc = U32(archive, at + 16);
    c.Compressed = U32(archive, at + 20);
    c.Size = U32(archive, at + 24);
    c.NameLen = U16(archive, at + 28);
    c.ExtraLen = U16(archive, at + 30);
    c.CommentLen = U16(archive, at + 32);
    const uint16_t startDisk = U16(archive, at + 34);
    c.ExternalAttr = U32(archive, at + 38);
    c.LocalOffset = U32(archive, at + 42);
    const size_t recordEnd = at + kCentralSize + c.NameLen + c.ExtraLen + c.CommentLen;
    if (recordEnd > cdEnd) return fail("central directory is cut");
    c.Name = archive.substr(at + kCentralSize, c.NameLen);
    c.Extra = archive.substr(at + kCentralSize + c.NameLen, c.ExtraLen);
    at = recordEnd;

    const std::string shown(c.Name.substr(0, 64));
    if (!IsPlainFileName(c.Name)) return fail("entry name is not a plain file name: " + shown);
    // Made on Unix: the file type sits in the top half of the external attributes; only regular files pass.
    const unsigned type = (c.ExternalAttr >> 16) & 0170000;
    if ((c.MadeBy >> 8) == 3 && type != 0 && type != 0100000)
      return fail("entry is not a regular file: " + shown);
    if (c.ExternalAttr & 0x10) return fail("entry is a folder: " + shown);
    if (c.Flags & 0x41) return fail("entry is encrypted: " + shown);
    if (c.Compressed == 0xFFFFFFFF || c.Size == 0xFFFFFFFF || c.LocalOffset == 0xFFFFFFFF ||
        startDisk == 0xFFFF || HasZip64Extra(c.Extra)) {
      return fail("ZIP64 entries are not read: " + shown);
    }
    if (c.Method != 0 && c.Method != 8) return fail("entry uses an unknown method: " + shown);
    if (!seen.insert(Lower(c.Name)).second) return fail("entry name appears twice: " + shown);
    if (c.Size > limits.MaxEntryBytes) return fail("entry is larger than allowed: " + shown);

    // The local header must agree with the central directory.
    const size_t local = c.LocalOffset;
    if (static_cast<uint64_t>(local) + kLocalSize > cdOffset || U32(archive, local) != kLocalSig) {
      return fail("local header missing: " + shown);
    }
    const uint16_t localFlags = U16(archive, local + 6);
    const uint16_t localNameLen = U16(archive, local + 26), localExtraLen = U16(archive, local + 28);
    const size_t dataStart = local + kLocalSize + localNameLen + localExtraLen;
    const bool descriptor = (c.Flags & 0x08) != 0;
    // 0x49 is the encryption bits 0 and 6 plus bit 3, which announces a data descriptor; other
    // flag bits may differ. The extra fields may differ in length too, so dataStart comes from the
    // local header's own lengths.
    if ((localFlags & 0x49) != (c.Flags & 0x49) || U16(archive, local + 8) != c.Method ||
        dataStart > cdOffset || archive.substr(local + kLocalSize, localNameLen) != c.Name) {
      return fail("local header disagrees with the central directory: " + shown);
    }
    if (HasZip64Extra(archive.substr(local + kLocalSize + localNameLen, localExtraLen))) {
      return fail("ZIP64 entries are not read: " + shown);
    }
    // With a descriptor the local CRC and sizes may be left unfilled, so they are compared only
    // without one.
    if (!descriptor && (U32(archive, local + 14) != c.Crc || U32(archive, local + 18) != c.Compressed ||
                        U32(archive, local + 22) != c.Size)) {
      return fail("local header disagrees with the central directory: " + shown);
    }
    if (static_cast<uint64_t>(dataStart) + c.Compressed > cdOffset)
      return fail("entry data is cut: " + shown);
    if (descriptor) {
      // crc, compressed and size after the data, optionally behind a signature.
      size_t d = dataStart + c.Compressed;
      if (d + 4 <= cdOffset && U32(archive, d) == kDescriptorSig) d += 4;
      if (d + 12 > cdOffset || U32(archive, d) != c.Crc || U32(archive, d + 4) != c.Compressed ||
          U32(archive, d + 8) != c.Size) {
        return fail("data descriptor disagrees with the central directory: " + shown);
      }
    }

    TZipEntry entry;
    entry.Name.assign(c.Name);
    entry.Crc = c.Crc;
    // The subtraction cannot wrap: Expand never returns more than cap, so totalBytes stays within
    // MaxTotalBytes. With 250 MiB of 256 used, the next entry may hold 6 MiB even if MaxEntryBytes
    // is 64.
    const uint64_t cap = std::min<uint64_t>(limits.MaxEntryBytes, limits.MaxTotalBytes - totalBytes);
    if (!Expand(c, archive.substr(dataStart, c.Compressed), cap, entry.Data, error)) {
      return fail(error + ": " + shown);
    }
    if (entry.Data.size() != c.Size) return fail("entry size differs from its header: " + shown);
    const uLong crc =
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.Data.data()), entry.Data.size());
    if (crc != c.Crc) return fail("entry fails its CRC: " + shown);
    totalBytes += entry.Data.size();
    entries.push_back(std::move(entry));
  }
  // The entry count and the directory size must describe the same records; leftover bytes refuse
  // the archive.
  if (at != cdEnd) return fail("central directory size disagrees with its entries");
  error.clear();
  return true;
}

}  // namespace norvex
