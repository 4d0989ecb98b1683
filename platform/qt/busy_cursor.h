#pragma once

namespace norvex {

// The busy cursor for as long as it lives, for a step that may keep the program from answering (over half a
// second: reading or sorting a long result, reopening a list): shown at once, since the event loop does not
// run during the step, and given back on every path. Without a QApplication (a command-line program) it does
// nothing.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  bool FShown;
};

}  // namespace norvex
