/*
 * Gathers a storage scan's large files and finishes them into the listed set. Candidates come from
 * the scan's walk and from the Spotlight queries in spotlight(); considerLarge stats each one,
 * applies the size threshold and exclusion rules, describes it and stores it under mu in large,
 * keyed by path, so a file met twice keeps one entry. finishLarge runs once adding is done: it
 * ranks the map, keeps the top kMaxLargeFiles, then reads private sizes and last-used dates for
 * those alone.
 */
#include "storage/large_files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "runtime/size.h"
#include "platform/fs.h"
#include "storage/large_kinds.h"
#include "storage/storage_scan.h"
#include "storage/strings.h"

namespace tarn {

namespace {

// Each mdfind run covers one root and each mdls run one batch of at most kMdlsBatch paths.
constexpr std::chrono::seconds kMdfindTimeout{15};
constexpr std::chrono::seconds kMdlsTimeout{20};
constexpr size_t kMdlsBatch = 100;

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<timestamp> parseSpotlightDate(std::string_view t) {
  // 2025-01-31 09:15:00 +0000
  if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':' || t[19] != ' ' || (t[20] != '+' && t[20] != '-')) {
    return std::nullopt;
  }
  if (!allDigits(t.substr(0, 4)) || !allDigits(t.substr(5, 2)) || !allDigits(t.substr(8, 2)) ||
      !allDigits(t.substr(11, 2)) || !allDigits(t.substr(14, 2)) || !allDigits(t.substr(17, 2)) ||
      !allDigits(t.substr(21, 4))) {
    return std::nullopt;
  }
  // Rebuilt in RFC 3339 form: "2025-01-31 09:15:00 -0130" becomes "2025-01-31T09:15:00-01:30";
  // ranges such as a month of 13 are left to timestamp::parse.
  std::string rfc(t.substr(0, 10));
  rfc += 'T';
  rfc += t.substr(11, 8);
  rfc += t[20];
  rfc += t.substr(21, 2);
  rfc += ':';
  rfc += t.substr(23, 2);
  return timestamp::parse(rfc);
}

std::map<std::string, timestamp> lastUsedDates(const std::vector<std::string>& paths, bool spotlight) {
  std::map<std::string, timestamp> dates;
  if (!spotlight) return dates;
  for (size_t start = 0; start < paths.size(); start += kMdlsBatch) {
    const size_t end = std::min(paths.size(), start + kMdlsBatch);
    // With -nullMarker -, a file without a date prints "-", which keeps its slot in the output and
    // fails parseSpotlightDate, so that file just gets no entry.
    std::vector<std::string> args = {"-raw", "-nullMarker", "-", "-name", "kMDItemLastUsedDate"};
    for (size_t i = start; i < end; i++) args.push_back(absolutePath(paths[i]));
    // Output that a failed run printed still counts.
    commandOutput r = run(kMdlsTimeout, "", "mdls", args);
    if (r.err && r.out.empty()) continue;
    std::vector<std::string_view> parts = splitAt(r.out, '\0');
    // Values are separated by NUL; a NUL after the last one leaves an empty
    // part that belongs to no file.
    if (parts.size() == end - start + 1 && trimSpace(parts.back()).empty()) parts.pop_back();
    // Three paths answered by "a\0b\0c\0" give four parts, trimmed to three above; two values for
    // three paths skip the batch.
    if (parts.size() != end - start) continue;
    for (size_t i = 0; i < parts.size(); i++) {
      if (auto t = parseSpotlightDate(trimSpace(parts[i]))) dates[paths[start + i]] = *t;
    }
  }
  return dates;
}

void storageScan::spotlight() {
  if (!useSpotlight) return;
  // With the default threshold the query reads "kMDItemFSSize > 104857600"; hits only propose
  // files, and considerLarge rechecks them by allocated size.
  const std::string query = "kMDItemFSSize > " + std::to_string(largeMin);
  std::vector<std::string> roots = {home};
  roots.insert(roots.end(), appRoots.begin(), appRoots.end());
  for (const std::string& root : roots) {
    commandOutput r = run(kMdfindTimeout, "", "mdfind", {"-0", "-onlyin", absolutePath(root), query});
    if (r.err) continue;
    for (std::string_view part : splitAt(r.out, '\0')) {
      part = trimSpace(part);
      if (!part.empty()) considerLarge(std::string(part));
    }
  }
}

void storageScan::considerLarge(const std::string& path, int folder, const std::string& name) {
  const char* at = name.empty() ? path.c_str() : name.c_str();
  platform::fileStat st;
  if (platform::statAt(folder, at, &st) != 0 || st.kind != platform::fileKind::regular) return;
  const int64_t allocated = allocOf(st);
  // The size test comes first, so the exclusion rules, whose bundle test touches the disk, run
  // only for large files.
  if (allocated < largeMin || excludedForLarge(path, home)) return;
  LargeFile f;
  f.Path = path;
  f.Name = baseName(path);
  f.Bytes = allocated;
  f.Private = allocated;
  // The private size is read at the end, by path, for the files listed;
  // a path too long for that is measured now, while its folder is open.
  if (path.size() >= PATH_MAX) {
    int64_t priv;
    if (platform::privateSizeAt(folder, at, &priv) == 0) f.Private = priv;
  }
  f.Modified = timestamp::fromUnix(st.mtime.sec, st.mtime.nsec);
  f.Kind = kindOf(path, allocated);
  f.Where = whereOf(path, home, appRoots, repoRoots);
  f.Cloud = f.Where == "iCloud Drive";
  std::lock_guard<std::mutex> lock(mu);
  large[path] = std::move(f);
}

std::vector<LargeFile> storageScan::finishLarge() {
  std::vector<LargeFile> list;
  {
    std::lock_guard<std::mutex> lock(mu);
    list.reserve(large.size());
    for (const auto& [path, f] : large) list.push_back(f);
  }
  // Ties go by path so that the list reads the same from run to run.
  std::sort(list.begin(), list.end(), [](const LargeFile& a, const LargeFile& b) {
    return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Path < b.Path;
  });
  // Capping before measuring bounds the privateSize reads and mdls runs below to 500 files.
  if (list.size() > kMaxLargeFiles) list.resize(kMaxLargeFiles);
  std::vector<std::string> paths;
  paths.reserve(list.size());
  for (LargeFile& f : list) {
    if (auto priv = privateSize(f.Path)) f.Private = *priv;
    paths.push_back(f.Path);
  }
  std::map<std::string, timestamp> dates = lastUsedDates(paths, useSpotlight);
  for (LargeFile& f : list) {
    auto it = dates.find(f.Path);
    if (it != dates.end()) f.LastUsed = it->second;
  }
  return list;
}

}  // namespace tarn
