#include "services/install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/env.h"
#include "base/paths.h"
#include "base/term.h"
#include "base/utf8.h"
#include "core/config.h"
#include "core/files.h"
#include "core/run.h"
#include "core/state.h"
#include "platform/fs.h"
#include "platform/service.h"
#include "services/agent_setup.h"
#include "services/self_path.h"

namespace tarn {

namespace {

constexpr auto kManagerTimeout = std::chrono::seconds(15);
// What the watcher searches when the installing shell has no PATH.
constexpr std::string_view kFallbackPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

platform::programResult runManager(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  commandOutput r = runEnv(kManagerTimeout, {}, argv[0], args);
  return {r.err.ok(), std::move(r.out)};
}

void print(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

int fail(std::FILE* out, std::FILE* err, const std::string& message) {
  std::fflush(out);
  std::fprintf(err, "tarn: %s\n", message.c_str());
  return 1;
}

}  // namespace

int cmdInstall(const runContext& ctx, std::FILE* out, std::FILE* err) {
  const std::string exe = selfPath();
  const std::string file = platform::watcherServicePath();
  const std::string path = ctx.env.path.empty() ? std::string(kFallbackPath) : ctx.env.path;
  const platform::watcherJob job{exe, statePath("watch.log"), path};

  (void)makeDirs(dirName(file), 0755);  // a failure shows in the write below
  ensureStateDir();
  const std::optional<std::string> text = platform::watcherServiceText(job);
  if (!text) return fail(out, err, "cannot name " + job.log + " in " + file + ": it holds a control character");
  if (error failed = replaceFile(file, *text, 0644)) return fail(out, err, failed.message());

  const platform::serviceStart started = platform::startWatcherService(file, runManager);
  const std::string& home = ctx.folders.home;
  print(out, "");
  if (started.ok) {
    print(out, "  " + accent("✓") + " Tarn now keeps your " + fmtGBTrim(floorBytes(ctx.config.current().FloorGB)) +
          " floor in the background.");
    print(out, "  " + muted("It checks free space every 5 minutes and logs to " + tilde(job.log, home) +
                       ". tarn uninstall stops it."));
  } else {
    print(out, "  " + amber("!") + " could not start the watcher: " + std::string(trimSpace(started.output)));
    print(out, "  " + muted("The LaunchAgent is written to " + tilde(file, home) + ". Try: " + started.retry));
  }
  print(out, "");
  printAgentSetup(out, exe);
  return 0;
}

int cmdUninstall(std::FILE* out) {
  const std::string file = platform::watcherServicePath();
  platform::stopWatcherService(file, runManager);
  const int removed = platform::removeAt(AT_FDCWD, file.c_str(), /*folder=*/false);
  platform::forgetWatcherService(runManager);
  print(out, "");
  if (removed != 0 && removed != ENOENT) {
    print(out, "  " + amber("!") + " could not remove " + tilde(file, homeDir()) + ": " +
          error::fromErrno("remove " + file, removed).message());
    print(out, "");
    return 0;
  }
  print(out, "  " + accent("✓") + " The background watcher is stopped and removed.");
  print(out, "  " + muted("If you added Tarn's hooks to ~/.claude/settings.json, remove them there too,"));
  print(out, "  " + muted("and run `claude mcp remove tarn` if you added the MCP server."));
  print(out, "");
  return 0;
}

}  // namespace tarn
