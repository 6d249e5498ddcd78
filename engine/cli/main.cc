// tarn: one process per command. This is the only place that names every
// command.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "base/term.h"
#include "cli/free_cmd.h"
#include "cli/hook_cmd.h"
#include "cli/install_cmd.h"
#include "cli/mcp_cmd.h"
#include "cli/report_cmd.h"
#include "cli/settings_cmd.h"
#include "cli/storage_term.h"
#include "cli/ui_cmd.h"
#include "cli/usage.h"
#include "cli/watch_cmd.h"
#include "runtime/interrupt.h"
#include "runtime/run_context.h"
#include "platform/fs.h"
#include "platform/output.h"
#include "platform/signals.h"
#include "runtime/version.h"

namespace tarn {
namespace {

// What a command is handed: the run's context, its flags, its positional
// words and the streams to write to.
struct commandCall {
  const runContext& ctx;
  const flagSet& flags;
  const std::vector<std::string>& words;
  std::FILE* out;
  std::FILE* err;
};

// Each command, what it takes on its command line and how it runs. A flag
// not listed for a command is refused before anything is done; commands
// that read no arguments at all take anything.
struct commandSpec {
  std::vector<std::string_view> names;  // the command word and its aliases
  std::vector<flagSpec> flags;
  int (*run)(const commandCall&);  // returns the exit status
  std::string_view words = "";     // the positional words, for the usage
  bool anyArguments = false;
  bool alwaysZero = false;  // ends with status 0 whatever happens (the hook)
};

int runVersion(const commandCall& c) {
  std::fprintf(c.out, "tarn %s\n", kVersion);
  return 0;
}

int runHelp(const commandCall& c) {
  printUsage(c.out);
  return 0;
}

const std::vector<commandSpec>& commandSpecs() {
  using call = const commandCall&;
  static const std::vector<commandSpec> kCommands = {
      {{"status"}, {{"json"}, {"progress"}}, [](call c) { return cmdStatus(c.ctx, c.flags, c.out); }},
      {{"plan"}, {{"json"}}, [](call c) { return cmdPlan(c.ctx, c.flags, c.out); }},
      {{"worktrees", "wt"}, {{"json"}}, [](call c) { return cmdWorktrees(c.ctx, c.flags, c.out); }},
      {{"free"},
       {{"floor"}, {"only", "IDS"}, {"dry-run"}, {"yes"}, {"y", "", /*listed=*/false}},
       [](call c) { return cmdFree(c.ctx, c.flags, c.out, c.err); }},
      {{"config"}, {}, [](call c) { return cmdConfig(c.ctx, c.words, c.out, c.err); }, "[NAME VALUE]"},
      {{"setup"}, {}, [](call c) { return cmdSetup(c.words, c.out, c.err); }, "[on|off ID]"},
      {{"disk"}, {{"json"}}, [](call c) { return cmdDisk(c.ctx, c.flags, c.out, c.err); }},
      {{"large"}, {{"min", "SIZE"}, {"kind", "KIND"}, {"json"}}, [](call c) { return cmdLarge(c.ctx, c.flags, c.out, c.err); }},
      {{"system"}, {{"json"}}, [](call c) { return cmdSystem(c.ctx, c.flags, c.out, c.err); }},
      {{"apps"}, {{"unused", "AGE"}, {"json"}}, [](call c) { return cmdApps(c.ctx, c.flags, c.out, c.err); }},
      {{"ui"}, {{"port", "PORT"}, {"no-open"}}, [](call c) { return cmdUI(c.ctx, c.flags, c.words, c.out, c.err); }},
      {{"watch"}, {{"every", "DURATION"}, {"once"}}, [](call c) { return cmdWatch(c.ctx, c.flags, c.words, c.err); }},
      {{"mcp"}, {}, [](call c) { return cmdMCP(c.ctx); }, "", /*anyArguments=*/true},
      {{"install"}, {}, [](call c) { return cmdInstall(c.ctx, c.out, c.err); }, "", /*anyArguments=*/true},
      {{"uninstall"}, {}, [](call c) { return cmdUninstall(c.out); }, "", /*anyArguments=*/true},
      {{"hook"}, {}, [](call c) { return cmdHook(c.ctx, c.flags, c.words); }, "", /*anyArguments=*/true,
       /*alwaysZero=*/true},
      {{"help", "-h", "--help"}, {}, runHelp, "", /*anyArguments=*/true},
      {{"version", "-v", "--version"}, {}, runVersion, "", /*anyArguments=*/true},
  };
  return kCommands;
}

const commandSpec* specOf(const std::string& command) {
  for (const commandSpec& c : commandSpecs()) {
    if (std::find(c.names.begin(), c.names.end(), command) != c.names.end()) return &c;
  }
  return nullptr;
}

// Runs one command line with `out` and `err` as its streams and returns the
// command's exit status.
int dispatch(const runContext& ctx, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string command = "status";
  std::vector<std::string> rest = args;
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "-h" || first == "--help" || first == "-v" || first == "--version") {
      command = first;
      rest.erase(rest.begin());
    } else if (first.empty() || first[0] != '-') {
      command = first;
      rest.erase(rest.begin());
    }
  }
  const parsedArgs parsed = parseFlags(rest);
  const flagSet& flags = parsed.flags;
  const std::vector<std::string>& words = parsed.words;

  const commandSpec* spec = specOf(command);
  if (spec == nullptr) {
    std::fprintf(err, "tarn: unknown command %s\n\n", quote(command).c_str());
    std::fflush(err);
    printUsage(out);
    return 2;
  }
  if (!spec->anyArguments) {
    if (std::optional<refusedFlag> bad = unknownFlag(flags, spec->flags)) {
      std::fprintf(err, "tarn: %s\n\n  %s\n\n", refusedFlagMessage(*bad).c_str(),
                   commandUsage(spec->names.front(), spec->flags, spec->words).c_str());
      return 2;
    }
  }

  const int status = spec->run({ctx, flags, words, out, err});
  std::fflush(out);
  // A page or JSON that did not arrive whole is a failure; a reader that
  // went away (EPIPE) is not.
  if (const int failed = platform::standardOutputError(); failed != 0 && status == 0 && !spec->alwaysZero) {
    std::fprintf(err, "tarn: write error: %s\n", errnoText(failed).c_str());
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  // Write errors on a closed pipe are ignored; children get the default back.
  tarn::platform::ignoreBrokenPipes();
  tarn::handleInterrupts();
  tarn::platform::trackStandardOutput();
  tarn::platform::raiseOpenFileLimit();
  tarn::initColor();
  try {
    // The environment is read here once; everything below gets its part of
    // the context handed down.
    const tarn::runContext ctx(tarn::readEnvironment());
    (void)tarn::useFolders(ctx.folders);
    return tarn::dispatch(ctx, std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn: %s\n", e.what());
    return 1;
  }
}
