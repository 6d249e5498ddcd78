#include "services/trash.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include "base/paths.h"
#include "core/ledger.h"
#include "core/proc.h"
#include "core/run.h"
#include "platform/fs.h"
#include "services/file_checks.h"
#include "services/storage_paths.h"

namespace tarn {

namespace {

constexpr duration kTrashTimeout = std::chrono::seconds(120);

bool gone(const std::string& path) {
  platform::fileStat st;
  return platform::statAt(AT_FDCWD, path.c_str(), &st) == ENOENT;
}

// Whether some program runs from inside the bundle. A process table that
// could not be read counts as one where a program does: moving an app that
// runs can lose its work.
bool runsInside(const errorOr<procs>& table, std::string_view bundle) {
  return !table.ok() || table->exeInside(bundle);
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string appleString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string buildTrashScript(const std::vector<std::string>& paths) {
  std::vector<std::string> items;
  items.reserve(paths.size());
  for (const std::string& p : paths) items.push_back("POSIX file " + appleString(p) + " as alias");
  return "set theItems to {" + joined(items, ", ") + "}\ntell application \"Finder\" to delete theItems";
}

error runTrash(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"trash", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  return run(kTrashTimeout, "", "gio", args).err;
}

trashOutcome trashPaths(const std::vector<std::string>& paths, const Storage& held, const trashRunner& runner) {
  const pathSet allowed = trashAllowList(held);
  pathSet seen;
  std::optional<errorOr<procs>> running;  // listed once, at the first app bundle
  std::vector<std::string> toMove;
  for (const std::string& p : paths) {
    if (!seen.insert(p).second) continue;
    if (!allowed.contains(p)) return {{}, error(p + " wasn't in the last scan, so Tarn Room won't move it")};
    if (error err = checkPath(p)) return {{}, err};
    if (p.ends_with(".app")) {
      if (!running) running.emplace(listProcs());
      if (runsInside(*running, p)) return {{}, error(baseName(p) + " is running: quit it first")};
    }
    toMove.push_back(p);
  }
  if (toMove.empty()) return {};

  // The Trash moves what it can and fails the run when any path fails, so
  // the run's outcome alone cannot tell what moved: each path can.
  const error runErr = runner(toMove);
  trashOutcome out;
  std::vector<std::string> left;
  for (const std::string& p : toMove) (gone(p) ? out.moved : left).push_back(p);
  if (!out.moved.empty()) ledger({{"action", std::string("trash")}, {"paths", out.moved}});
  if (runErr && out.moved.empty()) {
    out.err = error("Finder didn't move them: " + runErr.message());
  } else if (!left.empty()) {
    out.err = error("Finder left " + std::to_string(left.size()) + " in place: " + joined(left, ", "));
  }
  return out;
}

}  // namespace tarn
