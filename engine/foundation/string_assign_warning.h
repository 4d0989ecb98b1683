#pragma once

// GCC 12 at -O2 and above reports -Wrestrict inside std::string when a short literal is assigned to a string
// that its caller has just made (GCC bug 105651). The copy it names is of 2^63 bytes or more at a negative
// offset: a branch of the string's replace that no call can reach, as no string grows past max_size(). Where
// more code is inlined around the assignment (several sources compiled as one unit) the same branch is reported
// as -Wstringop-overflow (a bound of 2^63 bytes or more). The pair below wraps such an assignment where the
// warning shows; for other compilers it does nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define NORVEX_STRING_ASSIGN_WARNING_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define NORVEX_STRING_ASSIGN_WARNING_ON _Pragma("GCC diagnostic pop")
#else
#define NORVEX_STRING_ASSIGN_WARNING_OFF
#define NORVEX_STRING_ASSIGN_WARNING_ON
#endif
