#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TAdministrator;

enum class TMaintenanceKind { Optimize, Verify, Repair };

// The statement run on one table: the kind's words, a blank, the table's name in double quotes (a quote
// inside doubled) and, for optimise and repair, a second line ("NOBACKUP", "FORCEINDEXREBUILD").
std::string MaintenanceStatement(TMaintenanceKind kind, const std::string& table);
// The message line when every table is done.
std::string MaintenanceDoneMessage(TMaintenanceKind kind);

// The "Data &Maintenance" page without widgets. A run goes over every table of the data set through the
// server user's session; the progress and log events of the engine feed the bars and the log, and pending
// events run between the tables. One run at a time.
class TMaintenancePage {
 public:
  explicit TMaintenancePage(TAdministrator& admin);

  std::vector<std::string> Log;  // "Verify and Repair Log"
  int LogIndex = -1;
  bool ProgressVisible = false;
  int FileMax = 0;
  int FileProgress = 0;
  int Percent = 0;
  bool Running() const { return FRunning; }

  // Runs the kind over the data set's tables (nothing without a data set).
  void Run(TMaintenanceKind kind, const std::string& dataSet);

  // "E&xit" or closing the window. A run uses the server user's session and its own query to the end, so a
  // close asked for during a run waits for the run's end; otherwise it happens at once. True when it did.
  bool CloseWhenIdle(std::function<void()> close);

 private:
  TAdministrator& FAdmin;
  bool FRunning = false;
  std::function<void()> FPendingClose;
};

}  // namespace norvex
