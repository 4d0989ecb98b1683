#pragma once

#include <string>
#include <string_view>

namespace norvex {

// Writes files into one folder without following links: the folder is opened once (O_DIRECTORY|O_NOFOLLOW),
// each file is written under a fresh temporary name (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and renamed over
// its final name, so a link planted under that name is replaced, never written through.
class TFolderWriter {
 public:
  TFolderWriter() = default;
  TFolderWriter(const TFolderWriter&) = delete;
  TFolderWriter& operator=(const TFolderWriter&) = delete;
  ~TFolderWriter();

  // False with `error` set when the folder cannot be opened (missing, a link, not a folder).
  bool Open(const std::string& folder, std::string& error);

  // Replaces the file `name` (a plain file name) with `data`.
  bool WriteFile(const std::string& name, std::string_view data, std::string& error);

  // Removes every entry whose name equals `name` ignoring letter case; a link is removed, not its target.
  bool RemoveIgnoringCase(const std::string& name, std::string& error);

 private:
  int FFolder = -1;
};

}  // namespace norvex
