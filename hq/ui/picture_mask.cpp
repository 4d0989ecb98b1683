#include "hq/ui/picture_mask.h"

#include <algorithm>

namespace norvex {
namespace {

// The most repetitions a count after "*" asks for; a larger count is taken as this.
constexpr int kMostRepetitions = 255;

}  // namespace

TPictureMask::TPictureMask(const QString& mask) : FMask(mask) {
  ParseSequence(false);
  Emit({TOp::Match, QChar()});
}

int TPictureMask::Emit(TInstr instr) {
  FProgram.push_back(instr);
  return static_cast<int>(FProgram.size()) - 1;
}

// Elements up to the end of the mask or, inside a group, up to its closer or a comma.
void TPictureMask::ParseSequence(bool inGroup) {
  while (FPos < FMask.size()) {
    const QChar c = FMask[FPos];
    if (inGroup && (c == u',' || c == u']' || c == u'}')) return;
    ParseElement();
  }
}

// Alternatives separated by commas, each tried before the next, up to the closer (consumed) or the mask's end.
void TPictureMask::ParseAlternatives(QChar closer) {
  std::vector<int> jumpsToEnd;
  for (;;) {
    const int split = Emit({TOp::Split, QChar()});
    FProgram[split].First = split + 1;
    ParseSequence(true);
    if (FPos < FMask.size() && FMask[FPos] == u',') {
      ++FPos;
      jumpsToEnd.push_back(Emit({TOp::Jump, QChar()}));
      FProgram[split].Second = static_cast<int>(FProgram.size());
      continue;
    }
    // The last alternative has nothing to fall back on.
    FProgram[split].Op = TOp::Jump;
    break;
  }
  // A closer of the other kind ends the group too (the mask is not well formed): it stays a literal.
  if (FPos < FMask.size() && FMask[FPos] == closer) ++FPos;
  for (int jump : jumpsToEnd) FProgram[jump].First = static_cast<int>(FProgram.size());
}

void TPictureMask::ParseElement() {
  const QChar c = FMask[FPos++];
  switch (c.unicode()) {
    case u'*': {
      int count = -1;
      while (FPos < FMask.size() && FMask[FPos].isDigit() && FMask[FPos].unicode() < 128) {
        count = std::min(kMostRepetitions, std::max(count, 0) * 10 + (FMask[FPos].unicode() - u'0'));
        ++FPos;
      }
      if (FPos >= FMask.size()) return;
      if (count >= 0) {
        // A counted repetition is the element written out that often (none: parsed and dropped).
        const int start = FPos;
        const size_t programStart = FProgram.size();
        int end = start;
        for (int i = 0; i < std::max(count, 1); ++i) {
          FPos = start;
          ParseElement();
          end = FPos;
        }
        if (count == 0) FProgram.resize(programStart);
        FPos = end;
        return;
      }
      // Preferred: one more repetition; the memo of visited states stops an element that took nothing.
      const int loop = Emit({TOp::Split, QChar()});
      FProgram[loop].First = loop + 1;
      ParseElement();
      Emit({TOp::Jump, QChar(), loop});
      FProgram[loop].Second = static_cast<int>(FProgram.size());
      return;
    }
    case u'[': {
      const int skip = Emit({TOp::Split, QChar()});
      FProgram[skip].First = skip + 1;
      ParseAlternatives(u']');
      FProgram[skip].Second = static_cast<int>(FProgram.size());
      return;
    }
    case u'{':
      ParseAlternatives(u'}');
      return;
    case u';':
      if (FPos < FMask.size()) Emit({TOp::Literal, FMask[FPos++]});
      return;
    case u'#':
      Emit({TOp::Digit, QChar()});
      return;
    case u'?':
      Emit({TOp::Letter, QChar()});
      return;
    case u'&':
      Emit({TOp::UpperLetter, QChar()});
      return;
    case u'@':
      Emit({TOp::Any, QChar()});
      return;
    case u'!':
      Emit({TOp::UpperAny, QChar()});
      return;
    default:
      Emit({TOp::Literal, c});
      return;
  }
}

bool TPictureMask::Run(int pc, int pos, const QString& text, bool prefix, std::vector<uint8_t>& failed,
                       QString* out) const {
  const int length = static_cast<int>(text.size());
  // Every state can still be completed (each element can take some character), so the end of the text ends
  // the start of a match anywhere in the mask.
  if (prefix && pos == length) return true;
  uint8_t& seen = failed[static_cast<size_t>(pc) * static_cast<size_t>(length + 1) + static_cast<size_t>(pos)];
  if (seen != 0) return false;
  seen = 1;
  const TInstr& instr = FProgram[static_cast<size_t>(pc)];
  switch (instr.Op) {
    case TOp::Split:
      return Run(instr.First, pos, text, prefix, failed, out) || Run(instr.Second, pos, text, prefix, failed, out);
    case TOp::Jump:
      return Run(instr.First, pos, text, prefix, failed, out);
    case TOp::Match:
      return pos == length;
    default:
      break;
  }
  if (pos >= length) return false;
  const QChar c = text[pos];
  QChar shaped = c;
  switch (instr.Op) {
    case TOp::Digit:
      if (!c.isDigit()) return false;
      break;
    case TOp::Letter:
      if (!c.isLetter()) return false;
      break;
    case TOp::UpperLetter:
      if (!c.isLetter()) return false;
      shaped = c.toUpper();
      break;
    case TOp::Any:
      break;
    case TOp::UpperAny:
      shaped = c.toUpper();
      break;
    case TOp::Literal:
      if (c != instr.Literal && !(c.isLetter() && c.toCaseFolded() == instr.Literal.toCaseFolded())) return false;
      shaped = instr.Literal;
      break;
    default:
      return false;
  }
  if (!Run(pc + 1, pos + 1, text, prefix, failed, out)) return false;
  if (out != nullptr) (*out)[pos] = shaped;
  return true;
}

std::optional<QString> TPictureMask::Shape(const QString& text) const {
  std::vector<uint8_t> failed(FProgram.size() * static_cast<size_t>(text.size() + 1), 0);
  QString shaped = text;
  if (!Run(0, 0, text, true, failed, &shaped)) return std::nullopt;
  return shaped;
}

bool TPictureMask::IsComplete(const QString& text) const {
  std::vector<uint8_t> failed(FProgram.size() * static_cast<size_t>(text.size() + 1), 0);
  return Run(0, 0, text, false, failed, nullptr);
}

TPictureValidator::TPictureValidator(const QString& mask, QObject* parent) : QValidator(parent), FMask(mask) {}

QValidator::State TPictureValidator::validate(QString& input, int&) const {
  std::optional<QString> shaped = FMask.Shape(input);
  if (!shaped) return Invalid;
  input = *shaped;
  return FMask.IsComplete(input) ? Acceptable : Intermediate;
}

}  // namespace norvex
