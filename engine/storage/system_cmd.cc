/*
 * Prints the System Data page of a storage scan, or its JSON form. cmdSystem runs a fresh live
 * scan and passes its System part either to the JSON printer or to printSystemPage. The page
 * shows, in order, the total, the scan notes, the startup disk's volumes, the measured items, the
 * local snapshots and any unmeasured remainder. Each of the last four sections prints nothing when
 * it has nothing to show.
 */
#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "core/term.h"
#include "storage/storage_term.h"

namespace tarn {

namespace {

constexpr int kDetailWidth = 70;
constexpr int kNoteWidth = 72;

// Each wrapped line is indented four spaces, so it sits under the row it explains.
void printDetails(std::string_view text, int width) {
  for (const std::string& line : wrap(visible(text), width)) std::printf("    %s\n", muted(line).c_str());
}

void printVolumes(const std::vector<Volume>& volumes) {
  if (volumes.empty()) return;
  std::printf("  %s\n", bold("The startup disk's volumes").c_str());
  for (const Volume& v : volumes) {
    std::string label = soft(visible(v.Name));
    if (!v.Role.empty() && v.Role != v.Name) label += muted("  " + visible(v.Role));
    std::printf("  %s\n", row(label, fmtGB(v.Bytes), kPageWidth).c_str());
    printDetails(v.Note, kDetailWidth);
  }
  std::printf("\n");
}

void printItems(const std::vector<Source>& items) {
  if (items.empty()) return;
  std::printf("  %s\n", row(bold("What Tarn Room measured"), muted("size"), kPageWidth).c_str());
  const std::string home = storageHome();
  for (const Source& s : items) {
    std::printf("  %s\n", row(soft(visible(s.Label)) + "  " + muted(kindTitle(s.Kind)), fmtGB(s.Bytes), kPageWidth).c_str());
    if (!s.Path.empty()) std::printf("    %s\n", muted(trunc(visible(tilde(s.Path, home)), kDetailWidth)).c_str());
    printDetails(s.Note, kDetailWidth);
  }
  std::printf("\n");
}

// The list is taken by value so that sorting it oldest first leaves the caller's list as it was.
// After the sort, front() is the oldest snapshot.
void printSnapshots(std::vector<Snapshot> snapshots) {
  if (snapshots.empty()) return;
  std::sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) { return a.At < b.At; });
  std::string text = "Time Machine keeps " +
                     plural(static_cast<int64_t>(snapshots.size()), "local snapshot", "local snapshots") +
                     " on this Mac";
  // A zero time means the snapshot's age is unknown, so the clause naming the oldest snapshot is
  // left out.
  if (!snapshots.front().At.isZero()) text += ", the oldest from " + ago(snapshots.front().At);
  text +=
      ". Files deleted since then keep their space until the snapshot expires, usually within a day. tarn "
      "free --only snapshots releases them now.";
  for (const std::string& line : wrap(text, kPageWidth)) std::printf("  %s\n", amber(line).c_str());
  std::printf("\n");
}

}  // namespace

void printSystemPage(const Storage& st) {
  const SystemData& sys = st.System;
  storageHeader("tarn system", st);
  std::printf("  %s %s\n\n", bold(fmtGB(sys.Total)).c_str(), "of System Data, as best Tarn Room can tell");
  storageNotes(st);
  printVolumes(sys.Volumes);
  printItems(sys.Items);
  printSnapshots(sys.Snapshots);
  // This is the part of the total the scan could not attribute to anything. When it is zero or
  // negative, the section is skipped.
  if (sys.Unexplained > 0) {
    std::printf("  %s\n", row(bold("Not measured"), fmtGB(sys.Unexplained), kPageWidth).c_str());
    for (const std::string& line : wrap(sys.Note, kNoteWidth)) std::printf("  %s\n", muted(line).c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}

void cmdSystem(const flagSet& flags) {
  const Storage st = liveStorageScan(loadConfig(), storageOptionsFromEnv());
  // With the json flag, only st.System is printed: no header, notes or styling.
  if (flags.has("json")) {
    printJSON(st.System);
    return;
  }
  printSystemPage(st);
}

}  // namespace tarn
