// What the Codex agent keeps in its folder: session transcripts, its
// databases, generated images, installed app releases and worktrees.

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/calendar.h"
#include "base/env.h"
#include "base/paths.h"
#include "base/term.h"
#include "base/utf8.h"
#include "runtime/folder_list.h"
#include "runtime/in_use.h"
#include "core/removal_action.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "runtime/tree_walk.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace tarn {

namespace {

constexpr std::string_view kAgent = "codex";
constexpr int kSessionsOldDays = 30;

// A database file name: `prefix`, then anything, then ".sqlite", then
// anything (the glob prefix*.sqlite*).
struct codexDatabase {
  std::string_view prefix;
  std::string_view label;
};
constexpr codexDatabase kDatabases[] = {
    {"thread_history_", "Thread history database"},
    {"logs_", "Log database"},
    {"state_", "State database"},
};

bool matchesDatabase(std::string_view name, const codexDatabase& db) {
  return name.starts_with(db.prefix) && name.substr(db.prefix.size()).find(".sqlite") != std::string_view::npos;
}

struct fileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const fileIdentity&) const = default;
};

// What the package's "current" link leads to, every link on the way
// followed. Compared by identity, not by path text, so a Codex folder
// reached through a symbolic link still recognises the release in use.
std::optional<fileIdentity> currentRelease(const std::string& package) {
  const std::string link = joinPath(package, "current");
  std::string resolved;
  if (hasNulByte(link) || platform::resolvePath(link, &resolved) != 0) return std::nullopt;
  platform::fileStat st;
  if (platform::statAt(platform::kCwd, resolved.c_str(), &st, /*followLink=*/true) != 0) return std::nullopt;
  return fileIdentity{st.dev, st.ino};
}

struct rel {
  std::string path;
  platform::fileTime mtime;
  fileIdentity id;
};

struct sessionTotals {
  int64_t bytes = 0;
  int64_t oldBytes = 0;
  int64_t files = 0;
};

// Each name counts (hard links are not recognised), as Codex writes one file
// per session.
sessionTotals measureSessions(const std::string& folder, const timestamp& cutoff) {
  sessionTotals t;
  treeVisitor visitor;
  visitor.visit = [&](const walkFolder&, const platform::dirEntry& e) {
    const int64_t bytes = allocOf(e.stat);
    t.bytes += bytes;
    t.files++;
    if (timestamp::fromUnix(e.stat.mtime.sec, e.stat.mtime.nsec) < cutoff) t.oldBytes += bytes;
  };
  walkTree(folder, visitor);
  return t;
}

struct builds {
  int64_t bytes = 0;
  int64_t count = 0;
  int64_t oldBytes = 0;
  std::vector<std::string> old;
};

// Every release of every package; old are those that are neither the
// current one, nor the newest other one, nor one a running program was
// started from. Only real folders count as packages and releases.
builds measureBuilds(const std::string& packages, const procs& running) {
  builds b;
  for (const platform::dirEntry& pkg : listFolder(packages, /*statFolders=*/false)) {
    if (pkg.kind != platform::fileKind::folder) continue;
    const std::string package = joinPath(packages, pkg.name);
    const std::optional<fileIdentity> current = currentRelease(package);
    const std::string releases = joinPath(package, "releases");
    std::vector<rel> rels;
    for (const platform::dirEntry& e : listFolder(releases, /*statFolders=*/true)) {
      if (e.kind != platform::fileKind::folder || !e.hasStat) continue;
      rels.push_back({joinPath(releases, e.name), e.stat.mtime, {e.stat.dev, e.stat.ino}});
    }
    std::sort(rels.begin(), rels.end(), [](const rel& a, const rel& b) { return b.mtime < a.mtime; });
    bool keptOther = false;
    for (const rel& r : rels) {
      const int64_t bytes = sizeOf(r.path).bytes;
      b.bytes += bytes;
      b.count++;
      if (current && r.id == *current) continue;
      if (!keptOther) {
        keptOther = true;
        continue;
      }
      if (runsFrom(running, r.path)) continue;
      b.old.push_back(r.path);
      b.oldBytes += bytes;
    }
  }
  return b;
}

}  // namespace

void scanner::codex() {
  const std::string dir = envOr("CODEX_HOME", joinPath(home, ".codex"));
  if (!exists(dir)) return;
  agentInfo(kAgent, "Sessions, app builds and history", "", procs.running({"codex"}));
  const std::string owner(kAgent);
  // Each kind of data is a source of the user's and a part of the agent.
  auto sourceAndPart = [&](Source src, std::string partLabel) {
    src.Owner = owner;
    const int64_t bytes = src.Bytes;
    source(std::move(src));
    part(kAgent, std::move(partLabel), bytes);
  };

  const std::string sessions = joinPath(dir, "sessions");
  const sessionTotals st = measureSessions(sessions, calendarDaysBefore(timestamp::now(), kSessionsOldDays));
  if (st.bytes > 0) {
    sourceAndPart({.ID = "codex-sessions",
                   .Label = "Codex sessions",
                   .Path = sessions,
                   .Bytes = st.bytes,
                   .Kind = std::string(kinds::yours),
                   .Note = "Codex never deletes these"},
                  std::to_string(st.files) + " session files");
  }
  if (st.oldBytes > 0) {
    item({.ID = "codex-sessions-old",
          .Title = "Codex sessions older than 30 days",
          .Why = "Your history. Codex keeps every session forever.",
          .Kind = std::string(kinds::yours),
          .Bytes = st.oldBytes,
          .Owner = owner});
  }

  const std::vector<platform::dirEntry> top = listFolder(dir, /*statFolders=*/false);
  for (const codexDatabase& db : kDatabases) {
    int64_t bytes = 0;
    for (const platform::dirEntry& e : top) {
      if (matchesDatabase(e.name, db)) bytes += sizeOf(joinPath(dir, e.name)).bytes;
    }
    if (bytes <= 0) continue;
    sourceAndPart({.ID = "codex-" + std::string(db.label),
                   .Label = "Codex " + lowerASCII(db.label),
                   .Path = dir,
                   .Bytes = bytes,
                   .Kind = std::string(kinds::yours)},
                  std::string(db.label));
  }

  const std::string images = joinPath(dir, "generated_images");
  const treeSize img = sizeOf(images);
  if (img.bytes > 0) {
    sourceAndPart({.ID = "codex-images",
                   .Label = "Codex generated images",
                   .Path = images,
                   .Bytes = img.bytes,
                   .Kind = std::string(kinds::yours)},
                  std::to_string(img.files) + " generated images");
  }

  const std::string packages = joinPath(dir, "packages");
  const builds b = measureBuilds(packages, procs);
  if (b.bytes > 0) {
    sourceAndPart({.ID = "codex-builds",
                   .Label = "Codex app builds",
                   .Path = packages,
                   .Bytes = b.bytes,
                   .Kind = std::string(kinds::redownload)},
                  std::to_string(b.count) + " installed app builds");
  }
  // Deleting happens only inside a folder named absolutely: a relative
  // CODEX_HOME names a different folder for tarn than for Codex, and the
  // guarded removal refuses relative roots, so the item could never free.
  if (!b.old.empty() && isAbsPath(packages)) {
    item({.ID = "codex-old-builds",
          .Title = std::to_string(b.old.size()) + " old Codex app builds",
          .Why = "Codex keeps every release it installs. Tarn keeps the current one and the one before it.",
          .Kind = std::string(kinds::redownload),
          .Bytes = b.oldBytes,
          .Auto = true,
          .Owner = owner,
          .Cmd = "delete old releases in " + tilde(packages, home),
          .action = removeEach(packages, b.old)});
  }

  part(kAgent, "Worktrees", sizeOf(joinPath(dir, "worktrees")).bytes);
}

}  // namespace tarn
