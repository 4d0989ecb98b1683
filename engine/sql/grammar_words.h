#pragma once

#include <cstdint>

#include "engine/foundation/expr/expr_parser.h"

namespace norvex {

// Small readers every statement grammar shares.

// True when the current token is one of the words of the null-terminated list.
bool IsEndWord(const TNORVEXExprParser& parser, const char* const* words);

// JOIN, INNER, LEFT or RIGHT: a JOIN clause starts.
bool IsJoinWord(const TNORVEXExprParser& parser);

// Reads the current integer token as a number from 0 to max, or raises `expected` expected (a number beyond
// the field it goes to included, never cut to its low bits). The token stays current.
int32_t ReadInteger(TNORVEXExprParser& parser, const char* expected, int64_t max = INT32_MAX);

}  // namespace norvex
