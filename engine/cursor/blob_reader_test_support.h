#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace test {

// What the independent reader (blob_file_reader.py) finds in the table's files.
struct TReaderView {
  std::map<std::string, std::string> Header;  // blocksize, blocksused, freehead, free, space
  std::vector<std::map<std::string, std::string>> Lines;  // one per slot and BLOB field
  std::string Raw;

  // The line of a slot's BLOB field.
  std::map<std::string, std::string> Field(int slot, int field) const {
    for (const auto& line : Lines)
      if (line.at("slot") == std::to_string(slot) && line.at("field") == std::to_string(field)) return line;
    return {};
  }
  long long Number(const std::string& key) const { return std::stoll(Header.at(key)); }
};

inline void ParseWords(const std::string& text, std::map<std::string, std::string>& into) {
  std::istringstream words(text);
  std::string word, previous;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos)
      into[word.substr(0, eq)] = word.substr(eq + 1);
    else if (!previous.empty() && previous.find('=') == std::string::npos)
      into[previous] = word;  // "slot 3", "field 4"
    previous = word;
  }
}

// Runs the reader once over the tables (paths without extension), one view each. Starting Python is the
// slow part, so a test takes copies of the files as it goes and reads them all at the end.
inline std::vector<TReaderView> ReadFiles(const std::vector<std::string>& bases) {
  const std::string script = SourceTreePath("engine/cursor/blob_file_reader.py").string();
  std::string command = "python3 " + script;
  for (const std::string& base : bases) command += " " + base;
  std::vector<TReaderView> views;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return views;
  std::string all;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line = buffer;
    all += line;
    if (line.rfind("== ", 0) == 0) {
      views.emplace_back();
      continue;
    }
    if (views.empty()) continue;
    TReaderView& view = views.back();
    view.Raw += line;
    if (line.rfind("slot ", 0) == 0) {
      std::map<std::string, std::string> words;
      ParseWords(line, words);
      view.Lines.push_back(words);
    } else {
      ParseWords(line, view.Header);
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << all;
  EXPECT_EQ(views.size(), bases.size()) << all;
  views.resize(bases.size());
  return views;
}

inline std::string Md5Hex(const std::string& data) {
  const TMD5Digest digest = MD5String(data);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest.v) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

inline std::string Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// The open buffers of a cursor.
inline int OpenBufferCount(TNORVEXCursor& cursor) {
  int count = 0;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (cursor.BlobBuffers().NextObject(number, object)) ++count;
  return count;
}

// Copies of a table's data and BLOB files taken as a test goes (after writes that flushed them), read by the
// independent reader in one run at the end.
class TFileSnapshots {
 public:
  TFileSnapshots(TCursorEnvironment& env, std::string table) : FEnv(env), FTable(std::move(table)) {}
  void Take() {
    const std::string base = FEnv.FilePath(FTable + "_snapshot" + std::to_string(FBases.size()));
    std::filesystem::copy_file(FEnv.FilePath(FTable + ".dat"), base + ".dat");
    std::filesystem::copy_file(FEnv.FilePath(FTable + ".blb"), base + ".blb");
    FBases.push_back(base);
  }
  // What the reader finds in each copy, in order.
  std::vector<TReaderView> Read() const { return ReadFiles(FBases); }

 private:
  TCursorEnvironment& FEnv;
  std::string FTable;
  std::vector<std::string> FBases;
};

}  // namespace test
}  // namespace norvex
