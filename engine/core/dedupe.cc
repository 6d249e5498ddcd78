#include "core/dedupe.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/paths.h"
#include "base/term.h"
#include "core/clone_replace.h"
#include "core/file_hash.h"
#include "core/ledger.h"
#include "core/scanner.h"
#include "core/size.h"
#include "core/tree_walk.h"

namespace tarn {

namespace {

using steadyClock = std::chrono::steady_clock;

// Where package managers and build tools put what every checkout repeats.
// Not the worktree step's dependency folders: build and dist belong here.
constexpr std::array<std::string_view, 8> kDedupeDirs = {
    "node_modules", ".venv", "venv", "target", ".next", ".turbo", "build", "dist",
};

constexpr std::string_view kShareWhy =
    "They become APFS clones of one copy: each file stays where it is and still opens and builds the same, but "
    "the space is stored once.";

// The state of one search: its budgets, its hashing, and whether it was
// cut short. Belongs to the thread that runs the search.
class searchRun {
 public:
  explicit searchRun(const dedupeLimits& limits)
      : limits_(limits), deadline_(steadyClock::now() + limits.budget) {}

  void repository(const std::string& repo, const std::vector<const Worktree*>& worktrees);
  dupSearch take() { return {std::move(groups_), cut_}; }
  bool cut() const { return cut_; }

  // Cuts the search short once the deadline has passed.
  bool expired() {
    if (!cut_ && steadyClock::now() >= deadline_) cut_ = true;
    return cut_;
  }

 private:
  // What one repository's walks share.
  struct repoWalk {
    std::unordered_set<std::string> rootPaths;  // cleaned
    std::unordered_set<std::string> collected;
    platform::fileTime cutoff;
    std::vector<dupFile> candidates;
  };

  void collectDupFiles(const std::string& root, bool isMutable, repoWalk& repo);
  void collectBelow(const std::string& folder, bool isMutable, repoWalk& repo);
  void findDupGroups(std::vector<dupFile>& candidates);
  void groupSize(std::vector<dupFile>& candidates, int64_t size, const std::vector<size_t>& files);

  const dedupeLimits& limits_;
  const steadyClock::time_point deadline_;
  bool cut_ = false;
  int64_t hashed_ = 0;
  fileHasher hasher_;
  std::vector<dupGroup> groups_;
};

void searchRun::repository(const std::string& repo, const std::vector<const Worktree*>& worktrees) {
  struct root {
    std::string path;
    bool isMutable;
  };
  std::vector<root> roots = {{repo, false}};
  bool anyMutable = false;
  for (const Worktree* wt : worktrees) {
    // Only a worktree an agent made, that no one holds and no one works in.
    const bool isMutable = wt->Owner != "git" && !wt->Locked && !wt->InUse;
    anyMutable = anyMutable || isMutable;
    roots.push_back({wt->Path, isMutable});
  }
  if (!anyMutable || hasNulByte(repo) || !platform::canClone(repo)) return;

  repoWalk walk;
  for (const root& r : roots) walk.rootPaths.insert(cleanPath(r.path));
  const timestamp cutoff = timestamp::now().add(-limits_.quiet);
  walk.cutoff = platform::fileTime{cutoff.unixSeconds(), cutoff.nanos()};
  for (const root& r : roots) {
    if (expired()) break;
    collectDupFiles(r.path, r.isMutable, walk);
  }
  findDupGroups(walk.candidates);
}

// The outer walk: finds the dependency and build folders at any depth,
// leaving out .git and the other roots (each is walked as its own root).
void searchRun::collectDupFiles(const std::string& root, bool isMutable, repoWalk& repo) {
  if (hasNulByte(root)) return;
  if (isDedupeDir(baseName(root))) {
    collectBelow(root, isMutable, repo);
    return;
  }
  treeVisitor outer;
  outer.enter = [&](const std::string& path, const platform::dirEntry& e) {
    if (cut_) return false;
    if (e.name == ".git" || repo.rootPaths.count(path) > 0) return false;
    if (isDedupeDir(e.name)) {
      collectBelow(path, isMutable, repo);
      return false;
    }
    return true;
  };
  walkTree(root, outer);
}

// The inner walk: everything below a dependency or build folder.
void searchRun::collectBelow(const std::string& folder, bool isMutable, repoWalk& repo) {
  treeVisitor inner;
  inner.enter = [&](const std::string&, const platform::dirEntry&) { return !expired(); };
  inner.visit = [&](const walkFolder& at, const platform::dirEntry& e) {
    if (expired()) return;
    const platform::fileStat& st = e.stat;
    if (st.kind != platform::fileKind::regular || st.size < kDedupeMinSize || st.nlink > 1) return;
    std::string path = joinPath(at.path, e.name);
    if (isMutable && !(st.mtime < repo.cutoff)) return;
    if (!repo.collected.insert(path).second) return;
    repo.candidates.push_back(statToDup(std::move(path), st, isMutable));
  };
  walkTree(folder, inner);
}

// The digest of the file the walk saw: a path that names another file by
// now counts as unreadable, so a digest always belongs to the recorded file.
fileDigest hashCandidate(const dupFile& f, int64_t limit, fileHasher& hasher) {
  fileDigest d;
  platform::uniqueFd fd;
  if (int err = openContent(AT_FDCWD, f.path.c_str(), &fd)) {
    d.err = error::fromErrno("open " + f.path, err);
    return d;
  }
  platform::fileStat st;
  if (int err = platform::statFd(fd.get(), &st)) {
    d.err = error::fromErrno("stat " + f.path, err);
    return d;
  }
  if (st.kind != platform::fileKind::regular || st.dev != f.dev || st.ino != f.ino) {
    d.err = error(f.path + " changed since the scan");
    return d;
  }
  return hasher.hashFd(fd.get(), limit, f.path);
}

// Splits `list` by the digests of its files' first `limit` bytes (all of
// them when 0), in the order the digests first appear; a file that cannot
// be hashed is dropped. Every byte read counts, also of failed hashes.
std::vector<std::vector<size_t>> splitByHash(std::vector<dupFile>& files, const std::vector<size_t>& list,
                                             int64_t limit, fileHasher& hasher, int64_t* hashed) {
  std::vector<std::vector<size_t>> lists;
  std::map<std::string, size_t> listOf;
  for (size_t i : list) {
    fileDigest d = hashCandidate(files[i], limit, hasher);
    *hashed += d.bytesRead;
    if (d.err) continue;
    auto [it, added] = listOf.emplace(d.sum, lists.size());
    if (added) lists.emplace_back();
    lists[it->second].push_back(i);
    files[i].sum = std::move(d.sum);
  }
  return lists;
}

// The groups among the files of one size, in the order their digests
// first appear.
void searchRun::groupSize(std::vector<dupFile>& candidates, int64_t size, const std::vector<size_t>& files) {
  // Hashing can only pay off when one of them could be replaced and would
  // give something back; copies that are clones already give nothing.
  bool worthIt = false;
  for (size_t i : files) {
    dupFile& f = candidates[i];
    if (auto priv = privateSize(f.path)) f.priv = *priv;
    worthIt = worthIt || (f.isMutable && f.priv > 0);
  }
  if (!worthIt) return;
  std::vector<std::vector<size_t>> same;
  for (auto& prefixList : splitByHash(candidates, files, kDedupePrefix, hasher_, &hashed_)) {
    if (prefixList.size() < 2) continue;
    if (size <= kDedupePrefix) {
      // The prefix covered the whole of files this small.
      same.push_back(std::move(prefixList));
      continue;
    }
    for (auto& list : splitByHash(candidates, prefixList, 0, hasher_, &hashed_)) {
      if (list.size() >= 2) same.push_back(std::move(list));
    }
  }
  for (const auto& list : same) {
    std::vector<dupFile> identical;
    identical.reserve(list.size());
    for (size_t f : list) identical.push_back(candidates[f]);
    dupGroup g;
    if (pickKeeper(std::move(identical), &g)) groups_.push_back(std::move(g));
  }
}

// The sizes shared by two or more files, from the largest down; the
// budgets are tested before each size.
void searchRun::findDupGroups(std::vector<dupFile>& candidates) {
  if (cut_) return;
  std::map<int64_t, std::vector<size_t>, std::greater<>> bySize;
  for (size_t i = 0; i < candidates.size(); i++) bySize[candidates[i].size].push_back(i);
  for (const auto& [size, files] : bySize) {
    if (files.size() < 2) continue;
    if (expired() || hashed_ > limits_.hashBudget) {
      cut_ = true;
      return;
    }
    try {
      groupSize(candidates, size, files);
    } catch (...) {
      // Out of memory: this size gives nothing more.
    }
  }
}

}  // namespace

bool isDedupeDir(std::string_view name) {
  return std::find(kDedupeDirs.begin(), kDedupeDirs.end(), name) != kDedupeDirs.end();
}

duration dedupeQuietPeriod(std::string_view text) {
  if (text.empty()) return kDedupeQuiet;
  auto d = parseDuration(text);
  if (!d.ok() || *d < duration::zero()) return kDedupeQuiet;
  return *d;
}

dupFile statToDup(std::string path, const platform::fileStat& st, bool isMutable) {
  dupFile d;
  d.path = std::move(path);
  d.isMutable = isMutable;
  d.size = st.size;
  d.priv = allocOf(st);
  d.dev = st.dev;
  d.ino = st.ino;
  d.uid = st.uid;
  d.gid = st.gid;
  d.flags = st.flags;
  d.mode = st.mode;
  d.atime = st.atime;
  d.mtime = st.mtime;
  d.ctime = st.ctime;
  return d;
}

bool pickKeeper(std::vector<dupFile> files, dupGroup* out) {
  if (files.size() < 2) return false;
  // The repository's own copy stays; else one that already shares its
  // blocks with clones, so the others join it instead of a new copy.
  std::stable_sort(files.begin(), files.end(), [](const dupFile& a, const dupFile& b) {
    if (a.isMutable != b.isMutable) return !a.isMutable;
    if (a.priv != b.priv) return a.priv < b.priv;
    return a.path < b.path;
  });
  dupGroup g;
  g.keeper = std::move(files.front());
  for (size_t i = 1; i < files.size(); i++) {
    dupFile& f = files[i];
    if (f.isMutable && f.priv > 0 && f.dev == g.keeper.dev && f.uid == g.keeper.uid && f.flags == g.keeper.flags) {
      g.dups.push_back(std::move(f));
    }
  }
  if (g.dups.empty()) return false;
  *out = std::move(g);
  return true;
}

dupSearch findIdenticalFiles(const std::vector<Worktree>& worktrees, const dedupeLimits& limits) {
  std::map<std::string, std::vector<const Worktree*>> byRepo;  // repositories in byte order
  for (const Worktree& wt : worktrees) byRepo[wt.Repo].push_back(&wt);
  searchRun run(limits);
  for (const auto& [repo, list] : byRepo) {
    if (run.expired()) break;
    run.repository(repo, list);
    if (run.cut()) break;
  }
  return run.take();
}

Item shareIdenticalItem(std::vector<dupGroup> groups, bool cutShort) {
  int64_t n = 0;
  int64_t bytes = 0;
  for (const dupGroup& g : groups) {
    n += static_cast<int64_t>(g.dups.size());
    for (const dupFile& d : g.dups) bytes += d.priv;
  }
  Item it;
  it.ID = "share-identical";
  it.Title = plural(n, "identical file across agent worktrees", "identical files across agent worktrees");
  it.Why = kShareWhy;
  if (cutShort) {
    // Names the wall-clock budget whichever budget ran out.
    char stop[128];
    std::snprintf(stop, sizeof stop, " Tarn stopped looking after %.0f seconds, so it frees at least this much.",
                  std::chrono::duration<double>(kDedupeBudget).count());
    it.Why += stop;
  }
  it.Kind = kinds::share;
  it.Bytes = bytes;
  it.Auto = true;
  it.Cmd = "replace each duplicate with an APFS clone (clonefile)";
  auto shared = std::make_shared<const std::vector<dupGroup>>(std::move(groups));
  it.action = [shared]() -> error {
    const dedupeOutcome o = applyDedupe(*shared);
    ledger({
        {"at", timestamp::now().formatSeconds()},
        {"bytes", o.bytes},
        {"id", std::string("share-identical-detail")},
        {"replaced", o.replaced},
        {"skipped", o.skipped},
    });
    return error();
  };
  return it;
}

void scanner::dedupe() {
  std::vector<Worktree> worktrees;
  withReport([&worktrees](Report& r) { worktrees = r.Worktrees; });
  dedupeLimits limits;
  limits.quiet = opts.dedupeQuiet;
  dupSearch found = findIdenticalFiles(worktrees, limits);
  if (found.groups.empty()) return;
  item(shareIdenticalItem(std::move(found.groups), found.cutShort));
}

}  // namespace tarn
