/*
 * Checks the unit path fallback, the quoting against expected escapes, the whole unit text for a
 * plain job, and the /usr/bin/env route for refused executable names. It also checks the log
 * path's handling and the systemctl calls fakePrograms records, in their order.
 */
#include "platform/systemd.h"

#include <gtest/gtest.h>

#include "platform/runner_testing.h"

namespace tarn::platform {
namespace {

TEST(SystemdUnitPath, ConfigHomeFirstThenHome) {
  EXPECT_EQ(systemdUnitPath("/home/a", ""), "/home/a/.config/systemd/user/tarn-watch.service");
  EXPECT_EQ(systemdUnitPath("/home/a", "/cfg"), "/cfg/systemd/user/tarn-watch.service");
}

// Each case gives the text, whether it is a command-line word, and the quoted form expected; '$'
// is doubled only in the command-line cases.
TEST(SystemdQuote, ReadsBackAsTheText) {
  struct {
    const char* text;
    bool commandLine;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/tarn", true, "\"/usr/bin/tarn\""},
      {"/my apps/tarn", true, "\"/my apps/tarn\""},
      {"100% $HOME", true, "\"100%% $$HOME\""},
      {"100% $HOME", false, "\"100%% $HOME\""},
      {"a\"b\\c'd", false, "\"a\\\"b\\\\c'd\""},
      {"tab\there\nnl\x7f", false, "\"tab\\x09here\\x0anl\\x7f\""},
      {"", true, "\"\""},
  };
  // The text is streamed on failure to name the failing case.
  for (const auto& c : cases) EXPECT_EQ(systemdQuote(c.text, c.commandLine), c.quoted) << c.text;
}

TEST(SystemdUnit, RunsTheWatcherWithPathAndLog) {
  // A path with nothing to escape shows the layout: the executable still quoted, PATH quoted whole
  // as one assignment, and the log path bare.
  EXPECT_EQ(systemdUnit({"/opt/tarn/bin/tarn", "/home/a/.local/state/tarn/watch.log", "/usr/bin:/bin"}),
            "[Unit]\n"
            "Description=Tarn background watcher\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/tarn/bin/tarn\" watch\n"
            "Environment=\"PATH=/usr/bin:/bin\"\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "Nice=10\n"
            "IOSchedulingClass=idle\n"
            "StandardOutput=append:/home/a/.local/state/tarn/watch.log\n"
            "StandardError=append:/home/a/.local/state/tarn/watch.log\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

// Space, '&' and '%' still run directly, with the '%' doubled; a single quote, a double quote, a
// backslash, a '$' or a line break sends the path through /usr/bin/env.
TEST(SystemdUnit, ExecutableNamesSystemdRefusesRunThroughEnv) {
  struct {
    const char* exe;
    const char* execStart;
  } cases[] = {
      {"/a b/%x&y/tarn", "ExecStart=\"/a b/%%x&y/tarn\" watch\n"},
      {"/a&b'c %x/tarn", "ExecStart=/usr/bin/env \"/a&b'c %%x/tarn\" watch\n"},
      {"/q\"b/tarn", "ExecStart=/usr/bin/env \"/q\\\"b/tarn\" watch\n"},
      {"/back\\slash/$HOME/tarn", "ExecStart=/usr/bin/env \"/back\\\\slash/$$HOME/tarn\" watch\n"},
      {"/cost $5/tarn", "ExecStart=/usr/bin/env \"/cost $$5/tarn\" watch\n"},
      {"/line\nbreak/tarn", "ExecStart=/usr/bin/env \"/line\\x0abreak/tarn\" watch\n"},
  };
  for (const auto& c : cases) {
    // Only the ExecStart line is looked for, so the rest of the unit does not matter here.
    const auto unit = systemdUnit({c.exe, "/l/watch.log", "/bin"});
    ASSERT_TRUE(unit.has_value()) << c.exe;
    EXPECT_NE(unit->find(c.execStart), std::string::npos) << *unit;
  }
}

TEST(SystemdUnit, LogPathWithPercentDoubledAndLineBreakRefused) {
  // A '%' in the log path comes out doubled, while a line break in it makes the whole unit
  // nullopt.
  const auto unit = systemdUnit({"/t", "/home/100%/watch.log", "/bin"});
  ASSERT_TRUE(unit.has_value());
  EXPECT_NE(unit->find("StandardOutput=append:/home/100%%/watch.log\n"), std::string::npos);
  // A line break would end the setting and start another of the text's choosing.
  EXPECT_FALSE(systemdUnit({"/t", "/home/x\nExecStartPre=/bin/rm/watch.log", "/bin"}).has_value());
}

TEST(SystemdStart, ReloadsReplacesAndEnables) {
  fakePrograms fake;
  // A failed stop is scripted, as when no copy is loaded; the outcome still comes from enable
  // alone.
  fake.answer("systemctl --user stop tarn-watch.service", false, "Failed to stop tarn-watch.service: not loaded.\n");
  const serviceStart s = systemdStart(fake.runner());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"systemctl --user daemon-reload",
                                                  "systemctl --user stop tarn-watch.service",
                                                  "systemctl --user enable --now tarn-watch.service"}));
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.retry, "systemctl --user enable --now tarn-watch.service");

  // A fresh fake whose enable fails: its output passes through as the outcome's output.
  fakePrograms noBus;
  noBus.answer("systemctl --user enable --now tarn-watch.service", false,
               "Failed to connect to bus: No medium found\n");
  const serviceStart failed = systemdStart(noBus.runner());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.output, "Failed to connect to bus: No medium found\n");
}

TEST(SystemdStop, DisablesThenReloadsOnceTheUnitIsGone) {
  fakePrograms fake;
  // Each command is recorded as its words joined by spaces.
  systemdStop(fake.runner());
  systemdForget(fake.runner());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"systemctl --user disable --now tarn-watch.service",
                                                  "systemctl --user daemon-reload"}));
}

}  // namespace
}  // namespace tarn::platform
