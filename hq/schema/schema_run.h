#pragma once

#include <string>
#include <utility>
#include <vector>

namespace norvex {

// What a run of the company schema shows the user. The data creator's progress window and backup dialog
// implement it; every call comes from the thread that runs the schema.
class ISchemaProgress {
 public:
  virtual ~ISchemaProgress() = default;
  // A statement is about to run on a table: "Converting Staff", "Creating index for Staff".
  virtual void ShowAction(const std::string& action) = 0;
  // The lines of that statement, as they are executed.
  virtual void StatementRunning(const std::vector<std::string>& lines) {}
  // The backup before a conversion starts, and how it ended. error holds the message of the failure that
  // stopped it; it is empty on success and when the backup answered false by itself.
  virtual void BackupStarted() = 0;
  virtual void BackupEnded(bool succeeded, const std::string& error) = 0;
  // A note for the user about work that was left out; the run goes on.
  virtual void Notice(const std::string& text) = 0;
};

// The local date and time for the rows written and the backup's name: days since 1899-12-30.
class ISchemaClock {
 public:
  virtual ~ISchemaClock() = default;
  virtual double Now() = 0;
};

// The computer's local clock.
class TLocalSchemaClock : public ISchemaClock {
 public:
  double Now() override;
};

// The state one run carries from table to table.
struct TSchemaRun {
  TSchemaRun(std::string dataName, ISchemaProgress& progress, ISchemaClock& clock)
      : DataName(std::move(dataName)), Progress(progress), Clock(clock) {}

  std::string DataName;  // names the backup
  ISchemaProgress& Progress;
  ISchemaClock& Clock;
  bool BackupSucceeded = false;  // after a successful backup the run makes no other
};

}  // namespace norvex
