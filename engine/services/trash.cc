#include "services/trash.h"

#include <cerrno>
#include <optional>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/ledger.h"
#include "runtime/proc.h"
#include "services/file_checks.h"
#include "services/storage_paths.h"

namespace tarn {

namespace {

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

// What a failed look-up or move of `path` says, in the words of checkPath
// where it is one of its cases.
error stepError(const std::string& path, const platform::trashStep& step) {
  // The Trash is at fault, not the way to the entry.
  if (!step.trashFault.empty()) return error(step.trashFault);
  switch (step.err) {
    case ELOOP:
      return error(path + " is reached through a symlink");
    case ESTALE:
      return error(step.failed);
    case ENOENT:
      if (step.failed.starts_with("no Trash")) break;
      // A saved result keeps a name that is not valid UTF-8 with U+FFFD in
      // place of its bad bytes; only a fresh scan knows the real name.
      if (path.find(kRuneErrorUTF8) != std::string::npos) {
        return error(path + " can't be found: a saved scan shows names that aren't valid UTF-8 with U+FFFD "
                            "in place of their bad bytes, so scan again to move it");
      }
      return error(path + " is gone");
    default:
      break;
  }
  return error::fromErrno(step.failed, step.err);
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

error runTrash(const trashItem& item) {
  const platform::trashStep step = platform::moveToTrash(item.root, item.path, &item.id);
  return step.err == 0 ? error() : stepError(item.path, step);
}

trashOutcome trashPaths(const std::vector<std::string>& paths, const Storage& held, const trashRunner& runner) {
  const pathSet allowed = trashAllowList(held);
  pathSet seen;
  std::optional<errorOr<procs>> running;  // listed once, at the first app bundle
  std::vector<trashItem> toMove;
  for (const std::string& asked : paths) {
    bool ambiguous = false;
    const std::optional<std::string> meant = listedPath(allowed, asked, &ambiguous);
    if (ambiguous) {
      return {{}, error(asked + " stands for more than one listed name that isn't valid UTF-8, so Tarn Room "
                                "can't tell which to move")};
    }
    if (!meant) return {{}, error(asked + " wasn't in the last scan, so Tarn Room won't move it")};
    const std::string& p = *meant;
    if (!seen.insert(p).second) continue;
    if (error err = checkPath(p)) {
      if (err.message() == p + " is gone") return {{}, stepError(p, {ENOENT, "lstat " + p, {}})};
      return {{}, err};
    }
    if (p.ends_with(".app")) {
      if (!running) running.emplace(listProcs());
      if (runsInside(*running, p)) return {{}, error(baseName(p) + " is running: quit it first")};
    }
    // The check above went by path; what moves is what this look, by
    // descriptor, finds now, and the move refuses anything else.
    trashItem item{rootOf(p), p, {}};
    const platform::trashStep step = platform::entryAt(item.root, p, &item.id);
    if (step.err != 0) return {{}, stepError(p, step)};
    toMove.push_back(std::move(item));
  }
  if (toMove.empty()) return {};

  trashOutcome out;
  std::vector<std::string> left;
  error firstErr;
  for (const trashItem& item : toMove) {
    if (error err = runner(item)) {
      left.push_back(item.path);
      if (!firstErr) firstErr = err;
    } else {
      out.moved.push_back(item.path);
    }
  }
  if (!out.moved.empty()) ledger({{"action", std::string("trash")}, {"paths", out.moved}});
  if (out.moved.empty()) {
    out.err = error("Finder didn't move them: " + firstErr.message());
  } else if (!left.empty()) {
    out.err = error("Finder left " + std::to_string(left.size()) + " in place: " + joined(left, ", "));
  }
  return out;
}

}  // namespace tarn
