/*
 * Compares typed passwords with stored ones only in transformed form, and turns the dialogs' boxes
 * into a message or a value to store.
 */
#include "hq/reports/report_password_rules.h"

#include "hq/reports/report_library_rules.h"

namespace norvex {

bool ReportPasswordMatches(const std::string& typed, const std::string& stored) {
  const std::string transformed = EncryptPassword(typed);
  // The empty transform is refused first: "abc" transforms to nothing and would otherwise equal an
  // empty stored value.
  return !transformed.empty() && transformed == stored;
}

std::optional<std::string> ChangePasswordProblem(const std::string& stored, const std::string& typedOld,
                                                 const std::string& typedNew,
                                                 const std::string& typedConfirm) {
  if (!stored.empty() && EncryptPassword(typedOld) != stored) return kOldPasswordNotCorrect;
  // Empty passes, since it removes the password; "abc" with its 3 bytes fails.
  if (!typedNew.empty() && typedNew.size() < 4) return kNewPasswordTooShort;
  if (typedNew != typedConfirm) return kNewPasswordNotConfirmed;
  return std::nullopt;
}

std::string ChangedPasswordValue(const std::string& typedNew) { return EncryptPassword(typedNew); }

std::optional<std::string> PropertiesPasswordProblem(const std::string& password,
                                                     const std::string& confirm) {
  if (password != confirm) return kPropertiesPasswordsDiffer;
  return std::nullopt;
}

std::string PropertiesPasswordValue(const std::string& filledWith, const std::string& box) {
  // Transforming an untouched box would transform the stored value a second time.
  return box == filledWith ? filledWith : EncryptPassword(box);
}

}  // namespace norvex
