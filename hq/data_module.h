#pragma once

#include <string>

#include "engine/foundation/date_arith.h"

namespace norvex {

class TNORVEXDatabase;

// What the program and its centres need from the data module: the connection to the server with its two
// databases, the server's clock, the program options, the logged-in staff member and the permission check.
// Every call runs on the main thread.
class IHQDataModule {
 public:
  virtual ~IHQDataModule() = default;

  // Finds the server, connects and runs the update check; false (after it has said why) when the program must
  // end.
  virtual bool StartDataModule() = 0;
  virtual TNORVEXDatabase* AppDatabase() = 0;
  virtual TNORVEXDatabase* SystemDatabase() = 0;
  virtual std::string ServerName() = 0;
  // The server's current date and time.
  virtual TNORVEXDateTime GetServerDateTime() = 0;

  // Program options by name; a missing option gives the default.
  virtual bool GetAppOptionBoolean(const std::string& name, bool defaultValue) = 0;
  virtual double GetAppOptionCurrency(const std::string& name) = 0;
  virtual int32_t GetAppOptionInteger(const std::string& name) = 0;
  virtual std::string GetAppOptionString(const std::string& name) = 0;
  virtual TNORVEXDateTime GetAppOptionDateTime(const std::string& name) = 0;
  virtual void SetAppOptionBoolean(const std::string& name, bool value) = 0;
  virtual void SetAppOptionCurrency(const std::string& name, double value) = 0;
  virtual void SetAppOptionInteger(const std::string& name, int32_t value) = 0;
  virtual void SetAppOptionString(const std::string& name, const std::string& value) = 0;
  virtual void SetAppOptionDateTime(const std::string& name, const TNORVEXDateTime& value) = 0;

  // Whether the logged-in staff member's group may do the operation.
  virtual bool CanUserDoOperation(int operation) = 0;
  // The logged-in staff member's name.
  virtual std::string LoggedInUserName() = 0;
};

}  // namespace norvex
