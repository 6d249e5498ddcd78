/*
 * Tests the spring maths for the springs the controls use. They also check that SpringAnimation
 * lands exactly on its targets and retargets from its current value. Finally, reduceMotion is
 * tested by putting a fake gsettings script alone on PATH.
 */
#include "kit/motion.h"

#include "kit/render_testing.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

struct SpringCase {
  double response;
  double damping;
};
// The springs the controls use: presses, hovering rows, the progress bar.
constexpr SpringCase kSprings[] = {{0.16, 0.6}, {0.2, 0.7}, {0.5, 1.0}};

TEST(SpringTest, StartsAtRestAndSettlesOnTheTarget) {
  for (auto [response, damping] : kSprings) {
    SCOPED_TRACE(testing::Message() << response << "/" << damping);
    // Exactly 0 because springProgress returns 0 for any time at or before the start.
    EXPECT_EQ(springProgress(response, damping, 0), 0);
    EXPECT_NEAR(springProgress(response, damping, 0.001), 0, 0.01);
    const double settle = springSettleSeconds(response, damping);
    // Settling takes longer than half the period but under 2 seconds for every listed spring.
    EXPECT_GT(settle, response / 2);
    EXPECT_LT(settle, 2.0);
    // From the settle time on, the progress must stay within 0.001 of the target for a full
    // second.
    for (double t = settle; t < settle + 1; t += 0.01) EXPECT_NEAR(springProgress(response, damping, t), 1, 0.001);
  }
}

TEST(SpringTest, OnlyAnUnderdampedSpringOvershoots) {
  double most = 0;
  for (double t = 0; t < 1; t += 0.002) most = std::max(most, springProgress(0.16, 0.6, t));
  // The 0.6-damped spring must peak above 1.05; the critically damped one (1.0) must never pass 1.
  EXPECT_GT(most, 1.05);
  for (double t = 0; t < 2; t += 0.002) EXPECT_LE(springProgress(0.5, 1.0, t), 1.0);
}

TEST(SpringTest, AnimationEndsExactlyOnItsTargetAndRetargetsFromWhereItIs) {
  QWidget owner;
  // Parented to owner, which deletes the spring at the end of the test.
  auto* spring = new SpringAnimation(0.16, 0.6, 0, &owner);
  spring->animateTo(2);
  ASSERT_TRUE(test::settle(owner));
  EXPECT_EQ(spring->value(), 2);

  spring->animateTo(0);
  // Waits 40 ms so the spring is caught mid-flight on its way back to 0.
  test::wait(40);
  const double midway = spring->value();
  spring->animateTo(2);
  // Retargeting must not jump: the value right after animateTo equals where it was.
  EXPECT_EQ(spring->value(), midway);
  ASSERT_TRUE(test::settle(owner));
  EXPECT_EQ(spring->value(), 2);

  spring->setValue(0.5);
  EXPECT_EQ(spring->value(), 0.5);
  // setValue stops the spring as well as moving it.
  EXPECT_EQ(spring->state(), QAbstractAnimation::Stopped);
}

// The desktop's setting is read through gsettings; tests put a fake first
// on PATH.
TEST(ReduceMotionTest, ReadsGnomesEnableAnimations) {
  struct Case {
    // With an empty script no fake file is written, so the search for gsettings finds nothing.
    const char* script;  // empty: no gsettings at all
    bool reduce;
  };
  const Case cases[] = {
      {"echo false", true},
      {"echo true", false},
      {"echo 'No such schema' >&2; exit 1", false},
      {"echo false; exit 1", false},
      {"", false},
  };
  const QByteArray path = qgetenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    if (*c.script) {
      QFile fake(bin.filePath("gsettings"));
      ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
      fake.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
      fake.close();
      fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH holds only the temporary directory, so the fake script or nothing is found.
    qputenv("PATH", bin.path().toUtf8());
    // Clears the kept setting so each case makes reduceMotion ask the desktop again.
    setReduceMotion(std::nullopt);
    EXPECT_EQ(reduceMotion(), c.reduce);
  }
  // Restores PATH, then sets the value explicitly so later tests do not depend on the last fake
  // answer.
  qputenv("PATH", path);
  setReduceMotion(true);
  EXPECT_TRUE(reduceMotion());
  setReduceMotion(false);
  EXPECT_FALSE(reduceMotion());
}

}  // namespace
}  // namespace tarn::room
