#include "core/gocache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "base/paths.h"
#include "base/term.h"
#include "base/utf8.h"
#include "core/removal_action.h"
#include "runtime/remove.h"
#include "runtime/run.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "platform/fs.h"

namespace tarn {

namespace {

using platform::fileKind;

// Where the go tool keeps one of its folders (`go env NAME`). A tool that is
// missing or fails, or an answer that is not an absolute path, gives "": a
// relative answer would be taken from whatever folder tarn runs in, and the
// folder becomes the root of what the cap item deletes.
std::string goEnv(const char* name) {
  commandOutput res = run(std::chrono::seconds(5), "", "go", {"env", name});
  if (res.err) return "";
  const std::string_view text = trimSpace(res.out);
  if (!isAbsPath(text) || hasNulByte(text)) return "";
  return std::string(text);
}

// Build cache entries live in sub-folders named by two lower-case hex digits.
bool cacheDirName(const std::string& name) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

struct cacheListing {
  std::vector<cacheFile> files;
  int64_t total = 0;
};

// The regular files one level below the two-hex-digit sub-folders of
// `dir`; nothing else is a cache entry. nullopt when `dir` cannot be listed.
std::optional<cacheListing> listCache(const std::string& dir) {
  platform::uniqueFd root;
  if (platform::openFolder(platform::kCwd, dir.c_str(), &root, /*followLink=*/true) != 0) return std::nullopt;
  platform::dirReader reader;
  std::vector<platform::dirEntry> subs;
  if (reader.read(root.get(), platform::statPolicy::kindsOnly, &subs) != 0) return std::nullopt;
  std::sort(subs.begin(), subs.end(),
            [](const platform::dirEntry& a, const platform::dirEntry& b) { return a.name < b.name; });

  cacheListing out;
  std::vector<platform::dirEntry> entries;
  for (const platform::dirEntry& sub : subs) {
    if (sub.kind != fileKind::folder || !cacheDirName(sub.name)) continue;
    platform::uniqueFd folder;
    if (platform::openFolder(root.get(), sub.name.c_str(), &folder) != 0) continue;
    entries.clear();
    // A listing that fails part-way still gives the entries read before.
    (void)reader.read(folder.get(), platform::statPolicy::files, &entries);
    for (const platform::dirEntry& e : entries) {
      if (!e.hasStat || e.stat.kind != fileKind::regular) continue;
      const int64_t bytes = allocOf(e.stat);
      out.files.push_back({joinPath({dir, sub.name, e.name}), bytes, e.stat.mtime});
      out.total += bytes;
    }
  }
  return out;
}

platform::fileTime hourAgo() {
  const timestamp now = timestamp::now();
  return {now.unixSeconds() - 3600, now.nanos()};
}

}  // namespace

std::vector<cacheFile> chooseOldest(std::vector<cacheFile> files, int64_t total, int64_t cap,
                                    platform::fileTime cutoff) {
  std::sort(files.begin(), files.end(), [](const cacheFile& a, const cacheFile& b) { return a.mtime < b.mtime; });
  std::vector<cacheFile> chosen;
  int64_t chosenBytes = 0;
  for (cacheFile& f : files) {
    if (total - chosenBytes <= cap) break;
    if (cutoff < f.mtime) break;  // this one and every newer one are in use
    chosenBytes += f.bytes;
    chosen.push_back(std::move(f));
  }
  return chosen;
}

error deleteUnused(const std::string& root, const std::vector<cacheFile>& chosen) {
  stayedTally tally(chosen.size(), "file", "files");
  for (const cacheFile& f : chosen) {
    platform::fileStat st;
    const int err =
        hasNulByte(f.path) ? EINVAL : platform::statAt(platform::kCwd, f.path.c_str(), &st, /*followLink=*/true);
    if (err != 0) {
      if (err != ENOENT) tally.stayed(error::fromErrno("stat " + f.path, err));
      continue;
    }
    const platform::fileTime now = st.mtime;
    if (f.mtime < now) {
      tally.stayed(error(f.path + ": used since the scan"));
      continue;
    }
    if (error err = removeInside(root, f.path)) tally.stayed(err);
  }
  return tally.result();
}

void scanner::goBuildCache() {
  std::string dir = goEnv("GOCACHE");
  // No answer, or "off" (not a path), means Go's default folder.
  if (dir.empty()) dir = joinPath({home, "Library", "Caches", "go-build"});
  if (!isAbsPath(dir)) return;  // no home folder to find the default in
  std::optional<cacheListing> cache = listCache(dir);
  if (!cache) return;
  source({"go-build", "Go build cache", "", dir, cache->total, 0, std::string(kinds::rebuild),
          "Go deletes entries only after 5 unused days and has no size limit"});

  // The same GB-to-bytes rule as the floor: truncated, saturating.
  const int64_t cap = floorBytes(cfg.GoCacheCapGB);
  if (cache->total <= cap) return;
  auto chosen = std::make_shared<const std::vector<cacheFile>>(
      chooseOldest(std::move(cache->files), cache->total, cap, hourAgo()));
  int64_t bytes = 0;
  for (const cacheFile& f : *chosen) bytes += f.bytes;

  Item it;
  it.ID = "go-build-cap";
  it.Title = "Go build cache down to " + fmtGBTrim(cap);
  it.Why = "Oldest entries first, the same order Go uses. The next big build takes a little longer.";
  it.Kind = std::string(kinds::rebuild);
  it.Bytes = bytes;
  it.Auto = true;
  it.Cmd = "delete the " + std::to_string(chosen->size()) + " oldest entries in " + tilde(dir, home);
  it.action = [dir, chosen]() { return deleteUnused(dir, *chosen); };
  item(std::move(it));
}

void scanner::goModCache() {
  const std::string dir = goEnv("GOMODCACHE");
  if (dir.empty()) return;
  source({"go-mod", "Go modules", "", dir, sizeOf(dir).bytes, 0, std::string(kinds::redownload),
          "Private modules need credentials to download again"});
}

}  // namespace tarn
