/*
 * Checks publishedScan's bookkeeping through its public fields and through start, stop and
 * publish. The first test covers when a held result counts as stale, and that publishing clears
 * scanning and progress and bumps gen. The second checks that a stop leaves the result and gen
 * untouched.
 */
#include "services/published_scan.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

struct fakeResult {
  int n = 0;
};
struct fakeProgress {
  int step = 0;
};

TEST(PublishedScan, AnEarlierResultIsStaleUntilThisRunPublishesOne) {
  publishedScan<const fakeResult, fakeProgress> scan;
  EXPECT_FALSE(scan.stale());  // nothing held

  scan.result = std::make_shared<const fakeResult>(fakeResult{1});  // loaded from an earlier run
  EXPECT_TRUE(scan.stale());

  // Progress stored mid-scan must be gone after publish, which ends by calling stop.
  scan.start();
  scan.progress.store(std::make_shared<const fakeProgress>(fakeProgress{3}));
  EXPECT_TRUE(scan.scanning);
  scan.publish(std::make_shared<const fakeResult>(fakeResult{2}));
  EXPECT_FALSE(scan.stale());
  EXPECT_FALSE(scan.scanning);
  EXPECT_EQ(scan.progress.copy(), nullptr);
  EXPECT_EQ(scan.result->n, 2);
  EXPECT_EQ(scan.gen, 1);
}

TEST(PublishedScan, AScanThatStopsKeepsTheResultAndCountsNothing) {
  publishedScan<const fakeResult, fakeProgress> scan;
  scan.publish(std::make_shared<const fakeResult>(fakeResult{1}));
  scan.start();
  scan.progress.store(std::make_shared<const fakeProgress>(fakeProgress{1}));
  // gen stays at 1 because only publish counts a finished scan, and stop does not.
  scan.stop();
  EXPECT_FALSE(scan.scanning);
  EXPECT_EQ(scan.progress.copy(), nullptr);
  EXPECT_EQ(scan.result->n, 1);
  EXPECT_EQ(scan.gen, 1);
}

}  // namespace
}  // namespace tarn
