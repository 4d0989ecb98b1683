#pragma once

#include <cstdint>

#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// Deepest tree the engine builds or accepts: the root is at depth 1, and every child or argument one deeper
// (a left-deep chain of n ANDs is n + 1 deep). The recursive tree routines stay well inside a thread's stack.
constexpr int32_t NORVEX_EXPR_MAX_TREE_DEPTH = 4096;

// Packs the tree in pre-order (a node's record, its left subtree, its right subtree, its arguments in order)
// into a new engine block that the caller frees with DeAllocMem, and answers its size; offsets in the
// records are absolute from the root record. A null tree gives 0 and leaves buffer null. The buffer variable
// must be null on entry. Each packed node's pack offsets are updated. A tree with an empty argument entry
// cannot be packed and raises norvex::Exception before anything is allocated, as does a tree too large for
// the format's 32-bit offsets.
int32_t PackExpressionTokens(TNORVEXExprToken* tree, uint8_t*& buffer);

// Rebuilds a tree received from a peer: size is the number of bytes received. translated: the peer numbers
// kinds as engine versions up to 4.05 do, so the tree is untranslated before it is checked. Answers the bytes
// read and sets tree; a null buffer gives 0 and no tree.
//
// The format has no length and no check, so the reader trusts nothing: an item that runs past the bytes, a
// fixed-width item of another width, an argument count the remaining bytes cannot hold, a tree deeper than
// NORVEX_EXPR_MAX_TREE_DEPTH, an unknown kind or operator, an operator its kind cannot carry, and a shape the
// evaluator could not run (missing children or arguments, fewer arguments than the function takes, a
// sub-select, whose query cannot cross the wire, a string constant without its terminating zero) raise 15002
// through the expression services. Nothing is kept on failure.
int32_t UnpackExpressionTokens(const uint8_t* buffer, int64_t size, TNORVEXExprTree& tree,
                               bool translated = false);

}  // namespace norvex
