// tarn: one process per command. This is the only place that names every
// command.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/free_cmd.h"
#include "cli/live_scan.h"
#include "cli/screens.h"
#include "cli/settings_cmd.h"
#include "cli/storage_term.h"
#include "cli/stream.h"
#include "cli/usage.h"
#include "core/flags.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/report.h"
#include "core/term.h"
#include "platform/fs.h"
#include "platform/output.h"
#include "services/hook.h"
#include "services/install.h"
#include "services/mcp.h"
#include "services/ui_cmd.h"
#include "services/watcher.h"

namespace tarn {
namespace {

// What each command takes on its command line. A flag not listed for a
// command is refused before anything is done; commands that read no
// arguments at all take anything.
struct commandSpec {
  std::vector<std::string_view> names;  // the command word and its aliases
  std::vector<flagSpec> flags;
  std::string_view words = "";  // the positional words, for the usage
  bool anyArguments = false;
  bool alwaysZero = false;  // ends with status 0 whatever happens (the hook)
};

const std::vector<commandSpec>& commandSpecs() {
  static const std::vector<commandSpec> kCommands = {
      {{"status"}, {{"json"}, {"progress"}}},
      {{"plan"}, {{"json"}}},
      {{"worktrees", "wt"}, {{"json"}}},
      {{"free"}, {{"floor"}, {"only", "IDS"}, {"dry-run"}, {"yes"}, {"y", "", /*listed=*/false}}},
      {{"config"}, {}, "[NAME VALUE]"},
      {{"setup"}, {}, "[on|off ID]"},
      {{"disk"}, {{"json"}}},
      {{"large"}, {{"min", "SIZE"}, {"kind", "KIND"}, {"json"}}},
      {{"system"}, {{"json"}}},
      {{"apps"}, {{"unused", "AGE"}, {"json"}}},
      {{"ui"}, {{"port", "PORT"}, {"no-open"}}},
      {{"watch"}, {{"every", "DURATION"}, {"once"}}},
      {{"mcp", "install", "uninstall"}, {}, "", /*anyArguments=*/true},
      {{"hook"}, {}, "", /*anyArguments=*/true, /*alwaysZero=*/true},
      {{"help", "-h", "--help", "version", "-v", "--version"}, {}, "", /*anyArguments=*/true},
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
int dispatch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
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
    if (std::optional<std::string> bad = unknownFlag(flags, spec->flags)) {
      std::fprintf(err, "tarn: unknown flag --%s\n\n  %s\n\n", visible(*bad).c_str(),
                   commandUsage(spec->names.front(), spec->flags, spec->words).c_str());
      return 2;
    }
  }

  int status = 0;
  if (command == "version" || command == "-v" || command == "--version") {
    std::fprintf(out, "tarn %s\n", kVersion);
  } else if (command == "help" || command == "-h" || command == "--help") {
    printUsage(out);
  } else if (command == "config") {
    status = cmdConfig(words, out, err);
  } else if (command == "status") {
    if (flags.has("json") && flags.has("progress")) {
      streamStatus();
    } else if (Report r = scan(); flags.has("json")) {
      printJSON(out, r);
    } else {
      printStatus(out, r);
    }
  } else if (command == "plan") {
    if (Report r = scan(); flags.has("json")) {
      printJSON(out, nullWhenEmpty(r.Plan));
    } else {
      printPlan(out, r);
    }
  } else if (command == "worktrees" || command == "wt") {
    if (Report r = scan(); flags.has("json")) {
      printJSON(out, nullWhenEmpty(r.Worktrees));
    } else {
      printWorktrees(out, r);
    }
  } else if (command == "free") {
    status = cmdFree(flags, out, err);
  } else if (command == "setup") {
    status = cmdSetup(words, out, err);
  } else if (command == "large") {
    status = cmdLarge(flags, out, err);
  } else if (command == "disk") {
    status = cmdDisk(flags, out, err);
  } else if (command == "system") {
    status = cmdSystem(flags, out, err);
  } else if (command == "apps") {
    status = cmdApps(flags, out, err);
  } else if (command == "mcp") {
    status = cmdMCP();
  } else if (command == "watch") {
    status = cmdWatch(flags, words, err);
  } else if (command == "install") {
    status = cmdInstall(out, err);
  } else if (command == "uninstall") {
    status = cmdUninstall(out);
  } else if (command == "hook") {
    status = cmdHook(flags, words);
  } else if (command == "ui") {
    status = cmdUI(flags, words, out, err);
  }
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
  std::signal(SIGPIPE, SIG_IGN);
  tarn::handleInterrupts();
  tarn::platform::trackStandardOutput();
  tarn::platform::raiseOpenFileLimit();
  tarn::initColor();
  try {
    return tarn::dispatch(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn: %s\n", e.what());
    return 1;
  }
}
