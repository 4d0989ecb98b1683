#include "hq/reports/report_password_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvex {
namespace {

// Stored values from Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256', text.upper().encode('utf-8'),
// b'Corvessa HQ report password', 100000))[:15].
const char* const kOpen = "OKKZRHMKWG3PLJO";   // "open"
const char* const kNewPw = "WCMJBQHYSN5YHTN";  // "newpw"

TEST(ReportPasswordPrompt, AcceptsTheTransformOfTheTypedTextWhateverItsCase) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {{"open", true}, {"OPEN", true}, {"opex", false}, {"ope", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ReportPasswordMatches(c.typed, kOpen), c.accepted);
  }
  // A stored value never matches a text too short to be a password, even an empty one.
  EXPECT_FALSE(ReportPasswordMatches("abc", ""));
}

TEST(ReportPasswordChange, ChecksOldThenLengthThenConfirmation) {
  struct Case {
    const char* stored;
    const char* typedOld;
    const char* typedNew;
    const char* confirm;
    std::optional<std::string> problem;
    const char* value;  // stored after OK when there is no problem
  };
  const Case cases[] = {
      {kOpen, "nope", "ab", "x", kOldPasswordNotCorrect, nullptr},
      {kOpen, "open", "ab", "ab", kNewPasswordTooShort, nullptr},
      {kOpen, "open", "abcd", "abce", kNewPasswordNotConfirmed, nullptr},
      {"", "", "abc", "abc", kNewPasswordTooShort, nullptr},
      // No password yet: the old box is not asked; any new one of 4 or more characters is taken.
      {"", "", "newpw", "newpw", std::nullopt, kNewPw},
      // An empty new password removes it once the old one is confirmed.
      {kOpen, "OPEN", "", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + "/" + c.typedOld + "/" + c.typedNew + "/" + c.confirm);
    EXPECT_EQ(ChangePasswordProblem(c.stored, c.typedOld, c.typedNew, c.confirm), c.problem);
    if (c.value != nullptr) {
      EXPECT_EQ(ChangedPasswordValue(c.typedNew), c.value);
    }
  }
}

TEST(ReportPropertiesPassword, UntouchedBoxesKeepTheStoredValueTypedOnesAreTransformed) {
  EXPECT_EQ(PropertiesPasswordProblem("open", "opem"),
            std::optional<std::string>(kPropertiesPasswordsDiffer));
  EXPECT_EQ(PropertiesPasswordProblem(kOpen, kOpen), std::nullopt);
  struct Case {
    const char* filledWith;
    const char* box;
    const char* stored;
  };
  const Case cases[] = {{kOpen, kOpen, kOpen}, {"", "", ""}, {kOpen, "newpw", kNewPw}, {kOpen, "abc", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filledWith) + "/" + c.box);
    EXPECT_EQ(PropertiesPasswordValue(c.filledWith, c.box), c.stored);
  }
}

}  // namespace
}  // namespace norvex
