/*
 * Keeps named values under registry-style key paths in a single text file. Reads call Load, which
 * parses the whole file into a TStore, and then search it with FindKey or FindValue; they take no
 * lock. Writes pass a lambda to Change, which locks, loads, applies the lambda and calls Save only
 * when the lambda answers true. Key paths and names keep the letters they were first written with
 * and are lower-cased only for comparison. Escape and Unescape must stay exact inverses, because
 * Load relies on "=", brackets and line breaks having no other meaning in the file.
 */
#include "platform/base/user_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base/program_paths.h"
#include "platform/base/profile.h"

namespace norvex {

// The file holds one "[key]" line per key followed by its values as "name=s:text" or "name=i:number". Key
// paths, names and texts escape "%", "=", "[", "]", CR and LF as "%" and two hexadecimal digits.

namespace {

// Escaping "%" itself keeps the round trip exact: the text "%41" is stored as "%2541" and reads
// back as "%41", not as "A".
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '=' || c == '[' || c == ']' || c == '\r' || c == '\n') {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal; otherwise the "%" is kept as an ordinary
    // character, so "100%" in a hand-edited file reads as it stands.
    if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Only A to Z are folded. Bytes of multi-byte UTF-8 characters pass unchanged, so accented letters
// still compare by exact case.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Inner backslashes stay: "\\A\\B\\" in source form, the path \A\B\, becomes A\B. A key of
// backslashes alone becomes empty.
std::string TrimSlashes(const std::string& key) {
  size_t first = 0, last = key.size();
  while (first < last && key[first] == '\\') ++first;
  while (last > first && key[last - 1] == '\\') --last;
  return key.substr(first, last - first);
}

// Holds the store's lock companion exclusively while it lives.
class TStoreLock {
 public:
  explicit TStoreLock(const std::string& fileName) {
    FHandle = open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_EX without LOCK_NB waits until another holder lets go, so a writer blocks here instead
    // of failing.
    if (FHandle < 0 || flock(FHandle, LOCK_EX) != 0)
      throw std::runtime_error("Cannot lock the settings store " + fileName);
  }
  ~TStoreLock() {
    // Closing the descriptor releases the flock. The companion file itself stays on disk for the
    // next writer.
    if (FHandle >= 0) close(FHandle);
  }
  TStoreLock(const TStoreLock&) = delete;
  TStoreLock& operator=(const TStoreLock&) = delete;

 private:
  int FHandle = -1;
};

}  // namespace

TUserRegistry::TUserRegistry() : FFileName(DefaultFileName()) {}

TUserRegistry::TUserRegistry(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TUserRegistry::DefaultFileName() {
  std::string base;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, since the store would otherwise move with the working
  // directory.
  if (configHome != nullptr && *configHome == '/') {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/corvessa/registry";
}

std::string TUserRegistry::NormalKey(const std::string& key) { return LowerAscii(TrimSlashes(key)); }

// A missing file gives an empty store, which is how a first read or write starts. Lines that fit
// neither form are skipped and so disappear at the next Save.
TUserRegistry::TStore TUserRegistry::Load() const {
  TStore store;
  std::ifstream in(FFileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A value line cannot be mistaken for a key line, because Escape turns a leading "[" of a name
    // into "%5B".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      store.push_back(TKey{TrimSlashes(Unescape(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    const size_t equals = line.find('=');
    // The first "=" ends the name, as those inside names are escaped. The type letter and ":" must
    // follow; "n=s:" has its "=" at 1 and size 4, so it passes with an empty text. Values before
    // the first key line have no owner and are dropped.
    if (store.empty() || equals == std::string::npos || line.size() < equals + 3 || line[equals + 2] != ':') continue;
    const char type = line[equals + 1];
    if (type != 's' && type != 'i') continue;
    store.back().Values.push_back(
        TValue{Unescape(line.substr(0, equals)), type == 'i', Unescape(line.substr(equals + 3))});
  }
  return store;
}

void TUserRegistry::Save(const TStore& store) const {
  std::ostringstream out;
  for (const TKey& key : store) {
    // The leading backslash exists only in the file; Load trims it off again.
    out << '[' << Escape("\\" + key.Path) << "]\n";
    for (const TValue& value : key.Values)
      out << Escape(value.Name) << '=' << (value.IsInteger ? "i:" : "s:") << Escape(value.Data) << '\n';
  }
  const std::string text = out.str();
  // The temporary file lies in the same folder because rename can replace a file in one step only
  // within one file system.
  const std::string temporary = FFileName + ".new";
  const int handle = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle < 0) throw std::runtime_error("Cannot write the settings store " + FFileName);
  fchmod(handle, 0600);  // a temporary file left by a crash may carry other bits
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop carries on from where it stopped. An error
  // leaves written short, which the check below turns into a failure.
  while (written < text.size()) {
    const ssize_t n = write(handle, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename, so the store's name does not come to point at
  // contents that are not yet written out.
  const bool ok = written == text.size() && fsync(handle) == 0;
  close(handle);
  if (!ok || std::rename(temporary.c_str(), FFileName.c_str()) != 0) {
    unlink(temporary.c_str());
    throw std::runtime_error("Cannot write the settings store " + FFileName);
  }
}

template <typename TChange>
bool TUserRegistry::Change(TChange change) {
  const size_t slash = FFileName.rfind('/');
  // The folder must exist first, because the lock companion is created in it.
  if (slash != std::string::npos && slash > 0) ForceDirectories(FFileName.substr(0, slash));
  // The lock lies on a companion file since Save replaces the store by rename: a flock on the
  // store would stay with the old file while another process locked the new one. It is held until
  // after Save, so no other writer can come between Load and Save.
  TStoreLock lock(FFileName);
  TStore store = Load();
  // A false answer leaves the file untouched; DeleteValue and DeleteKey pass it on as "nothing was
  // there".
  if (!change(store)) return false;
  Save(store);
  return true;
}

// The result points into store and goes stale once keys are added or removed.
TUserRegistry::TKey* TUserRegistry::FindKey(TStore& store, const std::string& key) {
  const std::string normal = NormalKey(key);
  for (TKey& k : store)
    if (LowerAscii(k.Path) == normal) return &k;
  return nullptr;
}

const TUserRegistry::TKey* TUserRegistry::FindKey(const TStore& store, const std::string& key) {
  return FindKey(const_cast<TStore&>(store), key);
}

const TUserRegistry::TValue* TUserRegistry::FindValue(const TStore& store, const std::string& key,
                                                      const std::string& name) {
  const TKey* k = FindKey(store, key);
  if (k == nullptr) return nullptr;
  const std::string normal = LowerAscii(name);
  for (const TValue& v : k->Values)
    if (LowerAscii(v.Name) == normal) return &v;
  return nullptr;
}

// The pointer refers to a temporary store, so it may only be compared with nullptr here. The Read
// methods keep a local store because they go on to use the value.
bool TUserRegistry::KeyExists(const std::string& key) const { return FindKey(Load(), key) != nullptr; }

bool TUserRegistry::ValueExists(const std::string& key, const std::string& name) const {
  return FindValue(Load(), key, name) != nullptr;
}

std::optional<std::string> TUserRegistry::ReadString(const std::string& key, const std::string& name) const {
  const TStore store = Load();
  const TValue* value = FindValue(store, key, name);
  if (value == nullptr) return std::nullopt;
  return value->Data;
}

std::optional<int32_t> TUserRegistry::ReadInteger(const std::string& key, const std::string& name) const {
  const TStore store = Load();
  const TValue* value = FindValue(store, key, name);
  int32_t number = 0;
  if (value == nullptr || !value->IsInteger || !ProfileTextToInt(value->Data, number)) return std::nullopt;
  return number;
}

std::optional<bool> TUserRegistry::ReadBool(const std::string& key, const std::string& name) const {
  const std::optional<int32_t> number = ReadInteger(key, name);
  if (!number) return std::nullopt;
  return *number != 0;
}

std::vector<std::string> TUserRegistry::ValueNames(const std::string& key) const {
  std::vector<std::string> names;
  const TStore store = Load();
  if (const TKey* k = FindKey(store, key))
    for (const TValue& v : k->Values) names.push_back(v.Name);
  return names;
}

namespace {

// Writes one value, making its key when missing.
template <typename TKeyT, typename TValueT, typename TStoreT>
void Put(TStoreT& store, TKeyT* key, const std::string& path, const std::string& name, bool isInteger,
         const std::string& data) {
  if (key == nullptr) {
    store.push_back(TKeyT{path, {}});
    // Taken after push_back, which may move the vector's elements.
    key = &store.back();
  }
  for (TValueT& v : key->Values) {
    if (LowerAscii(v.Name) == LowerAscii(name)) {
      // Overwriting keeps the value's position and first spelling of its name, but may change its
      // type from text to integer or back.
      v.IsInteger = isInteger;
      v.Data = data;
      return;
    }
  }
  key->Values.push_back(TValueT{name, isInteger, data});
}

}  // namespace

void TUserRegistry::CreateKey(const std::string& key) {
  Change([&](TStore& store) {
    if (FindKey(store, key) != nullptr) return false;
    store.push_back(TKey{TrimSlashes(key), {}});
    return true;
  });
}

void TUserRegistry::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  Change([&](TStore& store) {
    Put<TKey, TValue>(store, FindKey(store, key), TrimSlashes(key), name, false, value);
    return true;
  });
}

void TUserRegistry::WriteInteger(const std::string& key, const std::string& name, int32_t value) {
  Change([&](TStore& store) {
    Put<TKey, TValue>(store, FindKey(store, key), TrimSlashes(key), name, true, std::to_string(value));
    return true;
  });
}

bool TUserRegistry::DeleteValue(const std::string& key, const std::string& name) {
  return Change([&](TStore& store) {
    TKey* k = FindKey(store, key);
    if (k == nullptr) return false;
    for (auto it = k->Values.begin(); it != k->Values.end(); ++it) {
      if (LowerAscii(it->Name) == LowerAscii(name)) {
        k->Values.erase(it);
        return true;
      }
    }
    return false;
  });
}

bool TUserRegistry::DeleteKey(const std::string& key) {
  return Change([&](TStore& store) {
    const std::string normal = NormalKey(key);
    bool removed = false;
    for (auto it = store.begin(); it != store.end();) {
      const std::string path = LowerAscii(it->Path);
      // The character after the prefix must be a backslash: deleting a\b also removes a\b\c but
      // leaves a\bc alone.
      if (path == normal || (path.size() > normal.size() && path.compare(0, normal.size(), normal) == 0 &&
                             path[normal.size()] == '\\')) {
        it = store.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    return removed;
  });
}

}  // namespace norvex
