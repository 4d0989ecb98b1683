/*
 * Checks the mapping of native errors to engine codes, the separation of the stored error between
 * threads, and the message texts.
 */
#include "engine/foundation/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

TEST(OSErrors, NativeErrorMap) {
  // EIO and 0 stand for values without a mapping of their own.
  struct Case { int32_t err; uint16_t code; };
  const Case cases[] = {
      {ENOENT, NORVEX_OSENOENT}, {ENOTDIR, NORVEX_OSENOENT}, {EMFILE, NORVEX_OSEMFILE},
      {EACCES, NORVEX_OSEACCES}, {EEXIST, NORVEX_OSEACCES}, {NORVEX_NATIVE_SHARING_VIOLATION, NORVEX_OSEACCES},
      {EBADF, NORVEX_OSEBADF},   {ENOMEM, NORVEX_OSENOMEM}, {ENODEV, NORVEX_OSENODEV},
      {EXDEV, NORVEX_OSENOTSAM}, {EIO, NORVEX_OSUNKNOWN},  {0, NORVEX_OSUNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(OSNativeErrorToCode(c.err), c.code);
  }
}

TEST(OSErrors, LastErrorBelongsToTheThread) {
  OSSetLastError(ENOENT);
  int32_t other = -1;
  // The new thread reads before it writes. Starting from -1, a 0 in other proves that the read
  // took place and did not see ENOENT; the join makes the result ready to compare.
  std::thread t([&] { other = OSLastError(); OSSetLastError(EBADF); });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(OSLastError(), ENOENT);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
}

TEST(OSErrors, MessageTexts) {
  EXPECT_FALSE(OSErrorMessage(ENOENT).empty());
  EXPECT_NE(OSErrorMessage(NORVEX_NATIVE_SHARING_VIOLATION).find("used by another process"), std::string::npos);
}

}  // namespace
}  // namespace norvex
