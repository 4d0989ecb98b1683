#pragma once

#include <mutex>
#include <string>

namespace norvex {

// Answers OSFileMarked for one file name again and again at less cost: once the file has been seen, a
// descriptor kept open on it is asked instead of the name. The mark lives on the file itself, so a mark set or
// cleared through the name by any process shows on the descriptor at once. A descriptor whose file has lost
// its last name (deleted, or replaced by a new file of the name) no longer answers: the next look is by name
// again, as is every look while no file of the name exists. Files under the name are created, overwritten in
// place and deleted, never renamed away while they exist, which is what the descriptor relies on.
class TOSMarkWatch {
 public:
  TOSMarkWatch() = default;
  ~TOSMarkWatch() { Close(); }
  TOSMarkWatch(const TOSMarkWatch&) = delete;
  TOSMarkWatch& operator=(const TOSMarkWatch&) = delete;

  // What OSFileMarked(name()) says; name is called only when the file must be looked up by name. Every call
  // passes the same name until Close.
  template <typename TName>
  bool Marked(TName&& name) {
    std::lock_guard<std::mutex> guard(FMutex);
    int result = AskHeld();
    if (result >= 0) return result != 0;
    return LookUp(name());
  }
  // Gives the descriptor back: the name may change or the file go for good.
  void Close();
  // True while a descriptor is kept (for tests).
  bool Holding() const;

 private:
  // 1 marked, 0 not, -1 no descriptor or its file has no name any more (the descriptor is closed).
  int AskHeld();
  bool LookUp(const std::string& name);

  mutable std::mutex FMutex;
  int FHandle = -1;
  // A file of the name could not be opened: looks stay by name until Close.
  bool FOpenFailed = false;
};

}  // namespace norvex
