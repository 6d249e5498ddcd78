/*
 * Implements the `large` command. It checks --min and --kind before scanning, lowers the scan's
 * threshold when --min asks for smaller files, and keeps the scanned large files at or above the
 * minimum and of the chosen kind. It prints them as a JSON list or as a page of up to kPageFiles,
 * each with its size, details and folder.
 */
#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/paths.h"
#include "base/term.h"
#include "cli/storage_term.h"
#include "storage/large_kinds.h"
#include "storage/strings.h"

namespace tarn {

namespace {

constexpr size_t kPageFiles = 40;

std::string sizeText(const LargeFile& f) {
  // The shared part is shown muted before the private size. Bytes 5 GB with Private 2 GB prints
  // "shares 3 GB  2 GB".
  if (f.Bytes > f.Private) return muted("shares " + fmtGB(f.Bytes - f.Private) + "  ") + fmtGB(f.Private);
  return fmtGB(f.Bytes);
}

std::string detailText(const LargeFile& f) {
  std::string text = f.Kind + " · " + f.Where;
  const timestamp touched = lastTouched(f);
  if (!touched.isZero()) {
    text += " · ";
    // The word is "opened" only when LastUsed is set; otherwise the same time reads as "changed".
    text += f.LastUsed.isZero() ? "changed " : "opened ";
    text += ago(touched);
  }
  if (f.Cloud) text += " · in iCloud, removing it removes it everywhere";
  return text;
}

void printLargePage(std::FILE* out, const Storage& st, const std::vector<LargeFile>& matched,
                    const std::string& home) {
  storageHeader(out, "tarn large", st);
  if (matched.empty()) {
    std::fprintf(out, "  %s\n\n", muted("No files that size.").c_str());
    return;
  }
  int64_t total = 0;
  // The header total adds Private bytes, so shared bytes are not counted.
  for (const LargeFile& f : matched) total += f.Private;
  std::fprintf(out, "  %s in %s\n\n", bold(fmtGB(total)).c_str(), plural(static_cast<int64_t>(matched.size()), "file", "files").c_str());
  for (size_t i = 0; i < matched.size() && i < kPageFiles; i++) {
    const LargeFile& f = matched[i];
    std::fprintf(out, "  %s\n", row(soft(trunc(visible(f.Name), 44)), sizeText(f), kScreenWidth).c_str());
    std::fprintf(out, "    %s\n", muted(trunc(visible(detailText(f)), kScreenWidth - 4)).c_str());
    std::fprintf(out, "    %s\n", muted(trunc(visible(tilde(dirName(f.Path), home)), kScreenWidth - 4)).c_str());
  }
  if (matched.size() > kPageFiles) {
    char more[80];
    std::snprintf(more, sizeof more, "and %zu more (--json lists them all)", matched.size() - kPageFiles);
    std::fprintf(out, "  %s\n", muted(more).c_str());
  }
  std::fprintf(out, "\n  %s%s%s\n\n", muted("Move files to the Trash from ").c_str(), accent("tarn ui").c_str(),
              muted(" or Finder; Put Back works until you empty it.").c_str());
}

}  // namespace

int cmdLarge(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err) {
  // With no --min the minimum is 0, so every file the scan collected at its own threshold matches.
  int64_t minimum = 0;
  int64_t scanMin = kDefaultLargeMin;
  if (flags.has("min")) {
    errorOr<int64_t> size = parseSize(flags.get("min"));
    if (!size.ok()) return refuseOption(out, err, size.err().message());
    minimum = *size;
    // A lower minimum than the scan's own must reach the scan, or the
    // smaller files would never be collected; TARN_LARGE_MIN still wins.
    scanMin = std::min(scanMin, minimum);
  }
  // Lowercased, so "VIDEO" matches. A --kind with no value gives "", which the list check refuses.
  const std::string kind = lowerASCII(flags.get("kind"));
  if (flags.has("kind") && std::find(largeKinds.begin(), largeKinds.end(), kind) == largeKinds.end()) {
    std::string list;
    // Builds the error's list in largeKinds order, joined by ", ".
    for (const std::string& k : largeKinds) list += (list.empty() ? "" : ", ") + k;
    return refuseOption(out, err, "--kind is one of " + list);
  }

  const Storage st = liveStorageScan(ctx.config.current(), storageOptionsFrom(ctx.env, scanMin));

  std::vector<LargeFile> matched;
  for (const LargeFile& f : st.LargeFiles) {
    // The minimum is compared with Bytes, not Private.
    if (f.Bytes >= minimum && (kind.empty() || f.Kind == kind)) matched.push_back(f);
  }
  if (flags.has("json")) {
    printJSON(out, matched);  // always a list, [] when nothing matched
  } else {
    printLargePage(out, st, matched, storageHomeOf(ctx.env));
  }
  return 0;
}

}  // namespace tarn
