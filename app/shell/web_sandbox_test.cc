/*
 * Runs the refusal check over a table of users and sandbox variables, expecting a refusal only for
 * root with the sandbox still on, and expecting each refusal to point to "tarn ui".
 */
#include "shell/web_sandbox.h"

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(WebSandboxTest, OnlyRootWithTheSandboxOnIsRefused) {
  struct Case {
    const char* name;
    uid_t user;
    const char* disable;  // QTWEBENGINE_DISABLE_SANDBOX; null: unset
    const char* flags;    // QTWEBENGINE_CHROMIUM_FLAGS; null: unset
    bool refused;
  };
  const Case cases[] = {
      {"a user", 1000, nullptr, nullptr, false},
      {"root", 0, nullptr, nullptr, true},
      {"root, sandbox disabled", 0, "1", nullptr, false},
      {"root, variable empty", 0, "", nullptr, true},
      {"root, variable 0", 0, "0", nullptr, true},
      {"root, --no-sandbox among the flags", 0, nullptr, "--disable-gpu --no-sandbox", false},
      {"root, a flag that only looks like it", 0, nullptr, "--no-sandbox-x --disable-gpu", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh QProcessEnvironment starts empty, so each case sees only the variables it sets, not
    // those of the test runner.
    QProcessEnvironment environment;
    if (c.disable) environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QString::fromLatin1(c.disable));
    if (c.flags) environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString::fromLatin1(c.flags));
    const std::optional<QString> refusal = webViewRefusal(c.user, environment);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      // The message must point to the browser route, since the window itself cannot open.
      EXPECT_TRUE(refusal->contains(QStringLiteral("tarn ui"))) << refusal->toStdString();
    }
  }
}

}  // namespace
}  // namespace tarn::room
