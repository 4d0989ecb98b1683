#pragma once

#include <optional>
#include <string>

namespace norvex {

// What the password prompt, the change-password dialog and the report properties dialog decide, apart from
// their windows. Stored values are transforms (EncryptPassword); typed texts are as the boxes hold them.

// The prompt closes after OK only when this holds; otherwise it shows kPasswordNotValid and stays open.
bool ReportPasswordMatches(const std::string& typed, const std::string& stored);
inline constexpr const char* kPasswordNotValid = "Password in not valid!";

inline constexpr const char* kOldPasswordNotCorrect = "The Old Password in not correct";
inline constexpr const char* kNewPasswordTooShort = "New Password must be at least 4 character long.";
inline constexpr const char* kNewPasswordNotConfirmed = "New Password does not match the Confirm Password.";

// The change-password dialog's check when OK closes it, in this order: the old password (only when the report
// has one), the length of a new password, the confirmation. The first failure's message, or nothing.
std::optional<std::string> ChangePasswordProblem(const std::string& stored, const std::string& typedOld,
                                                 const std::string& typedNew,
                                                 const std::string& typedConfirm);
// The stored value after a confirmed change: the transform of the new password, or empty (no password).
std::string ChangedPasswordValue(const std::string& typedNew);

inline constexpr const char* kPropertiesPasswordsDiffer =
    "The \"Password\" and \"Confirm Password\" must be the same.  \r\nPlease re-enter them.";

// The properties dialog's check when it closes: the message when the two boxes differ, or nothing.
std::optional<std::string> PropertiesPasswordProblem(const std::string& password, const std::string& confirm);
// The "Password" a save stores from the properties dialog: the value the box was filled with when it still
// holds it, otherwise the transform of the typed text.
std::string PropertiesPasswordValue(const std::string& filledWith, const std::string& box);

}  // namespace norvex
