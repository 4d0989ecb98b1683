// The data module's program options, permission check and staff login.
#include <chrono>
#include <ctime>

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/string_utils.h"
#include "hq/data_module_main.h"

namespace norvex {

namespace {

// Read on every call, so a change in the format settings takes effect with the next option read.
char DecimalSeparator() { return GetFormatSettings()->DecimalSeparator; }

TNORVEXDateTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The _r form fills the caller's own structure instead of a buffer shared by the whole process.
  localtime_r(&seconds, &local);
  TNORVEXDateTime result;
  // std::tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024. The part
  // of the moment below a second is dropped.
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, result.Date);
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0, result.Time);
  return result;
}

}  // namespace

// ---- Program options ----

bool TDataModuleMain::FindOption(const std::string& name, bool refresh) {
  if (!FProgramOptions->Active()) FProgramOptions->Open();
  // Reads ask for this so that they see what other workstations have stored; SetOptionValue goes
  // without it.
  if (refresh) FProgramOptions->Refresh();
  return FProgramOptions->FindKey({Variant(name)});
}

// The answer says only that the row exists. A row with an empty Value gives true and an empty
// text, which is why the number and date readers test for empty themselves. The table is closed
// again after each read.
bool TDataModuleMain::OptionText(const std::string& name, std::string& value) {
  const bool found = FindOption(name, true);
  value = found ? FProgramOptions->FieldByName("Value")->AsString() : std::string();
  FProgramOptions->Close();
  return found;
}

void TDataModuleMain::SetOptionValue(const std::string& name, const std::string& value) {
  try {
    // FindKey leaves the table on the row it found, so Edit changes that row. Otherwise a new row
    // is appended, and it needs its Property set before the value.
    if (FindOption(name, false)) {
      FProgramOptions->Edit();
    } else {
      FProgramOptions->Append();
      FProgramOptions->FieldByName("Property")->SetAsString(name);
    }
    FProgramOptions->FieldByName("Value")->SetAsString(value);
    FProgramOptions->Post();
  } catch (...) {
    // Cancel gives up the unfinished edit before the table is closed. The error then goes on to
    // the caller, who must know that the option was not saved.
    FProgramOptions->Cancel();
    FProgramOptions->Close();
    throw;
  }
  FProgramOptions->Close();
}

bool TDataModuleMain::GetAppOptionBoolean(const std::string& name, bool defaultValue) {
  std::string value;
  if (!OptionText(name, value)) return defaultValue;
  // The default stands in for a missing row only. Any stored text other than "T" or "t" is false,
  // so "Y" gives false even when the default is true.
  return SameText(value, "T");
}

std::string TDataModuleMain::GetAppOptionString(const std::string& name) {
  std::string value;
  OptionText(name, value);
  return value;
}

int32_t TDataModuleMain::GetAppOptionInteger(const std::string& name) {
  std::string value;
  if (!OptionText(name, value) || value.empty()) return 0;
  // Text that is not a number throws EConvertError; only a missing or empty option gives 0.
  return StrToInteger(value);
}

double TDataModuleMain::GetAppOptionCurrency(const std::string& name) {
  std::string value;
  if (!OptionText(name, value) || value.empty()) return 0;
  // TextToCurr answers in ten-thousandths: "1234.5678" becomes 12345678, and the division brings
  // back 1234.5678.
  return static_cast<double>(TextToCurr(value, DecimalSeparator())) / 10000.0;
}

TNORVEXDateTime TDataModuleMain::GetAppOptionDateTime(const std::string& name) {
  std::string value;
  // A missing or empty option gives the zero moment. So does unreadable text, through the catch
  // below, where the integer reader would throw.
  if (!OptionText(name, value) || value.empty()) return FloatToDateTime(0);
  try {
    return FloatToDateTime(TextToFloat(value, DecimalSeparator()));
  } catch (const EConvertError&) {
    return FloatToDateTime(0);
  }
}

void TDataModuleMain::SetAppOptionBoolean(const std::string& name, bool value) {
  SetOptionValue(name, value ? "T" : "F");
}

void TDataModuleMain::SetAppOptionString(const std::string& name, const std::string& value) {
  SetOptionValue(name, value);
}

void TDataModuleMain::SetAppOptionInteger(const std::string& name, int32_t value) {
  SetOptionValue(name, std::to_string(value));
}

void TDataModuleMain::SetAppOptionCurrency(const std::string& name, double value) {
  SetOptionValue(name, FloatToString(value));
}

void TDataModuleMain::SetAppOptionDateTime(const std::string& name, const TNORVEXDateTime& value) {
  // The moment is stored as a day number with the time as its fraction, so noon adds 0.5.
  // GetAppOptionDateTime reads the same form.
  SetOptionValue(name, FloatToString(DateTimeToFloat(value)));
}

// ---- Permissions ----

bool TDataModuleMain::CheckPermission(int operation, int32_t group) {
  if (!FGroups->Active()) FGroups->Open();
  // This must come before the count. Permissions holds denials, so a group that does not exist
  // would have no rows there and would be allowed everything.
  if (!FGroups->FindKey({Variant(group)})) return false;
  FPermission->Close();
  FPermission->SQL().Clear();
  FPermission->SQL().Add("SELECT Count(*) AS \"Total\" FROM Permissions");
  // Both values are integers, so they enter the statement as digits and need no quotes.
  FPermission->SQL().Add("WHERE \"Group Number\" = " + std::to_string(group));
  FPermission->SQL().Add("AND \"Operation\" = " + std::to_string(operation));
  FPermission->Open();
  // Permissions rows are denials: no row, the group may.
  const bool allowed = FPermission->FieldByName("Total")->AsInteger() == 0;
  FPermission->Close();
  return allowed;
}

// FUserGroup is 0 until somebody has logged in, and a group that Groups does not hold is refused.
bool TDataModuleMain::CanUserDoOperation(int operation) { return CheckPermission(operation, FUserGroup); }

// ---- Login ----

void TDataModuleMain::FingerprintVerified(const std::string& code) { FFingerprintCode = code; }

// `code` goes both ways: it selects the staff member unless pinOnly is set, and comes back as the
// code stored in the row. It is changed, along with `name` and `group`, only when the login
// succeeds.
bool TDataModuleMain::CheckUserLogin(const std::string& password, std::string& code, std::string& name,
                                     int32_t& group, bool pinOnly, bool administratorOnly) {
  // The marker skips the password only for the staff member the fingerprint check has just verified, and
  // only once; anywhere else it is a wrong password.
  const bool marker = password == kFingerprintMarker;
  const bool verifiedByFingerprint = marker && !FFingerprintCode.empty() && SameText(FFingerprintCode, code);
  // Cleared before the first possible return, so any check uses the verification up, even one for
  // another code or with an ordinary password.
  FFingerprintCode.clear();
  // The marker says nothing about who is logging in, so it must be matched through the code and
  // not looked up as a PIN.
  if (marker) pinOnly = false;
  if (!FStaff->Active()) FStaff->Open();
  if (pinOnly) {
    // Here the password itself is the search key, and the code passed in plays no part.
    FStaff->SetIndexName("By Password");
    if (!FStaff->FindKey({Variant(password)})) {
      FStaff->Close();
      return false;
    }
  } else {
    FStaff->SetIndexName("By Code");
    if (!FStaff->FindKey({Variant(code)})) {
      FStaff->Close();
      return false;
    }
    if (!verifiedByFingerprint && FStaff->FieldByName("Password")->AsString() != password) return false;
  }
  if (administratorOnly && FStaff->FieldByName("Security Group")->AsInteger() != 1) return false;
  const std::string status = FStaff->FieldByName("Status")->AsString();
  // These two texts must match exactly. Staff with any other status are refused even with the
  // right password.
  if (status != "Full Time" && status != "Part Time") {
    FStaff->Close();
    return false;
  }
  code = FStaff->FieldByName("Code")->AsString();
  name = FStaff->FieldByName("First Name")->AsString() + " " + FStaff->FieldByName("Last Name")->AsString();
  group = FStaff->FieldByName("Security Group")->AsInteger();
  FStaff->Close();
  return true;
}

bool TDataModuleMain::LoginUser(const std::string& code, const std::string& password, bool pinOnly,
                                bool administratorOnly) {
  FUserID = code;
  // FUserID is passed by reference and comes back as the stored code, so a PIN login with an empty
  // code still ends with the staff member's own.
  const bool result = CheckUserLogin(password, FUserID, FUserName, FUserGroup, pinOnly, administratorOnly);
  if (result) {
    FLastLoginDateTime = LocalNow();
    // The user is named in the description; the User Code field of an access row stays empty.
    WriteAuditRecord(autAccess, "", "", "User: " + FUserID + "- " + FUserName + " logged in.", "", "", 0);
  } else {
    // The password typed never reaches the audit trail: one "*" per character says how much was typed.
    WriteAuditRecord(autAccess, "", "", "Access denied using password " + std::string(password.size(), '*'), "", "",
                     0);
  }
  return result;
}

bool TDataModuleMain::NoUsersYet() {
  // Reopening makes the answer reflect the table as it is now. The table stays open afterwards,
  // which CheckUserLogin allows for.
  if (FStaff->Active()) FStaff->Close();
  FStaff->Open();
  return FStaff->IsEmpty();
}

}  // namespace norvex
