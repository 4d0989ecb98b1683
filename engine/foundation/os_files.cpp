#include "engine/foundation/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "engine/foundation/file_names.h"
#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_file_map.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_mark_watch.h"

// How the Windows file contract is kept on Linux:
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK). Those conflict between processes and between
// two descriptions of one process, but the kernel lets one description take overlapping ranges and unlock parts of
// a range. So every physical file also keeps a ledger of the ranges held in this process (through any of its
// handles): an overlap is refused before the kernel is asked, and only an exact held range may be unlocked.
//
// Share modes are a lock on the byte 7FFF FFFF FFFF FFFF, which no engine range reaches: every open takes it,
// shared for a shared open and exclusive for an exclusive open or a create; delete and rename take it exclusively
// for the moment of the change. A create opens without O_TRUNC and empties the file only once it holds its
// exclusive share lock, so a refused create leaves another opener's file untouched.
//
// Read-only opens and write locks: Linux takes an exclusive lock only through a descriptor opened for writing,
// while Windows locks through read-only handles too. A read-only open therefore opens the file for reading and
// writing whenever the caller is permitted to, and the layer refuses writes through it. Only when writing is not
// permitted (no write permission, a read-only file system) does it fall back to a read-only descriptor; its locks
// are then shared locks: the ledger and the in-process share state still exclude the other openers of this
// process, and another process's exclusive open or write lock is still refused, but two processes that both hold
// such a file read-only are not kept apart. Nobody can write such a file, so nothing the locks guard can change.
//
// Handles are the descriptors' numbers. All handles of one physical file (device and inode) share its position;
// reads and writes use pread and pwrite at it and loop on short transfers. The physical file also holds the
// read-only mapping that OSFileReadMapped copies from (os_file_map.h), under the same mutex as its reads and ends.

namespace norvex {

namespace {

constexpr int64_t kShareByte = INT64_MAX;           // share-mode lock
constexpr int64_t kLastLockable = INT64_MAX - 1;    // highest byte an engine lock may hold
constexpr size_t kMaxName = 260;
constexpr size_t kWriteChunk = 64 * 1024;  // longest single pwrite (see OSFileWrite)

// A range held through one handle, filed in the ledger under its first byte. A run of single bytes locked
// with one call is filed as one entry, but each of its bytes is a range of its own: any one of them may be
// unlocked alone (the entry is cut around it), and the run as a whole may not.
struct HeldRange {
  int64_t end;  // inclusive
  int32_t handle;
  bool bytes = false;  // a run of single-byte ranges
};

using FileKey = std::pair<dev_t, ino_t>;

struct PhysicalFile {
  explicit PhysicalFile(FileKey k) : key(k) {}
  const FileKey key;
  std::mutex mu;  // position and ranges
  int64_t position = 0;
  // Disjoint, by first byte. A tree rather than a sorted array: a transaction keeps one range per record
  // locked (or per run of records locked together), taken at falling offsets, and each would shift every
  // range after it. Its nodes come from a pool of
  // their own, given back once a large set of ranges has gone.
  std::pmr::unsynchronized_pool_resource rangeNodes;
  std::pmr::map<int64_t, HeldRange> ranges{&rangeNodes};
  size_t rangesPeak = 0;
  void NoteRangeAdded() { rangesPeak = std::max(rangesPeak, ranges.size()); }
  void NoteRangesRemoved() {
    if (!ranges.empty() || rangesPeak < kKeptRangeNodes) return;
    rangesPeak = 0;
    rangeNodes.release();
  }
  // Nodes the pool keeps for reuse while no range is held.
  static constexpr size_t kKeptRangeNodes = 1024;
  // What OSFileReadMapped copies from, made at its first read; guarded by mu, as every read and end set is.
  TOSFileMap map;
  // Guarded by the registry's mu:
  int openers = 0;
  bool exclusive = false;
};

struct OpenHandle {
  int fd = -1;
  std::string path;  // as resolved at the open; matched by the test faults
  std::shared_ptr<PhysicalFile> file;
  bool readOnly = false;  // opened for reading: writes are refused
  bool writable = false;  // the descriptor permits writing, so exclusive locks can be taken
  bool exclusive = false;
  ~OpenHandle() {
    if (fd >= 0) close(fd);
  }
};

// The open handles and physical files of the process. Never freed: handles may still be closed from other
// objects' destructors while the process exits.
struct Registry {
  std::shared_mutex mu;  // both maps and every file's share state
  std::unordered_map<int32_t, std::shared_ptr<OpenHandle>> handles;
  std::map<FileKey, std::shared_ptr<PhysicalFile>> files;
};

Registry& Reg() {
  static auto* registry = new Registry;
  return *registry;
}

bool Fail(int err) {
  OSSetLastError(err);
  return false;
}

// ---- Test faults ----

struct ArmedFault {
  TOSFileFault kind;
  std::string suffix;  // folded, "/" separators
  int32_t nth;
  int32_t seen = 0;
};

struct FaultTable {
  std::mutex mu;
  std::vector<ArmedFault> faults;
};

FaultTable& Faults() {
  static auto* table = new FaultTable;
  return *table;
}
std::atomic<bool> gFaultsArmed{false};

std::string FoldName(const std::string& s);

// Counts one operation of the kind on the name: true when an armed fault hits it. A write or rename fault hits
// once and is then spent; a cross-device fault hits from its nth operation on.
bool FaultHits(TOSFileFault kind, const std::string& name) {
  if (!gFaultsArmed.load(std::memory_order_acquire)) return false;
  const std::string folded = FoldName(name);
  FaultTable& table = Faults();
  std::lock_guard<std::mutex> g(table.mu);
  for (auto it = table.faults.begin(); it != table.faults.end(); ++it) {
    if (it->kind != kind || folded.size() < it->suffix.size() ||
        folded.compare(folded.size() - it->suffix.size(), it->suffix.size(), it->suffix) != 0)
      continue;
    if (++it->seen < it->nth) return false;
    if (kind != TOSFileFault::ffCrossDevice) table.faults.erase(it);
    return true;
  }
  return false;
}

int32_t FailHandle(int err) {
  OSSetLastError(err);
  return -1;
}

// ---- Test trace ----

std::atomic<bool> gTracing{false};

std::mutex& TraceMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::function<void(const TOSFileTraceEvent&)>& TraceFunction() {
  static auto* trace = new std::function<void(const TOSFileTraceEvent&)>;
  return *trace;
}

void Trace(TOSFileTraceOp op, const std::string& path, int64_t position, int64_t count) {
  if (!gTracing.load(std::memory_order_acquire)) return;
  std::function<void(const TOSFileTraceEvent&)> trace;
  {
    std::lock_guard<std::mutex> g(TraceMutex());
    trace = TraceFunction();
  }
  if (trace) trace(TOSFileTraceEvent{op, path, position, count});
}

bool CheckName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return Fail(ENOENT);
  if (name.size() > kMaxName) return Fail(ENAMETOOLONG);
  return true;
}

std::string Fold(const std::string& s) {
  std::string f = s;
  for (char& c : f) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return f;
}

std::string FoldName(const std::string& s) { return Fold(ConvertSlashes(s)); }

// ---- Case-insensitive names ----

// Listings of directories, kept only for directories that had not changed for a while when they were read, and
// used only while the directory's modification and change times are those it was read with. A change within one
// tick of the file system's clock could otherwise go unseen.
struct DirListing {
  dev_t dev;
  ino_t ino;
  timespec mtime;
  timespec ctime;
  std::unordered_map<std::string, std::string> byFolded;  // folded name -> name on disk
};

struct DirCache {
  std::mutex mu;
  std::unordered_map<std::string, DirListing> listings;  // by directory path
};

DirCache& Dirs() {
  static auto* cache = new DirCache;
  return *cache;
}
constexpr size_t kDirCacheSize = 256;
constexpr int64_t kSettledNs = 1000000000;  // far above any file system's timestamp tick

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Finds the entry of directory `dir` whose name equals `name` ignoring case.
bool FindInDirectory(const std::string& dir, const std::string& name, std::string& actual) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string key = Fold(name);
  {
    DirCache& cache = Dirs();
    std::lock_guard<std::mutex> g(cache.mu);
    auto it = cache.listings.find(dir);
    if (it != cache.listings.end()) {
      const DirListing& l = it->second;
      if (l.dev == st.st_dev && l.ino == st.st_ino && SameTime(l.mtime, st.st_mtim) && SameTime(l.ctime, st.st_ctim)) {
        auto f = l.byFolded.find(key);
        if (f == l.byFolded.end()) return false;
        actual = f->second;
        return true;
      }
    }
  }
  timespec scanStart{};
  clock_gettime(CLOCK_REALTIME, &scanStart);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  DirListing listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    auto [it, added] = listing.byFolded.emplace(Fold(n), n);
    if (!added && n < it->second) it->second = n;  // several spellings: the first in byte order wins
  }
  closedir(d);
  bool found = false;
  auto f = listing.byFolded.find(key);
  if (f != listing.byFolded.end()) {
    actual = f->second;
    found = true;
  }
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  if (ns(scanStart) - std::max(ns(st.st_mtim), ns(st.st_ctim)) > kSettledNs) {
    DirCache& cache = Dirs();
    std::lock_guard<std::mutex> g(cache.mu);
    if (cache.listings.size() >= kDirCacheSize) cache.listings.clear();
    cache.listings[dir] = std::move(listing);
  }
  return found;
}

struct Resolved {
  std::string path;     // the existing entry, or the name as given below its resolved directory
  std::string asGiven;  // the last element as given, below the resolved directory
  bool found = false;
  struct stat st {};
};

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Resolves a name: the exact spelling first, so that names that exist as written cost one stat; then each element
// that does not exist as written is matched ignoring case.
Resolved Resolve(const std::string& name) {
  Resolved r;
  r.path = ConvertSlashes(name);
  r.asGiven = r.path;
  if (stat(r.path.c_str(), &r.st) == 0) {
    r.found = true;
    return r;
  }
  if (errno != ENOENT && errno != ENOTDIR) return r;
  std::string path = r.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t sep = path.find_last_of('/');
  std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  if (base.empty() || base == "." || base == "..") return r;
  std::string dir;  // resolved directory ("" = current directory)
  if (sep != std::string::npos) {
    std::string parent = sep == 0 ? "/" : path.substr(0, sep);
    Resolved p = Resolve(parent);
    dir = p.path;
    if (!p.found || !S_ISDIR(p.st.st_mode)) {
      r.path = r.asGiven = Join(dir, base);
      return r;
    }
  }
  r.asGiven = Join(dir, base);
  std::string actual;
  if (FindInDirectory(dir.empty() ? "." : dir, base, actual)) {
    r.path = Join(dir, actual);
    r.found = stat(r.path.c_str(), &r.st) == 0;
    if (r.found) return r;
  }
  r.path = r.asGiven;
  return r;
}

// ---- Locks ----

bool SetLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another description (of any process) holds a lock that conflicts with `type` on the share byte.
bool ShareByteTaken(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool IsRefusal(int err) { return err == EAGAIN || err == EACCES; }

// The open handle, or null (with no error set).
std::shared_ptr<OpenHandle> LookUpHandle(int32_t handle) {
  Registry& reg = Reg();
  std::shared_lock<std::shared_mutex> g(reg.mu);
  auto it = reg.handles.find(handle);
  return it == reg.handles.end() ? nullptr : it->second;
}

std::shared_ptr<OpenHandle> FindHandle(int32_t handle) {
  std::shared_ptr<OpenHandle> h = LookUpHandle(handle);
  if (!h) OSSetLastError(EBADF);
  return h;
}

bool ValidRange(int64_t offset, int64_t length) {
  return offset >= 0 && length > 0 && offset <= kLastLockable && length - 1 <= kLastLockable - offset;
}

// Opens a descriptor for a share probe (delete, rename): for writing when permitted, so the probe can take an
// exclusive lock. Sets writable. -1 with errno set on failure.
int OpenProbe(const std::string& path, bool& writable) {
  writable = true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    writable = false;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  return fd;
}

// True while `path` leads to the file `st` describes.
bool NameLeadsTo(const std::string& path, const struct stat& st) {
  struct stat now;
  return stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

enum class Probe { kFree, kRefused, kNameMoved };

Probe Refuse(int err) {
  OSSetLastError(err);
  return Probe::kRefused;
}

// Takes the exclusive share probe on a descriptor opened through `path`: refused (last error set: a sharing
// violation when anyone, in this process or another, has the file open) or free, the lock then held until the
// descriptor closes. Caller holds the registry's mu.
// A delete or rename elsewhere may have removed the opened file from its name before the lock was taken, and a
// new file taken the name: the lock is then granted on the old, nameless file, and the change must not fall on
// the name, which leads to a file someone else may hold. kNameMoved says so; the caller starts again from the name.
Probe ProbeExclusive(int fd, bool writable, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(errno);
  if (!S_ISREG(st.st_mode)) return Refuse(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
  if (Reg().files.count({st.st_dev, st.st_ino}) != 0) return Refuse(NORVEX_NATIVE_SHARING_VIOLATION);
  if (writable) {
    if (!SetLock(fd, F_WRLCK, kShareByte, 1))
      return Refuse(IsRefusal(errno) ? NORVEX_NATIVE_SHARING_VIOLATION : errno);
  } else if (ShareByteTaken(fd, F_WRLCK)) {
    return Refuse(NORVEX_NATIVE_SHARING_VIOLATION);
  }
  // Every change of the name takes this lock first, so once it is held the name stays as it is now.
  return NameLeadsTo(path, st) ? Probe::kFree : Probe::kNameMoved;
}

// How often a delete, rename or open starts again when the name moved under it before giving up with a sharing
// violation: others keep deleting or renaming the name.
constexpr int kNameAttempts = 8;

// OpenAttempt's result when the name stopped leading to the opened file before its share lock was taken.
constexpr int32_t kNameMoved = -2;

int32_t OpenAttempt(const std::string& name, bool create, bool readOnly, bool exclusive) {
  if (!CheckName(name)) return -1;
  Resolved r = Resolve(name);
  if (!r.found && !create) {
    OSSetLastError(ENOENT);
    return -1;
  }
  if (r.found && S_ISDIR(r.st.st_mode)) {
    OSSetLastError(EISDIR);
    return -1;
  }
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  auto h = std::make_shared<OpenHandle>();
  h->readOnly = readOnly;
  h->exclusive = exclusive;
  h->writable = true;
  // Opening with O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on regular files.
  h->fd = create ? open(r.path.c_str(), O_RDWR | O_CREAT | flags, 0666) : open(r.path.c_str(), O_RDWR | flags);
  if (h->fd < 0 && !create && readOnly &&
      (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    h->writable = false;
    h->fd = open(r.path.c_str(), O_RDONLY | flags);
  }
  if (h->fd < 0) {
    OSSetLastError(errno);
    return -1;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) {
    OSSetLastError(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    OSSetLastError(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return -1;
  }

  Registry& reg = Reg();
  std::unique_lock<std::shared_mutex> g(reg.mu);
  const FileKey key{st.st_dev, st.st_ino};
  auto it = reg.files.find(key);
  std::shared_ptr<PhysicalFile> file = it != reg.files.end() ? it->second : std::make_shared<PhysicalFile>(key);
  if (file->exclusive || (exclusive && file->openers > 0)) {
    OSSetLastError(NORVEX_NATIVE_SHARING_VIOLATION);
    return -1;
  }
  const short type = (exclusive && h->writable) ? F_WRLCK : F_RDLCK;
  if (!SetLock(h->fd, type, kShareByte, 1)) {
    OSSetLastError(IsRefusal(errno) ? NORVEX_NATIVE_SHARING_VIOLATION : errno);
    return -1;
  }
  // A delete or rename (here or in another process) holds the exclusive share lock while it changes the name, so
  // one that came between the open and the share lock has happened by now: the descriptor may be of a file the
  // name no longer leads to. Once the share lock is held, the name stays.
  if (!NameLeadsTo(r.path, st)) return kNameMoved;
  if (create) {
    std::lock_guard<std::mutex> fg(file->mu);
    file->map.Shorten(0);
  }
  if (create && ftruncate(h->fd, 0) != 0) {
    OSSetLastError(errno);
    return -1;
  }
  file->openers++;
  file->exclusive = exclusive;
  if (it == reg.files.end()) reg.files.emplace(key, file);
  h->file = file;
  h->path = r.path;
  const int32_t handle = h->fd;
  reg.handles[handle] = std::move(h);
  return handle;
}

// Opens or creates, again when the name moved meanwhile: a create then makes a new file, an open finds the file
// that has the name now, or none.
int32_t OpenCommon(const std::string& name, bool create, bool readOnly, bool exclusive) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const int32_t handle = OpenAttempt(name, create, readOnly, exclusive);
    if (handle != kNameMoved) return handle;
  }
  OSSetLastError(NORVEX_NATIVE_SHARING_VIOLATION);  // others keep deleting or renaming the name
  return -1;
}

// Case-insensitive match of a name against a mask with "*" (any run) and "?" (one character).
bool MatchMask(const std::string& name, const std::string& mask) {
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || AnsiUpperChar(static_cast<uint8_t>(mask[m])) ==
                                      AnsiUpperChar(static_cast<uint8_t>(name[n])))) {
      ++m;
      ++n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

int32_t PackDosDateTime(time_t t) {
  tm lt{};
  localtime_r(&t, &lt);
  int year = lt.tm_year + 1900;
  if (year < 1980) return (0 << 9 | 1 << 5 | 1) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) return static_cast<int32_t>(static_cast<uint32_t>(127 << 9 | 12 << 5 | 31) << 16 |
                                               (23 << 11 | 59 << 5 | 29));
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
  uint32_t time = static_cast<uint32_t>(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
  return static_cast<int32_t>(date << 16 | time);
}

}  // namespace

int32_t OSFileAttr(const std::string& name, bool flag) {
  if (!CheckName(name)) return -1;
  Resolved r = Resolve(name);
  if (!r.found) {
    OSSetLastError(ENOENT);
    return -1;
  }
  return (r.st.st_mode & S_IWUSR) == 0 ? 1 : 0;
}

int32_t OSFileAge(const std::string& name, bool flag) {
  if (!CheckName(name)) return -1;
  Resolved r = Resolve(name);
  if (!r.found || S_ISDIR(r.st.st_mode)) {
    OSSetLastError(ENOENT);
    return -1;
  }
  return PackDosDateTime(r.st.st_mtim.tv_sec);
}

bool OSFileExists(const std::string& name, bool flag) {
  if (!CheckName(name)) return false;
  Resolved r = Resolve(name);
  if (!r.found || S_ISDIR(r.st.st_mode)) return Fail(ENOENT);
  return true;
}

int32_t OSFileOpen(const std::string& name, bool readOnly, bool exclusive, bool temporary, bool hidden) {
  return OpenCommon(name, false, readOnly, exclusive);
}

int32_t OSFileCreate(const std::string& name, bool temporary, bool hidden) {
  const int32_t handle = OpenCommon(name, true, false, true);
  if (handle >= 0) Trace(TOSFileTraceOp::ftCreate, name, 0, 0);
  return handle;
}

bool OSFileCreateNew(const std::string& name) {
  if (!CheckName(name)) return false;
  Resolved r = Resolve(name);
  if (r.found) return Fail(EEXIST);
  int fd = open(r.asGiven.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Fail(errno);
  close(fd);
  return true;
}

namespace {

// One delete; kNameMoved (nothing changed) when the name moved under its probe.
Probe DeleteAttempt(const std::string& name) {
  Resolved r = Resolve(name);
  if (!r.found) return Refuse(ENOENT);
  if (S_ISDIR(r.st.st_mode)) return Refuse(EISDIR);
  std::unique_lock<std::shared_mutex> g(Reg().mu);
  bool writable = false;
  int fd = OpenProbe(r.path, writable);
  // A file the caller may not open cannot be probed for other openers (permissions may have changed since they
  // opened it, or they run as other users), so it is not deleted: access denied.
  if (fd < 0) return Refuse(errno);
  Probe result = ProbeExclusive(fd, writable, r.path);
  if (result == Probe::kFree && unlink(r.path.c_str()) != 0) result = Refuse(errno);
  close(fd);  // drops the probe's lock
  return result;
}

// Moves a file to another file system: a new file of the new name (never over an existing one), filled from the
// source descriptor, given the source's last-write time and flushed; then the source name goes. The caller holds
// the source's exclusive share probe and the registry's mu, so no opener of this process or another comes between;
// the new file carries an exclusive share lock until it is complete. A failure removes the new file.
bool CopyAcross(int source, const std::string& from, const struct stat& st, const std::string& to) {
  int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777);
  if (target < 0) return Fail(errno);
  int err = 0;
  if (!SetLock(target, F_WRLCK, kShareByte, 1)) err = IsRefusal(errno) ? NORVEX_NATIVE_SHARING_VIOLATION : errno;
  std::vector<char> block(1 << 16);
  for (off_t at = 0; err == 0;) {
    ssize_t n = pread(source, block.data(), block.size(), at);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      if (FaultHits(TOSFileFault::ffWrite, to)) {
        err = EIO;
        break;
      }
      ssize_t w = pwrite(target, block.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : EIO;
      else done += w;
    }
    at += n;
  }
  if (err == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(target, times) != 0 || fdatasync(target) != 0) err = errno;
  }
  if (close(target) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && unlink(from.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(to.c_str());
    return Fail(err);
  }
  return true;
}

// One rename; kNameMoved (nothing changed) when the old name moved under its probe.
Probe RenameAttempt(const std::string& oldName, const std::string& newName, bool replace = false) {
  Resolved from = Resolve(oldName);
  if (!from.found) return Refuse(ENOENT);
  Resolved to = Resolve(newName);
  if (replace && to.found && S_ISREG(to.st.st_mode) && S_ISREG(from.st.st_mode)) {
    // Replacing: same file system only (the caller made the new file beside the old one), the old file free of
    // other openers, and one atomic rename, so that the name always holds a whole file.
    if (to.st.st_dev != from.st.st_dev) return Refuse(EXDEV);
    std::unique_lock<std::shared_mutex> g(Reg().mu);
    bool writable = false;
    int fd = OpenProbe(from.path, writable);
    if (fd < 0) return Refuse(errno);
    bool targetWritable = false;
    int target = OpenProbe(to.path, targetWritable);
    if (target < 0) {
      close(fd);
      return Refuse(errno);
    }
    Probe probe = ProbeExclusive(fd, writable, from.path);
    if (probe == Probe::kFree) probe = ProbeExclusive(target, targetWritable, to.path);
    bool ok = false;
    if (probe == Probe::kFree) {
      if (FaultHits(TOSFileFault::ffRename, from.path)) {
        errno = EIO;
      } else {
        ok = rename(from.path.c_str(), to.path.c_str()) == 0;
      }
      if (!ok) OSSetLastError(errno);
    }
    close(target);
    close(fd);
    if (probe != Probe::kFree) return probe;
    return ok ? Probe::kFree : Probe::kRefused;
  }
  if (to.found) {
    // Only a change of letter case of the same name may find the new name taken.
    if (to.st.st_dev != from.st.st_dev || to.st.st_ino != from.st.st_ino || to.asGiven == from.path)
      return Refuse(EEXIST);
  }
  std::unique_lock<std::shared_mutex> g(Reg().mu);
  int fd = -1;
  if (S_ISREG(from.st.st_mode)) {
    bool writable = false;
    fd = OpenProbe(from.path, writable);
    if (fd < 0) return Refuse(errno);  // not probed for other openers, so not renamed (as a delete)
    const Probe probe = ProbeExclusive(fd, writable, from.path);
    if (probe != Probe::kFree) {
      close(fd);
      return probe;
    }
  }
  bool ok = false;
  if (FaultHits(TOSFileFault::ffRename, from.path)) {
    errno = EIO;
  } else if (FaultHits(TOSFileFault::ffCrossDevice, from.path)) {
    errno = EXDEV;
  } else {
    ok = renameat2(AT_FDCWD, from.path.c_str(), AT_FDCWD, to.asGiven.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
      // The file system has no no-replace rename: a hard link fails when the name exists.
      ok = link(from.path.c_str(), to.asGiven.c_str()) == 0;
      if (ok && unlink(from.path.c_str()) != 0) {
        int err = errno;
        unlink(to.asGiven.c_str());
        errno = err;
        ok = false;
      }
    }
  }
  if (!ok && errno == EXDEV && fd >= 0) {
    ok = CopyAcross(fd, from.path, from.st, to.asGiven);
  } else if (!ok) {
    OSSetLastError(errno);
  }
  if (fd >= 0) close(fd);
  return ok ? Probe::kFree : Probe::kRefused;
}

// Runs a delete or rename attempt again while the name moves under its probe.
bool ChangeName(const std::function<Probe()>& attempt) {
  for (int i = 0; i < kNameAttempts; ++i) {
    const Probe result = attempt();
    if (result != Probe::kNameMoved) return result == Probe::kFree;
  }
  return Fail(NORVEX_NATIVE_SHARING_VIOLATION);
}

}  // namespace

bool OSFileDelete(const std::string& name) {
  if (!CheckName(name)) return false;
  const bool deleted = ChangeName([&] { return DeleteAttempt(name); });
  if (deleted) Trace(TOSFileTraceOp::ftDelete, name, 0, 0);
  return deleted;
}

bool OSFileSetMark(const std::string& name, bool on) {
  uint32_t mode = 0;
  return OSFileSetMark(name, on, mode);
}

bool OSFileSetMark(const std::string& name, bool on, uint32_t& mode) {
  if (!CheckName(name)) return false;
  const std::string path = ConvertSlashes(name);
  mode_t now = static_cast<mode_t>(mode & 07777);
  if (now == 0) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Fail(errno);
    now = st.st_mode & 07777;
  }
  const mode_t wanted = on ? (now | S_IXUSR) : (now & ~static_cast<mode_t>(S_IXUSR));
  if (wanted != now && chmod(path.c_str(), wanted) != 0) {
    mode = 0;
    return Fail(errno);
  }
  mode = wanted;
  return true;
}

bool OSFileMarked(const std::string& name) {
  struct stat st;
  return CheckName(name) && stat(ConvertSlashes(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & S_IXUSR) != 0;
}

// ---- TOSMarkWatch ----

namespace {

bool MarkOf(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0; }

}  // namespace

void TOSMarkWatch::Close() {
  std::lock_guard<std::mutex> guard(FMutex);
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FOpenFailed = false;
}

bool TOSMarkWatch::Holding() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FHandle >= 0;
}

int TOSMarkWatch::AskHeld() {
  if (FHandle < 0) return -1;
  struct stat st;
  if (::fstat(FHandle, &st) == 0 && st.st_nlink > 0) return MarkOf(st) ? 1 : 0;
  ::close(FHandle);
  FHandle = -1;
  return -1;
}

bool TOSMarkWatch::LookUp(const std::string& name) {
  // The look by name (OSFileMarked's) decides this answer; a descriptor opened after it serves the looks that
  // follow, and whatever file it finds had the name at that moment.
  if (!CheckName(name)) return false;
  const std::string path = ConvertSlashes(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!FOpenFailed) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat held;
    if (handle >= 0 && ::fstat(handle, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0) {
      FHandle = handle;
    } else {
      if (handle >= 0) ::close(handle);
      FOpenFailed = true;
    }
  }
  return MarkOf(st);
}

bool OSFileExistsExactly(const std::string& name) {
  struct stat st;
  return CheckName(name) && stat(ConvertSlashes(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool OSFileRename(const std::string& oldName, const std::string& newName) {
  if (!CheckName(oldName) || !CheckName(newName)) return false;
  return ChangeName([&] { return RenameAttempt(oldName, newName); });
}

bool OSFileReplace(const std::string& oldName, const std::string& newName) {
  if (!CheckName(oldName) || !CheckName(newName)) return false;
  return ChangeName([&] { return RenameAttempt(oldName, newName, true); });
}

void OSListFiles(std::vector<std::string>& list, const std::string& mask, bool keepExtensions) {
  list.clear();
  if (!CheckName(mask)) return;
  std::string m = ConvertSlashes(mask);
  size_t sep = m.find_last_of('/');
  std::string dir = sep == std::string::npos ? "." : (sep == 0 ? "/" : m.substr(0, sep));
  std::string pattern = sep == std::string::npos ? m : m.substr(sep + 1);
  if (pattern == "*.*") pattern = "*";
  if (pattern.empty()) return;
  Resolved r = Resolve(dir);
  if (!r.found || !S_ISDIR(r.st.st_mode)) {
    OSSetLastError(ENOENT);
    return;
  }
  DIR* d = opendir(r.path.c_str());
  if (d == nullptr) {
    OSSetLastError(errno);
    return;
  }
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n[0] == '.' || !MatchMask(n, pattern)) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    list.push_back(std::move(n));
  }
  closedir(d);
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    int c = OSCompareFileNames(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  if (!keepExtensions)
    for (std::string& n : list) n = ExtractFileRoot(n, "");
}

bool OSFileClose(int32_t handle) {
  Registry& reg = Reg();
  std::unique_lock<std::shared_mutex> g(reg.mu);
  auto it = reg.handles.find(handle);
  if (it == reg.handles.end()) return Fail(EBADF);
  std::shared_ptr<OpenHandle> h = std::move(it->second);
  reg.handles.erase(it);
  PhysicalFile& file = *h->file;
  {
    std::lock_guard<std::mutex> fg(file.mu);
    std::erase_if(file.ranges, [handle](const auto& r) { return r.second.handle == handle; });
    file.NoteRangesRemoved();
  }
  if (--file.openers == 0) reg.files.erase(file.key);
  if (h->exclusive) file.exclusive = false;
  SetLock(h->fd, F_UNLCK, 0, 0);  // every lock of this description, whoever still holds a reference
  int fd = h->fd;
  h->fd = -1;
  if (close(fd) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

int64_t OSFileSeek(int32_t handle, int64_t offset, int32_t origin) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return -1;
  std::lock_guard<std::mutex> fg(h->file->mu);
  int64_t base = 0;
  if (origin == 1) {
    base = h->file->position;
  } else if (origin == 2) {
    struct stat st;
    if (fstat(h->fd, &st) != 0) {
      OSSetLastError(errno);
      return -1;
    }
    base = st.st_size;
  } else if (origin != 0) {
    OSSetLastError(EINVAL);
    return -1;
  }
  int64_t pos = 0;
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) {
    OSSetLastError(EINVAL);
    return -1;
  }
  h->file->position = pos;
  return pos;
}

namespace {

// Reads at the shared position with pread and advances it; the caller holds the file's mutex.
int32_t ReadAtPosition(const OpenHandle& h, void* buffer, int32_t count) {
  auto* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = pread(h.fd, p + done, static_cast<size_t>(count - done), h.file->position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      OSSetLastError(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  h.file->position += done;
  return done;
}

}  // namespace

int32_t OSFileRead(int32_t handle, void* buffer, int32_t count) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return -1;
  if (count < 0) return FailHandle(EINVAL);
  std::lock_guard<std::mutex> fg(h->file->mu);
  return ReadAtPosition(*h, buffer, count);
}

namespace {

// Copies from the mapping of a file whose lock the caller holds. Bytes past the end as last seen send the
// mapping to the file once, for its end now: the file may have grown.
bool CopyMapped(const OpenHandle& h, void* buffer, int64_t offset, size_t count) {
  PhysicalFile& file = *h.file;
  return file.map.Copy(h.fd, buffer, offset, count) ||
         (file.map.Refresh(h.fd) && file.map.Copy(h.fd, buffer, offset, count));
}

}  // namespace

int32_t OSFileReadMapped(int32_t handle, void* buffer, int32_t count, int64_t offset) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return -1;
  if (count < 0 || offset < 0) return FailHandle(EINVAL);
  std::lock_guard<std::mutex> fg(h->file->mu);
  PhysicalFile& file = *h->file;
  file.position = offset;
  const auto size = static_cast<size_t>(count);
  // Pages read only a few times come through pread (see TOSFileMap::ReadOften).
  if (count > 0 && file.map.ReadOften(offset, size) && CopyMapped(*h, buffer, offset, size)) {
    file.position += count;
    return count;
  }
  return ReadAtPosition(*h, buffer, count);
}

namespace {

// Reads the pieces of a file whose lock the caller holds, each counted as OSFileReadMapped counts its reads:
// from the mapping where its pages were read often (with batchCopies, only where a batch should still copy
// them: TOSFileMap::CopyInBatch), the others in one batch of reads (OSReadPieces) where the system offers it.
// True when any piece was read.
bool ReadPiecesLocked(const OpenHandle& h, TOSReadPiece* pieces, size_t count, bool batchCopies) {
  PhysicalFile& file = *h.file;
  std::vector<TOSReadPiece> reads;
  std::vector<size_t> readIndexes;
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    TOSReadPiece& piece = pieces[i];
    if (piece.Count <= 0 || piece.Offset < 0 || piece.Buffer == nullptr) continue;
    const auto size = static_cast<size_t>(piece.Count);
    if (file.map.ReadOften(piece.Offset, size) && (!batchCopies || file.map.CopyInBatch(piece.Offset, size)) &&
        CopyMapped(h, piece.Buffer, piece.Offset, size)) {
      piece.Result = piece.Count;
      any = true;
      continue;
    }
    reads.push_back(piece);
    readIndexes.push_back(i);
  }
  if (!reads.empty() && OSReadPieces(h.fd, reads.data(), reads.size())) {
    for (size_t k = 0; k < reads.size(); ++k) pieces[readIndexes[k]].Result = reads[k].Result;
    any = true;
  }
  return any;
}

}  // namespace

bool OSFileReadMappedPieces(int32_t handle, TOSReadPiece* pieces, size_t count) {
  if (pieces == nullptr) return false;
  for (size_t i = 0; i < count; ++i) pieces[i].Result = -1;
  // Only a way to read sooner: an unknown handle sets no error here, the reads themselves report it.
  std::shared_ptr<OpenHandle> h = LookUpHandle(handle);
  if (!h) return false;
  std::lock_guard<std::mutex> fg(h->file->mu);
  ReadPiecesLocked(*h, pieces, count, false);
  // What neither the mapping nor the batch gave whole is read by a pread of its own.
  const int saved = errno;
  for (size_t i = 0; i < count; ++i) {
    TOSReadPiece& piece = pieces[i];
    if (piece.Result == piece.Count || piece.Count <= 0 || piece.Offset < 0 || piece.Buffer == nullptr) continue;
    auto* p = static_cast<char*>(piece.Buffer);
    const auto size = static_cast<size_t>(piece.Count);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(h->fd, p + done, size - done, piece.Offset + static_cast<int64_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    piece.Result = done == size ? piece.Count : -1;
  }
  errno = saved;
  return true;
}

bool OSFileReadPieces(int32_t handle, TOSReadPiece* pieces, size_t count) {
  if (pieces == nullptr || count == 0) return false;
  for (size_t i = 0; i < count; ++i) pieces[i].Result = -1;
  if (!OSReadPiecesAvailable()) return false;
  // Only a way to read sooner: an unknown handle sets no error here, the reads themselves report it.
  std::shared_ptr<OpenHandle> h = LookUpHandle(handle);
  if (!h) return false;
  std::lock_guard<std::mutex> fg(h->file->mu);
  // Pages copied from the mapping before, or read very often, come from there; the others come in the one
  // batch of reads, which costs less than a first touch of a mapped page.
  return ReadPiecesLocked(*h, pieces, count, true);
}

void OSFilePrefetchMapped(int32_t handle, const int64_t* offsets, size_t count, int32_t length) {
  if (offsets == nullptr || count == 0 || length <= 0) return;
  // Only a hint: an unknown handle sets no error here, the read itself reports it.
  std::shared_ptr<OpenHandle> h = LookUpHandle(handle);
  if (!h) return;
  std::lock_guard<std::mutex> fg(h->file->mu);
  for (size_t i = 0; i < count; ++i) h->file->map.Prefetch(offsets[i], static_cast<size_t>(length));
}

int32_t OSFileWrite(int32_t handle, const void* buffer, int32_t count) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return -1;
  if (h->readOnly) return FailHandle(EACCES);
  if (count < 0) return FailHandle(EINVAL);
  if (FaultHits(TOSFileFault::ffWrite, h->path)) return FailHandle(EIO);
  std::lock_guard<std::mutex> fg(h->file->mu);
  const auto* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // A long write goes in pieces of kWriteChunk: the page cache sizes the folios it makes for a write by the
    // write's length, and every later small write into a file system's large folio walks all of its blocks (a
    // table filled by long runs would make each commit's block writes cost their folio's size).
    const size_t piece = std::min<size_t>(static_cast<size_t>(count - done), kWriteChunk);
    ssize_t n = pwrite(h->fd, p + done, piece, h->file->position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      OSSetLastError(errno);
      return -1;
    }
    if (n == 0) {
      OSSetLastError(EIO);
      return -1;
    }
    done += static_cast<int32_t>(n);
  }
  Trace(TOSFileTraceOp::ftWrite, h->path, h->file->position, done);
  h->file->position += done;
  return done;
}

bool OSSetEndOfFile(int32_t handle) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (h->readOnly) return Fail(EACCES);
  std::lock_guard<std::mutex> fg(h->file->mu);
  // Cut first, so that no copy reaches past the new end even when the cut fails half way.
  h->file->map.Shorten(h->file->position);
  if (ftruncate(h->fd, h->file->position) != 0) return Fail(errno);
  Trace(TOSFileTraceOp::ftSetEnd, h->path, h->file->position, 0);
  return true;
}

bool OSFileFlush(int32_t handle) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (FaultHits(TOSFileFault::ffSync, h->path)) return Fail(EIO);
  if (fdatasync(h->fd) != 0) return Fail(errno);
  Trace(TOSFileTraceOp::ftFlush, h->path, 0, 0);
  return true;
}

bool OSFileAllocate(int32_t handle, int64_t offset, int64_t length) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (h->readOnly) return Fail(EACCES);
  if (offset < 0 || length < 0) return Fail(EINVAL);
  if (length == 0) return true;
  if (FaultHits(TOSFileFault::ffExtend, h->path)) return Fail(ENOSPC);
  std::lock_guard<std::mutex> fg(h->file->mu);
  int err = 0;
  do {
    err = posix_fallocate(h->fd, offset, length);
  } while (err == EINTR);
  if (err != 0) return Fail(err);
  Trace(TOSFileTraceOp::ftAllocate, h->path, offset, length);
  return true;
}

namespace {

// Where a range first .. end goes in the file's ledger: before the first held range that begins after
// `end`; false when a held range overlaps it. The ranges are disjoint and sorted, so only the last one that
// begins at or before `end` can overlap. A transaction takes its record locks one after another at falling or
// rising offsets: a range beyond either end of the held ones finds its place without a search of the tree.
using LedgerPlace = std::pmr::map<int64_t, HeldRange>::iterator;
bool FreeInLedger(PhysicalFile& file, int64_t first, int64_t end, LedgerPlace& at) {
  if (file.ranges.empty() || end < file.ranges.begin()->first) {
    at = file.ranges.begin();
  } else if (std::prev(file.ranges.end())->first <= end) {
    at = file.ranges.end();
  } else {
    at = file.ranges.upper_bound(end);
  }
  return at == file.ranges.begin() || std::prev(at)->second.end < first;
}

// The held entry that covers `byte`, or the ledger's end.
LedgerPlace Covering(PhysicalFile& file, int64_t byte) {
  auto it = file.ranges.upper_bound(byte);
  if (it == file.ranges.begin()) return file.ranges.end();
  --it;
  return it->second.end >= byte ? it : file.ranges.end();
}

}  // namespace

namespace {

// Locks the range for the handle and files it in the ledger; `run` marks it as a run of single-byte locks.
bool LockRange(int32_t handle, int64_t offset, int64_t length, bool run) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (!ValidRange(offset, length)) return Fail(EINVAL);
  const int64_t end = offset + (length - 1);
  PhysicalFile& file = *h->file;
  std::lock_guard<std::mutex> fg(file.mu);
  LedgerPlace it;
  if (!FreeInLedger(file, offset, end, it)) return Fail(EAGAIN);
  if (!SetLock(h->fd, h->writable ? F_WRLCK : F_RDLCK, offset, length)) return Fail(errno);
  file.ranges.emplace_hint(it, offset, HeldRange{end, handle, run});
  file.NoteRangeAdded();
  return true;
}

}  // namespace

bool OSFileLock(int32_t handle, int64_t offset, int64_t length) { return LockRange(handle, offset, length, false); }

bool OSFileLockRun(int32_t handle, int64_t offset, int64_t length) { return LockRange(handle, offset, length, true); }

bool OSFileLockHeldHere(int32_t handle, int64_t offset, int64_t length) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h || !ValidRange(offset, length)) return false;
  PhysicalFile& file = *h->file;
  std::lock_guard<std::mutex> fg(file.mu);
  LedgerPlace it;
  return !FreeInLedger(file, offset, offset + (length - 1), it);
}

bool OSFileUnlock(int32_t handle, int64_t offset, int64_t length) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (!ValidRange(offset, length)) return Fail(ENOLCK);
  const int64_t end = offset + (length - 1);
  PhysicalFile& file = *h->file;
  std::lock_guard<std::mutex> fg(file.mu);
  // A range held whole, or one byte of a run.
  const LedgerPlace it = Covering(file, offset);
  if (it == file.ranges.end() || it->second.handle != handle) return Fail(ENOLCK);
  const HeldRange held = it->second;
  if (held.bytes ? length != 1 : it->first != offset || held.end != end) return Fail(ENOLCK);
  if (!SetLock(h->fd, F_UNLCK, offset, length)) return Fail(errno);
  if (held.bytes && offset < held.end) {
    file.ranges.emplace_hint(std::next(it), offset + 1, HeldRange{held.end, handle, true});
  }
  if (it->first < offset) {
    it->second.end = offset - 1;
  } else {
    file.ranges.erase(it);
  }
  file.NoteRangesRemoved();
  return true;
}

bool OSFileUnlockRun(int32_t handle, int64_t offset, int64_t length) {
  std::shared_ptr<OpenHandle> h = FindHandle(handle);
  if (!h) return false;
  if (!ValidRange(offset, length)) return Fail(ENOLCK);
  const int64_t end = offset + (length - 1);
  PhysicalFile& file = *h->file;
  std::lock_guard<std::mutex> fg(file.mu);
  // The held ranges from `offset` on must follow one another up to `end` exactly, all of them this handle's;
  // a run of single bytes may be entered and left at any of its bytes.
  const LedgerPlace first = Covering(file, offset);
  if (first == file.ranges.end() || (first->first != offset && !first->second.bytes)) return Fail(ENOLCK);
  auto it = first;
  int64_t next = offset;
  while (it != file.ranges.end() && it->first <= next && it->second.handle == handle &&
         (it->second.bytes || it->second.end <= end)) {
    next = std::min(it->second.end, end) + 1;
    ++it;
    if (next > end) break;
  }
  if (next != end + 1) return Fail(ENOLCK);
  if (!SetLock(h->fd, F_UNLCK, offset, length)) return Fail(errno);
  // The bytes of a run before `offset` and after `end` stay held.
  const HeldRange last = std::prev(it)->second;
  auto gone = first;
  if (first->first < offset) {
    first->second.end = offset - 1;
    ++gone;
  }
  file.ranges.erase(gone, it);
  if (last.bytes && last.end > end) file.ranges.emplace_hint(it, end + 1, HeldRange{last.end, handle, true});
  file.NoteRangesRemoved();
  return true;
}

void OSArmFileFault(TOSFileFault kind, const std::string& nameSuffix, int32_t nth) {
  FaultTable& table = Faults();
  std::lock_guard<std::mutex> g(table.mu);
  table.faults.push_back(ArmedFault{kind, FoldName(nameSuffix), nth < 1 ? 1 : nth});
  gFaultsArmed.store(true, std::memory_order_release);
}

void OSSetFileTrace(std::function<void(const TOSFileTraceEvent&)> trace) {
  std::lock_guard<std::mutex> g(TraceMutex());
  const bool on = static_cast<bool>(trace);
  TraceFunction() = std::move(trace);
  gTracing.store(on, std::memory_order_release);
}

void OSClearFileFaults() {
  FaultTable& table = Faults();
  std::lock_guard<std::mutex> g(table.mu);
  table.faults.clear();
  gFaultsArmed.store(false, std::memory_order_release);
}

}  // namespace norvex
