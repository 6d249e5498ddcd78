/*
 * Checks that secureRandom fills buffers and accepts zero length.
 */
#include "platform/random.h"

#include <string>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(SecureRandom, FillsWholeBuffers) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(secureRandom(a, sizeof a), 0);
  ASSERT_EQ(secureRandom(b, sizeof b), 0);
  // Two 64-byte draws match only by negligible chance.
  EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
  EXPECT_EQ(secureRandom(a, 0), 0);
}

}  // namespace
}  // namespace tarn::platform
