#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvex {

// The per-user settings store the desktop programs keep where the desktop platform has its registry: one file
// per user, $XDG_CONFIG_HOME (else ~/.config) + "/corvessa/registry", mode 0600. Keys are registry paths such
// as "\Software\Corvessa HQ\Manager\ListWindows\Stores\Columns": they compare ignoring letter case, a leading or
// trailing "\" does not count, and only "\" separates their parts, so a part may hold "/". Value names compare
// ignoring case too. Values are texts or integers (booleans are integers 0 and 1, as the registry keeps them).
// Keys are made by the first write under them; a missing key or value reads as absent.
//
// Every call reads the file afresh, so several processes share one store. A write takes an exclusive lock on
// the file's lock companion, reads the file again, writes the whole store into a temporary file beside it and
// renames that over the file, so a reader never sees half a store.
class TUserRegistry {
 public:
  // The store of the file given; the default constructor uses DefaultFileName().
  TUserRegistry();
  explicit TUserRegistry(std::string fileName);

  static std::string DefaultFileName();
  const std::string& FileName() const { return FFileName; }

  bool KeyExists(const std::string& key) const;
  bool ValueExists(const std::string& key, const std::string& name) const;
  // The text of a value (an integer reads as its decimal text); none when missing.
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) const;
  // An integer value; none when missing or when the value is a text.
  std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) const;
  // An integer value other than 0; none as ReadInteger.
  std::optional<bool> ReadBool(const std::string& key, const std::string& name) const;
  // The value names of a key, in the order they were first written.
  std::vector<std::string> ValueNames(const std::string& key) const;

  // Writes raise std::runtime_error when the store cannot be written.
  void CreateKey(const std::string& key);
  void WriteString(const std::string& key, const std::string& name, const std::string& value);
  void WriteInteger(const std::string& key, const std::string& name, int32_t value);
  void WriteBool(const std::string& key, const std::string& name, bool value) { WriteInteger(key, name, value ? 1 : 0); }
  // Removes a value; false when it was not there.
  bool DeleteValue(const std::string& key, const std::string& name);
  // Removes a key with its values and the keys below it; false when it was not there.
  bool DeleteKey(const std::string& key);

  // A key path in the form the store compares: no leading or trailing "\", ASCII letters lower-cased.
  static std::string NormalKey(const std::string& key);

 private:
  struct TValue {
    std::string Name;
    bool IsInteger = false;
    std::string Data;
  };
  struct TKey {
    std::string Path;  // as first written, without leading or trailing "\"
    std::vector<TValue> Values;
  };
  using TStore = std::vector<TKey>;

  TStore Load() const;
  void Save(const TStore& store) const;
  template <typename TChange>
  bool Change(TChange change);
  static TKey* FindKey(TStore& store, const std::string& key);
  static const TKey* FindKey(const TStore& store, const std::string& key);
  static const TValue* FindValue(const TStore& store, const std::string& key, const std::string& name);

  std::string FFileName;
};

}  // namespace norvex
