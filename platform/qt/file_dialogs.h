#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace norvex {

// What a file dialog shows. Filters are written "Description|*.ext|Description|*.ext"; the default extension
// (without its dot) is added to a typed name that has none.
struct TFileDialogOptions {
  std::string Title;
  std::string Filter;
  std::string DefaultExtension;
  std::string FileName;     // the name proposed
  bool OverwritePrompt = false;
  bool MultiSelect = false;
};

// The one way a program asks for files or a folder. On the screen it is a modal file dialog; in the tests a
// script answers instead, so no dialog is ever shown there. Paths are UTF-8; an empty answer means cancelled.
class FileDialogs {
 public:
  // The chosen file to write, or none when cancelled.
  static std::optional<std::string> Save(const TFileDialogOptions& options);
  // The chosen files to read (several when MultiSelect), or none when cancelled.
  static std::vector<std::string> Open(const TFileDialogOptions& options);
  // The chosen existing folder, or none when cancelled. Qt's own folder dialog (it offers creating and deleting
  // folders), opened at the start folder when one is given.
  static std::optional<std::string> SelectFolder(const std::string& title, const std::string& startFolder = {});
};

// Scripted answers for the tests: while one exists, every file and folder dialog takes the next queued answer
// (an empty list is a cancel) and records the options it was shown with. A dialog with nothing queued is
// cancelled.
class TFileDialogScript {
 public:
  TFileDialogScript();
  ~TFileDialogScript();
  TFileDialogScript(const TFileDialogScript&) = delete;
  TFileDialogScript& operator=(const TFileDialogScript&) = delete;

  void Answer(std::vector<std::string> paths) { FAnswers.push_back(std::move(paths)); }
  void Cancel() { FAnswers.emplace_back(); }
  size_t Pending() const { return FAnswers.size(); }
  // The options of every dialog shown, in order (a folder dialog records its title, and its start folder as
  // FileName).
  const std::vector<TFileDialogOptions>& Shown() const { return FShown; }

  std::vector<std::string> Take(const TFileDialogOptions& options);

 private:
  std::deque<std::vector<std::string>> FAnswers;
  std::vector<TFileDialogOptions> FShown;
  TFileDialogScript* FPrevious;
};

}  // namespace norvex
