#pragma once

#include <string>

#include "engine/storage/table_services.h"

namespace norvex {

// The report of one header verification or repair: every fault is one line through the cursor's log (none
// without a cursor), and any fault makes the header invalid.
class TNORVEXRepairLog {
 public:
  TNORVEXRepairLog(TNORVEXCursorServices* cursor, bool verifyOnly)
      : FCursor(cursor), FRepairing(!verifyOnly) {}

  bool Repairing() const { return FRepairing; }
  bool Valid() const { return FValid; }

  // A fault whose line reads one way when verifying and another when repairing.
  void Fault(const std::string& verifying, const std::string& repairing) {
    FValid = false;
    if (FCursor != nullptr) FCursor->DoLog(FRepairing ? repairing : verifying);
  }
  // A fault that repair fixes: ", error fixed" follows the line when repairing.
  void Fixed(const std::string& message) { Fault(message, message + ", error fixed"); }
  // A fault only reported.
  void Reported(const std::string& message) { Fault(message, message); }

 private:
  TNORVEXCursorServices* FCursor;
  bool FRepairing;
  bool FValid = true;
};

}  // namespace norvex
