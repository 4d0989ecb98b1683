#pragma once

#include <QString>
#include <QValidator>

#include <cstdint>
#include <optional>
#include <vector>

namespace norvex {

// A picture mask: the shape a text box's input must have.
//   #  a digit                       ?  a letter, kept as typed         &  a letter, made upper-case
//   @  any character                 !  any character, made upper-case  ;x the character x itself
//   *  any number of repetitions of the element that follows; "*3#" repeats it exactly 3 times
//   [ ] the elements inside are optional     { , } alternatives, tried in the order written
// Any other character stands for itself (a letter matches either case and takes the mask's). Commas separate
// alternatives inside { } and [ ]; elsewhere a comma is a literal. A mask that is not closed ends where it ends.
//
// Where several readings of a text are possible, the first in the mask's order wins: an element goes on taking
// characters before a repetition starts again ("ab" under "*[&[*?]]" is "Ab"), an optional part is tried before
// it is skipped, and alternatives are tried as written. Readings are searched with a memo of failed states, so a
// refused text costs (mask length) x (text length) steps at most.
class TPictureMask {
 public:
  explicit TPictureMask(const QString& mask);

  const QString& Mask() const { return FMask; }

  // The text as the mask's preferred reading shapes it (letters made upper-case where the mask says so), when
  // the text is the start of some full match; nothing when no reading takes every character.
  std::optional<QString> Shape(const QString& text) const;
  // Whether the text, as given, matches the whole mask (the shaped text of a complete entry does).
  bool IsComplete(const QString& text) const;

 private:
  enum class TOp : uint8_t { Digit, Letter, UpperLetter, Any, UpperAny, Literal, Split, Jump, Match };
  struct TInstr {
    TOp Op;
    QChar Literal;  // Literal
    int First = 0;  // Split: the preferred next instruction; Jump: the target
    int Second = 0;  // Split: the other
  };

  // The mask read into a program of character tests and branches; each Parse* appends and moves FPos on.
  void ParseSequence(bool inGroup);
  void ParseAlternatives(QChar closer);
  void ParseElement();
  int Emit(TInstr instr);

  // Depth-first search of the program from (pc, pos); out[pos] gets the shaped character on the way back.
  bool Run(int pc, int pos, const QString& text, bool prefix, std::vector<uint8_t>& failed, QString* out) const;

  QString FMask;
  int FPos = 0;  // parser position in FMask
  std::vector<TInstr> FProgram;
};

// A validator of a whole line's text against a picture mask: typing anywhere and pasting are checked alike. A
// text that is the start of a match is shaped and accepted (Intermediate until it matches the whole mask); a
// text no reading takes is refused.
class TPictureValidator : public QValidator {
 public:
  TPictureValidator(const QString& mask, QObject* parent);

  State validate(QString& input, int& pos) const override;
  const TPictureMask& Mask() const { return FMask; }

 private:
  TPictureMask FMask;
};

}  // namespace norvex
