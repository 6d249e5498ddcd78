// tarn: one process per command. This is the only place that names every
// command.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/free_cmd.h"
#include "core/live_scan.h"
#include "core/screens.h"
#include "core/setup.h"
#include "core/stream.h"
#include "core/flags.h"
#include "core/report.h"
#include "core/term.h"
#include "core/usage.h"
#include "services/hook.h"
#include "services/install.h"
#include "services/mcp.h"
#include "services/ui_cmd.h"
#include "services/watcher.h"
#include "storage/storage_term.h"

namespace tarn {
namespace {

// The first argument names the command unless it starts with '-'; the help and version flags are
// the exception. With no arguments, or with only flags, the command is "status", so "tarn --json"
// prints the status report as JSON. An empty first argument becomes the command and ends as
// unknown.
int dispatch(const std::vector<std::string>& args) {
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
  // Everything after the command goes to parseFlags. Each command then takes the flags, the plain
  // words or both.
  const parsedArgs parsed = parseFlags(rest);
  const flagSet& flags = parsed.flags;
  const std::vector<std::string>& words = parsed.words;

  if (command == "version" || command == "-v" || command == "--version") {
    std::printf("tarn %s\n", kVersion);
  } else if (command == "help" || command == "-h" || command == "--help") {
    printUsage();
  } else if (command == "config") {
    cmdConfig(words);
  } else if (command == "status") {
    // --json with --progress streams the scan instead of waiting for one Report. --progress alone
    // falls through to the ordinary status screen.
    if (flags.has("json") && flags.has("progress")) {
      streamStatus();
    } else if (Report r = scan(); flags.has("json")) {
      printJSON(r);
    } else {
      printStatus(r);
    }
  } else if (command == "plan") {
    // Each of these commands scans first. In JSON form, it prints only its own list from the
    // report.
    if (Report r = scan(); flags.has("json")) {
      printJSON(nullWhenEmpty(r.Plan));
    } else {
      printPlan(r);
    }
  } else if (command == "worktrees" || command == "wt") {
    if (Report r = scan(); flags.has("json")) {
      printJSON(nullWhenEmpty(r.Worktrees));
    } else {
      printWorktrees(r);
    }
  } else if (command == "free") {
    cmdFree(flags);
  } else if (command == "setup") {
    cmdSetup(words);
  } else if (command == "large") {
    cmdLarge(flags);
  } else if (command == "disk") {
    cmdDisk(flags);
  } else if (command == "system") {
    cmdSystem(flags);
  } else if (command == "apps") {
    cmdApps(flags);
  } else if (command == "mcp") {
    cmdMCP();
  } else if (command == "watch") {
    cmdWatch(flags, words);
  } else if (command == "install") {
    cmdInstall();
  } else if (command == "uninstall") {
    cmdUninstall();
  } else if (command == "hook") {
    cmdHook(flags, words);
  } else if (command == "ui") {
    // Only ui chooses its own exit status. Every other known command ends with status 0 unless it
    // throws.
    return cmdUI(flags, words);
  } else {
    std::fprintf(stderr, "tarn: unknown command %s\n\n", quote(command).c_str());
    // Flushed before printUsage so the error line comes first when both streams share a terminal.
    std::fflush(stderr);
    printUsage();
    // Status 2 marks a usage error, apart from the 1 an exception gives.
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  // Write errors on a closed pipe are ignored; children get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  // Colour is decided once, before any command prints.
  tarn::initColor();
  try {
    // argv[0] is dropped. An exception from any command becomes a "tarn: <message>" line on stderr
    // and status 1.
    int status = tarn::dispatch(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn: %s\n", e.what());
    return 1;
  }
}
