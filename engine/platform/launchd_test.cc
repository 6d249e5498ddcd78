/*
 * Checks the LaunchAgent helpers against exact text: the whole property list, the escaping, the
 * agent path, and the launchctl command lines that launchdStart and launchdStop run. The launchctl
 * tests give a fakePrograms runner a scripted answer per command line, then compare the commands
 * it recorded, in order, with the expected sequence and check the serviceStart fields.
 */
#include "platform/launchd.h"

#include <gtest/gtest.h>

#include "platform/runner_testing.h"

namespace tarn::platform {
namespace {

// The three fields land as the program, the log and PATH: the first in ProgramArguments, the
// second as both output paths, the third under EnvironmentVariables. Of the program path's space,
// &, ' and %, only & and ' are escaped.
TEST(LaunchPlist, NamesTheProgramLogAndPathEscaped) {
  const std::string text = launchPlist({"/Users/a/my apps/a&b'c %x/tarn", "/Users/a/.local/state/tarn/watch.log",
                                        "/opt/homebrew/bin:/usr/bin"});
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>com.quorvel.tarn.watch</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Users/a/my apps/a&amp;b&apos;c %x/tarn</string>\n"
            "\t\t<string>watch</string>\n"
            "\t</array>\n"
            "\t<key>EnvironmentVariables</key>\n"
            "\t<dict>\n"
            "\t\t<key>PATH</key>\n"
            "\t\t<string>/opt/homebrew/bin:/usr/bin</string>\n"
            "\t</dict>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "\t<key>KeepAlive</key>\n"
            "\t<true/>\n"
            "\t<key>ProcessType</key>\n"
            "\t<string>Background</string>\n"
            "\t<key>Nice</key>\n"
            "\t<integer>10</integer>\n"
            "\t<key>LowPriorityIO</key>\n"
            "\t<true/>\n"
            "\t<key>StandardOutPath</key>\n"
            "\t<string>/Users/a/.local/state/tarn/watch.log</string>\n"
            "\t<key>StandardErrorPath</key>\n"
            "\t<string>/Users/a/.local/state/tarn/watch.log</string>\n"
            "</dict>\n"
            "</plist>\n");
}

// The input's own &amp; comes out as &amp;amp;, so every & is replaced, and the & of an entity
// just written is not escaped again.
TEST(XmlEscape, OnePassOverEveryMarkupCharacter) {
  EXPECT_EQ(xmlEscape("<a href=\"x\">&amp;'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(xmlEscape(""), "");
}

TEST(LaunchAgentPath, InTheHomeFoldersLaunchAgents) {
  EXPECT_EQ(launchAgentPath("/Users/a"), "/Users/a/Library/LaunchAgents/com.quorvel.tarn.watch.plist");
}

// The plist path handed to launchdStart; each expected command ends with it.
constexpr const char* kPlist = "/h/Library/LaunchAgents/com.quorvel.tarn.watch.plist";

// Joins the verb, the domain and kPlist with single spaces, the form the recorded calls are
// compared in.
std::string launchctl(const std::string& verb, const std::string& domain) {
  return "launchctl " + verb + " " + domain + " " + kPlist;
}

TEST(LaunchdStart, StopsAtTheFirstDomainThatBootstraps) {
  const std::vector<std::string> bothDomains = {launchctl("bootout", "gui/501"), launchctl("bootstrap", "gui/501"),
                                                launchctl("bootout", "user/501"), launchctl("bootstrap", "user/501")};
  struct {
    const char* name;
    bool guiOk;
    bool userOk;
    std::vector<std::string> calls;
    bool ok;
    std::string output;
    // The last bootstrap command tried, expected even when that bootstrap succeeded.
    std::string retry;
  } cases[] = {
      {"login session", true, true, {launchctl("bootout", "gui/501"), launchctl("bootstrap", "gui/501")}, true, "",
       launchctl("bootstrap", "gui/501")},
      {"user domain after the session fails", false, true, bothDomains, true, "",
       launchctl("bootstrap", "user/501")},
      {"both fail", false, false, bothDomains, false, "Bootstrap failed: 5: Input/output error (user)\n",
       launchctl("bootstrap", "user/501")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so that recorded calls do not carry over.
    fakePrograms fake;
    // bootout of an agent that is not loaded fails; that must not matter.
    fake.answer(launchctl("bootout", "gui/501"), false, "Boot-out failed: 3\n");
    fake.answer(launchctl("bootout", "user/501"), false, "Boot-out failed: 3\n");
    fake.answer(launchctl("bootstrap", "gui/501"), c.guiOk,
                c.guiOk ? "" : "Bootstrap failed: 5: Input/output error (gui)\n");
    fake.answer(launchctl("bootstrap", "user/501"), c.userOk,
                c.userOk ? "" : "Bootstrap failed: 5: Input/output error (user)\n");
    // uid 501 gives the domains gui/501 and user/501.
    const serviceStart s = launchdStart(kPlist, 501, fake.runner());
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(s.ok, c.ok);
    // In "both fail" the output is the user domain's message, not the login session's, because
    // only the last bootstrap's outcome is kept.
    EXPECT_EQ(s.output, c.output);
    EXPECT_EQ(s.retry, c.retry);
  }
}

// Only the gui/0 bootout is scripted, to fail; the user/0 bootout must still be called after it.
TEST(LaunchdStop, BootsOutOfBothDomains) {
  fakePrograms fake;
  fake.answer(launchctl("bootout", "gui/0"), false, "Boot-out failed: 3\n");
  launchdStop(kPlist, 0, fake.runner());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{launchctl("bootout", "gui/0"), launchctl("bootout", "user/0")}));
}

}  // namespace
}  // namespace tarn::platform
