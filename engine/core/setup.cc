// The setup switches and tips and their state.

#include "core/setup.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/env.h"
#include "base/flags.h"
#include "base/term.h"
#include "runtime/run.h"

namespace tarn {

namespace {

// One switch: display texts plus the environment variables that must all hold these exact values
// in env.sh for it to count as on.
struct setupSwitch {
  std::string_view id;
  std::string_view tool;
  std::string_view title;
  std::string_view why;
  std::string_view measured;
  std::map<std::string, std::string> env;
};

// Built once on first use and never changed. applySetup only accepts ids from this list.
const std::vector<setupSwitch>& setupSwitches() {
  static const std::vector<setupSwitch> kSwitches = {
      {"go-trimpath", "Go", "Build without folder paths in the cache key",
       "Go puts each worktree's folder path into its build cache keys, so every worktree compiles its own copy. "
       "-trimpath makes worktrees of the same code share one.",
       "19 MB to 0 per extra worktree on a small repo; far more on large single-package repos",
       {{"GOFLAGS", "-trimpath"}}},
      {"uv-clone", "uv", "Keep Python environments on clone mode",
       "Clone mode makes a .venv share its files with the uv cache. Copy mode writes every package again.",
       "182 MB vs 3 to 6 MB per worktree",
       {{"UV_LINK_MODE", "clone"}}},
  };
  return kSwitches;
}

// Tips carry no variables: setupItems appends them as given, and applySetup rejects their ids.
const std::vector<SetupItem>& setupTips() {
  static const std::vector<SetupItem> kTips = {
      {"cargo-shared", "Cargo", "One build folder per Rust repo",
       "Each worktree builds into its own target folder. Pointing a repo's worktrees at one folder shares the "
       "work; Cargo locks it, so builds take turns.",
       "244 MB per extra worktree; later builds took 5 s", "tip", false, "",
       "export CARGO_TARGET_DIR=\"$(git rev-parse --path-format=absolute --git-common-dir)/../target\""},
      {"pnpm", "pnpm", "pnpm instead of npm in agent worktrees",
       "pnpm links packages from one store. npm copies them into every worktree; Tarn Room's clone sharing "
       "recovers most of that without switching.",
       "2 MB vs 97 MB per extra worktree", "tip", false, "", "corepack enable && pnpm import && pnpm install"},
  };
  return kTips;
}

}  // namespace

std::vector<SetupItem> setupItems() {
  const std::map<std::string, std::string> held = readEnvFile();
  std::vector<SetupItem> items;
  for (const setupSwitch& sw : setupSwitches()) {
    SetupItem it;
    it.ID = sw.id;
    it.Tool = sw.tool;
    it.Title = sw.title;
    it.Why = sw.why;
    it.Measured = sw.measured;
    it.Kind = "switch";
    it.On = true;
    // Any variable that is missing from env.sh or holds a different value turns the switch off.
    // For example, a user's "-trimpath -mod=mod" is not "-trimpath".
    for (const auto& [name, value] : sw.env) {
      auto found = held.find(name);
      if (found == held.end() || found->second != value) it.On = false;
    }
    // Only when off is the process environment consulted for a note. Unset or "clone" gets the
    // default note; any other value, such as "copy", is named in the note.
    if (!it.On && sw.id == "uv-clone") {
      const std::string mode = envOr("UV_LINK_MODE", "");
      it.Note = mode.empty() || mode == "clone"
                    ? "Already uv's default on macOS. Turning this on keeps it that way."
                    : "Your shell sets UV_LINK_MODE=" + mode + ", which copies every package.";
    }
    // A substring match on the shell's GOFLAGS counts as on even when env.sh lacks it. So
    // "-mod=mod -trimpath" reports on, with a note.
    if (!it.On && sw.id == "go-trimpath" && envOr("GOFLAGS", "").find("-trimpath") != std::string::npos) {
      it.On = true;
      it.Note = "Already set in your shell's GOFLAGS.";
    }
    items.push_back(std::move(it));
  }
  // Tips always follow the switches, so the first entries are always the switches in table order.
  items.insert(items.end(), setupTips().begin(), setupTips().end());
  return items;
}

error applySetup(const std::string& id, bool on) {
  const setupSwitch* sw = nullptr;
  for (const setupSwitch& candidate : setupSwitches()) {
    // Linear scan of the switch table. An unknown id leaves sw null.
    if (candidate.id == id) sw = &candidate;
  }
  // Returns before env.sh is read or written, so an unknown id creates no files.
  if (sw == nullptr) return error("unknown setting " + quote(id));
  std::map<std::string, std::string> vars = readEnvFile();
  for (const auto& [name, value] : sw->env) {
    // Switching on overwrites whatever value the variable held. Switching off removes it only if
    // it holds exactly the switch's value.
    if (on) {
      vars[name] = value;
    } else if (auto held = vars.find(name); held != vars.end() && held->second == value) {
      vars.erase(held);  // a value of the user's own stays
    }
  }
  // env.sh is written before ~/.zshrc is touched. If the profile step fails, the new env.sh stays.
  if (error err = writeEnvFile(vars)) return err;
  // Runs on both on and off, so ~/.zshrc sources env.sh after any successful change.
  return ensureProfileLine();
}

}  // namespace tarn
