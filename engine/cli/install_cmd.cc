/*
 * Implements `tarn install` and `tarn uninstall`. cmdInstall installs the watcher with the
 * environment's PATH and reports whether the service started, or the retry command if it did not.
 * It then prints the agent setup: the hooks JSON indented, a table of what each event does, and
 * the MCP lines. cmdUninstall treats a definition that is already gone as removed. Only an
 * unwritable definition makes either command return 1.
 */
#include "cli/install_cmd.h"

#include <cerrno>
#include <string>

#include "base/term.h"
#include "base/utf8.h"
#include "runtime/config.h"
#include "services/agent_setup.h"
#include "services/install.h"

namespace tarn {

namespace {

// Writes exactly size bytes, so an embedded NUL does not end the line early, then adds the
// newline.
void print(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

// out is flushed first, so its earlier lines come before the error when both streams share a
// terminal.
int fail(std::FILE* out, std::FILE* err, const std::string& message) {
  std::fflush(out);
  std::fprintf(err, "tarn: %s\n", message.c_str());
  return 1;
}

// The hooks, what each does, and the MCP lines.
void printAgentSetup(std::FILE* out, std::string_view exe) {
  // Only the "Other agents" line uses the quoted form; hooksJSON and mcpLine receive exe as it is.
  const std::string q = shellQuote(exe);
  print(out, "  " + bold("Claude Code hooks"));
  print(out, "  " + muted("Tarn doesn't edit your settings. Paste this into ~/.claude/settings.json,"));
  print(out, "  " + muted("merging it with any \"hooks\" you already have:"));
  print(out, "");
  const std::string block = hooksJSON(exe);
  size_t at = 0;
  // Prints each line of the block with four spaces in front. The `<=` lets the piece after a final
  // newline print as an indented blank line: "a\nb" gives two lines, and "a\n" gives "    a" then
  // "    ".
  while (at <= block.size()) {
    const size_t end = block.find('\n', at);
    print(out, "    " + block.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  print(out, "");
  const struct {
    const char* event;
    const char* note;
  } rows[] = {
      {"SessionStart", "tells the agent how much room is left, only when space is tight"},
      {"PreToolUse", "asks you before an agent starts a subagent while you're over your floor"},
      {"SessionEnd", "notes what the session left and runs one cleanup round in the background"},
  };
  // Width 12 fits "SessionStart", the longest event name here.
  for (const auto& r : rows) print(out, "    " + accent(padRight(r.event, 12)) + "  " + muted(r.note));
  print(out, "");
  print(out, "  " + bold("MCP server"));
  print(out, "  " + muted("Lets agents check for room and reserve it before big builds. For Claude Code:"));
  print(out, "");
  print(out, "    " + mcpLine(exe));
  print(out, "");
  print(out, "  " + muted("Other agents: add a stdio MCP server that runs `" + q + " mcp`."));
  print(out, "");
}

}  // namespace

int cmdInstall(const runContext& ctx, std::FILE* out, std::FILE* err) {
  const errorOr<watcherInstall> installed = installWatcher(ctx.env.path);
  // If the definition cannot be written, nothing goes to out except what was already flushed.
  if (!installed.ok()) return fail(out, err, installed.err().message());

  const platform::serviceStart& started = installed->started;
  const std::string& home = ctx.folders.home;
  print(out, "");
  // A service that failed to start still leads to the setup text and status 0.
  if (started.ok) {
    print(out, "  " + accent("✓") + " Tarn now keeps your " + fmtGBTrim(floorBytes(ctx.config.current().FloorGB)) +
          " floor in the background.");
    print(out, "  " + muted("It checks free space every 5 minutes and logs to " + tilde(installed->log, home) +
                       ". tarn uninstall stops it."));
  } else {
    print(out, "  " + amber("!") + " could not start the watcher: " + std::string(trimSpace(started.output)));
    print(out, "  " + muted("The LaunchAgent is written to " + tilde(installed->file, home) +
                       ". Try: " + started.retry));
  }
  print(out, "");
  printAgentSetup(out, installed->exe);
  return 0;
}

int cmdUninstall(std::FILE* out) {
  const watcherRemoval removal = uninstallWatcher();
  print(out, "");
  // removed holds an errno value, with 0 meaning success; ENOENT means there was nothing left to
  // remove.
  if (removal.removed != 0 && removal.removed != ENOENT) {
    print(out, "  " + amber("!") + " could not remove " + tilde(removal.file, homeDir()) + ": " +
          error::fromErrno("remove " + removal.file, removal.removed).message());
    print(out, "");
    // The failure is only shown on out; the status stays 0.
    return 0;
  }
  print(out, "  " + accent("✓") + " The background watcher is stopped and removed.");
  print(out, "  " + muted("If you added Tarn's hooks to ~/.claude/settings.json, remove them there too,"));
  print(out, "  " + muted("and run `claude mcp remove tarn` if you added the MCP server."));
  print(out, "");
  return 0;
}

}  // namespace tarn
