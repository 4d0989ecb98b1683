#pragma once

#include <cstdint>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// A node of a built filter tree that an index of its field can answer: a comparison or compare node of a field
// (or UPPER/LOWER of a field, when the node is marked case-insensitive) with a constant, IN / NOT IN over
// constants, [NOT] BETWEEN two constants, or a TEXTSEARCH comparison. The grader and the bitmap builder both
// read a node through this one matcher, so that both seek the same index.
struct TNORVEXIndexedLeaf {
  enum TKind : uint8_t { lkNone, lkCompare, lkList, lkRange, lkTextSearch };
  TKind Kind = lkNone;
  TNORVEXExprToken* Field = nullptr;  // the field token (inside UPPER/LOWER for the case-insensitive forms)
  bool CaseInsensitive = false;       // the case flag the index must carry
  int32_t PartialLength = 0;          // compare nodes only
};

// The leaf form of the node, lkNone when it has none. A constant that cannot become a key of the field (a type
// other than the field's, a text longer than the field holds) gives lkNone, and so does LOWER(F) with an
// ordering operator: case-insensitive keys are upper-cased, and lower-case order differs from upper-case order.
// Orderings of booleans and byte strings give lkNone: the evaluator does not order them. So does a prefix
// compare of a string under a locale other than 0, which no key range matches exactly.
TNORVEXIndexedLeaf MatchIndexedLeaf(const TNORVEXCursor& cursor, TNORVEXExprToken* token);

// An AND of a lower and an upper bound of one field ("F >= a AND F < b", in either order) as the one key range
// of the field's index between them, that index made the cursor's current one: the keys between the bounds are
// walked once, where each bound alone would walk from its constant to an end of the index. False, the plan
// left empty, when the AND is no such pair or a bound is not one plain key range (a collated text bound).
bool PlanIndexedBounds(TNORVEXCursor& cursor, TNORVEXExprToken* token, TNORVEXCursor::TFilterRangePlan& plan);

// Puts the cursor's index position back when the scope ends, whatever index the work in it made current.
class TNORVEXIndexPosKeeper {
 public:
  explicit TNORVEXIndexPosKeeper(TNORVEXCursor& cursor) : FCursor(cursor), FSaved(cursor.IndexPos()) {}
  ~TNORVEXIndexPosKeeper() {
    if (FCursor.IndexPos() != FSaved) FCursor.InternalSetIndexPos(FSaved);
  }
  TNORVEXIndexPosKeeper(const TNORVEXIndexPosKeeper&) = delete;
  TNORVEXIndexPosKeeper& operator=(const TNORVEXIndexPosKeeper&) = delete;

 private:
  TNORVEXCursor& FCursor;
  uint8_t FSaved;
};

}  // namespace norvex
