/*
 * Checks that errno text is lower-cased, also inside fromErrno messages, and that errorOr holds
 * either a value or an error.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Error, ErrnoTextIsLowerCase) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(ENOSPC), "no space left on device");
  EXPECT_EQ(error::fromErrno("open /x", EACCES).message(), "open /x: permission denied");
}

TEST(Error, ErrorOrHoldsEither) {
  errorOr<int> good = 3;
  errorOr<int> bad = error("boom");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().message(), "boom");
  // A default-made error has no message, which ok() reads as success.
  EXPECT_TRUE(error().ok());
}

}  // namespace
}  // namespace tarn
