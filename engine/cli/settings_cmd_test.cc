/*
 * Tests the config and setup commands through runInMemory, which runs a command against in-memory
 * out and err streams and returns its status and both texts. The fixture gives each test a
 * temporary folder for scopedRunContext, so the configuration file a test writes lands there, and
 * switches colour off so pages compare as plain text.
 */
#include "cli/settings_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/term.h"
#include "runtime/run_context_testing.h"
#include "harness.h"

namespace tarn {
namespace {

using testing::TempDir;

using commandRun = testing::RunResult;
using testing::runInMemory;

class SettingsCommand : public ::testing::Test {
 protected:
  void SetUp() override { setColorOn(false); }
  TempDir dir_;
  // Declared after dir_, so the run context is built once the folder exists and is destroyed
  // before the folder is.
  testing::scopedRunContext run_{dir_.path()};
};

// Refusals come back as statuses with the message on the error stream and
// nothing on the page, and the test process goes on.
TEST_F(SettingsCommand, RefusalsReturnTheirStatus) {
  const struct {
    std::function<int(std::FILE*, std::FILE*)> command;
    int status;
    std::string err;
  } cases[] = {
      {[this](std::FILE* o, std::FILE* e) { return cmdConfig(run_.ctx, {"floor", "abc"}, o, e); }, 2,
       "tarn: the value must be a positive number\n"},
      {[this](std::FILE* o, std::FILE* e) { return cmdConfig(run_.ctx, {"ceiling", "5"}, o, e); }, 2,
       "tarn: settings are floor, go-cache, idle-days and temp-hours\n"},
      {[](std::FILE* o, std::FILE* e) { return cmdSetup({"on", "pnpm"}, o, e); }, 2,
       "tarn: unknown setting \"pnpm\"\n"},
  };
  for (const auto& c : cases) {
    const commandRun r = runInMemory(c.command);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SettingsCommand, AFailedSaveReturnsOne) {
  // A plain file where the .config folder belongs stops the save, which makes the set return 1
  // instead of 2.
  testing::writeFile(dir_ / ".config", "a file where the folder goes");
  const commandRun r = runInMemory(
      [this](std::FILE* o, std::FILE* e) { return cmdConfig(run_.ctx, {"floor", "80"}, o, e); });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("tarn: ")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(SettingsCommand, ASetValueIsSavedAndShownOnThePage) {
  const commandRun set = runInMemory(
      [this](std::FILE* o, std::FILE* e) { return cmdConfig(run_.ctx, {"floor", "80"}, o, e); });
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.err, "");
  EXPECT_TRUE(set.out.starts_with("~/.config/tarn/config.json\n{\n")) << set.out;
  EXPECT_NE(set.out.find("\"floor_gb\": 80"), std::string::npos) << set.out;
  const commandRun shown = runInMemory([this](std::FILE* o, std::FILE* e) { return cmdConfig(run_.ctx, {}, o, e); });
  EXPECT_EQ(shown.status, 0);
  // A later plain config prints the same page, so the new value is what the context's current
  // configuration returns afterwards.
  EXPECT_EQ(shown.out, set.out);

  const commandRun on = runInMemory([](std::FILE* o, std::FILE* e) { return cmdSetup({"on", "uv-clone"}, o, e); });
  EXPECT_EQ(on.status, 0);
  EXPECT_EQ(on.err, "");
  EXPECT_TRUE(on.out.starts_with("  uv-clone on. New shells pick it up; agents started from them too.\n\n\n  Stop the copies"))
      << on.out;
}

}  // namespace
}  // namespace tarn
