#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hq/ui/picture_mask.h"

namespace norvex {
namespace {

// The mask of the description lists: words starting with a capital or a digit, separated by spaces and
// punctuation.
const char* const kWordsMask = "*[{&,#,;#,;&}[*?]*[{#, ,.,;,,;;,:,;[,;],(,)}]]";

constexpr const char* kRefused = nullptr;

TEST(PictureMask, ShapesOrRefusesTexts) {
  struct Case {
    const char* mask;
    const char* text;
    const char* shaped;  // kRefused: no reading takes every character
    bool complete;
  };
  const Case cases[] = {
      // Continuing the current word wins over starting a new one.
      {kWordsMask, "ab", "Ab", true},
      {kWordsMask, "a la carte", "A La Carte", true},
      {kWordsMask, "7 up", "7 Up", true},
      {kWordsMask, "ab1c", "Ab1C", true},
      {kWordsMask, "x(2)", "X(2)", true},
      {kWordsMask, "side", "Side", true},
      {kWordsMask, "side-", kRefused, false},
      {kWordsMask, "side-dish", kRefused, false},
      {kWordsMask, "", "", true},
      {kWordsMask, "#1 a,b;c:d[e]", "#1 A,B;C:D[E]", true},
      {kWordsMask, "&co", "&co", true},
      // Digits, literals, counts.
      {"###-####", "555-1234", "555-1234", true},
      {"###-####", "555", "555", false},
      {"###-####", "55a", kRefused, false},
      {"###-####", "555-12345", kRefused, false},
      {"*3#", "123", "123", true},
      {"*3#", "12", "12", false},
      {"*3#", "1234", kRefused, false},
      {"*0#x", "x", "x", true},
      {";*;#", "*#", "*#", true},
      {";*", "a", kRefused, false},
      // Letters as typed and made capitals; any character.
      {"&*?", "hELLO", "HELLO", true},
      {"?", "1", kRefused, false},
      {"!@", "ab", "Ab", true},
      {"@@", "-.", "-.", true},
      // Alternatives in order; a literal letter matches either case and takes the mask's.
      {"{Yes,No}", "y", "Y", false},
      {"{Yes,No}", "no", "No", true},
      {"{Yes,No}", "x", kRefused, false},
      {"{1,12}#", "12", "12", true},
      {"{1,12}#", "123", "123", true},
      // Optional parts are tried first and skipped when they do not fit.
      {"[(###)]###", "123", "123", true},
      {"[(###)]###", "(123)45", "(123)45", false},
      {"[(###)]###", "(123)456", "(123)456", true},
      {"[a,b]c", "bc", "bc", true},
      // A repetition of something that may take nothing ends.
      {"*[#]", "12", "12", true},
      {"*[#]x", "12x", "12x", true},
      // A mask left open ends where it ends; a stray closer is a literal.
      {"[#", "1", "1", true},
      {"{#,?", "a", "a", true},
      {"#]", "1]", "1]", true},
      {"#}", "1", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " <- \"" + c.text + "\"");
    const TPictureMask mask(QString::fromUtf8(c.mask));
    const std::optional<QString> shaped = mask.Shape(QString::fromUtf8(c.text));
    if (c.shaped == kRefused) {
      EXPECT_FALSE(shaped.has_value()) << shaped.value_or(QString()).toStdString();
      continue;
    }
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(shaped->toStdString(), c.shaped);
    EXPECT_EQ(mask.IsComplete(*shaped), c.complete);
  }
}

TEST(PictureMask, AgreesWithARegularExpressionEngine) {
  struct Case {
    const char* mask;
    const char* text;
    bool start;
    bool whole;
  };
  const Case cases[] = {
#include "hq/ui/picture_mask_test_fixture.inc"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " <- \"" + c.text + "\"");
    const TPictureMask mask(QString::fromUtf8(c.mask));
    const QString text = QString::fromUtf8(c.text);
    const std::optional<QString> shaped = mask.Shape(text);
    EXPECT_EQ(shaped.has_value(), c.start);
    EXPECT_EQ(mask.IsComplete(text), c.whole);
    // Shaping changes only the case of letters the mask makes capitals.
    if (shaped) {
      EXPECT_EQ(shaped->toUpper().toStdString(), text.toUpper().toStdString());
    }
  }
}

TEST(PictureMask, ARefusedLongTextIsFoundQuickly) {
  // Every split of the letters into words is a reading; the memo of failed states keeps the search linear.
  const TPictureMask mask(QString::fromUtf8(kWordsMask));
  const QString text = QString(200, u'a') + u'-';
  EXPECT_FALSE(mask.Shape(text).has_value());
  EXPECT_FALSE(mask.IsComplete(text));
  EXPECT_TRUE(mask.Shape(QString(200, u'a')).has_value());
}

TEST(PictureMask, ValidatorShapesTheWholeText) {
  const TPictureValidator validator(QString::fromUtf8(kWordsMask), nullptr);
  struct Case {
    const char* input;
    QValidator::State state;
    const char* after;
  };
  const Case cases[] = {
      {"a la carte", QValidator::Acceptable, "A La Carte"},
      {"side-dish", QValidator::Invalid, "side-dish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    QString input = QString::fromUtf8(c.input);
    int pos = 0;
    EXPECT_EQ(validator.validate(input, pos), c.state);
    EXPECT_EQ(input.toStdString(), c.after);
  }
  const TPictureValidator phone(QStringLiteral("###-####"), nullptr);
  QString partial = QStringLiteral("555-");
  int pos = 4;
  EXPECT_EQ(phone.validate(partial, pos), QValidator::Intermediate);
}

}  // namespace
}  // namespace norvex
