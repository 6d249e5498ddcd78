/*
 * Prints the `tarn system` page from one live storage scan, or with --json the SystemData record
 * alone. printSystemPage writes the header, the total and the access note, then four sections:
 * volumes, measured items, Time Machine snapshots and the unmeasured remainder. Each section is
 * skipped when it has nothing to show. Detail lines are wrapped narrower than rows so that their
 * extra indent stays inside the screen width.
 */
#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/term.h"
#include "cli/storage_term.h"

namespace tarn {

namespace {

// Details are indented four columns and notes two, so each is wrapped that much narrower than the
// screen.
constexpr int kDetailWidth = kScreenWidth - 4;
constexpr int kNoteWidth = kScreenWidth - 2;

void printDetails(std::FILE* out, std::string_view text, int width) {
  for (const std::string& line : wrap(visible(text), width)) std::fprintf(out, "    %s\n", muted(line).c_str());
}

void printVolumes(std::FILE* out, const std::vector<Volume>& volumes) {
  if (volumes.empty()) return;
  std::fprintf(out, "  %s\n", bold("The startup disk's volumes").c_str());
  for (const Volume& v : volumes) {
    std::string label = soft(visible(v.Name));
    // The role is added only when it is set and differs from the name, so a volume is never
    // labelled twice with the same word.
    if (!v.Role.empty() && v.Role != v.Name) label += muted("  " + visible(v.Role));
    std::fprintf(out, "  %s\n", row(label, fmtGB(v.Bytes), kScreenWidth).c_str());
    printDetails(out, v.Note, kDetailWidth);
  }
  std::fprintf(out, "\n");
}

void printItems(std::FILE* out, const std::vector<Source>& items, const std::string& home) {
  if (items.empty()) return;
  std::fprintf(out, "  %s\n", row(bold("What Tarn Room measured"), muted("size"), kScreenWidth).c_str());
  for (const Source& s : items) {
    std::fprintf(out, "  %s\n", row(soft(visible(s.Label)) + "  " + muted(kindTitle(s.Kind)), fmtGB(s.Bytes), kScreenWidth).c_str());
    // Paths under the storage home are shown with "~" and cut to the detail width.
    if (!s.Path.empty()) std::fprintf(out, "    %s\n", muted(trunc(visible(tilde(s.Path, home)), kDetailWidth)).c_str());
    printDetails(out, s.Note, kDetailWidth);
  }
  std::fprintf(out, "\n");
}

// Takes the list by value, so sorting oldest first leaves the caller's Storage untouched and
// front() is the oldest snapshot.
void printSnapshots(std::FILE* out, std::vector<Snapshot> snapshots) {
  if (snapshots.empty()) return;
  std::sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) { return a.At < b.At; });
  std::string text = "Time Machine keeps " +
                     plural(static_cast<int64_t>(snapshots.size()), "local snapshot", "local snapshots") +
                     " on this Mac";
  // The age of the oldest snapshot is left out when its time is the zero time.
  if (!snapshots.front().At.isZero()) text += ", the oldest from " + ago(snapshots.front().At);
  text +=
      ". Files deleted since then keep their space until the snapshot expires, usually within a day. tarn "
      "free --only snapshots releases them now.";
  for (const std::string& line : wrap(text, kScreenWidth)) std::fprintf(out, "  %s\n", amber(line).c_str());
  std::fprintf(out, "\n");
}

}  // namespace

void printSystemPage(std::FILE* out, const Storage& st, const std::string& home) {
  const SystemData& sys = st.System;
  storageHeader(out, "tarn system", st);
  std::fprintf(out, "  %s %s\n\n", bold(fmtGB(sys.Total)).c_str(), "of System Data, as best Tarn Room can tell");
  storageNotes(out, st);
  printVolumes(out, sys.Volumes);
  printItems(out, sys.Items, home);
  printSnapshots(out, sys.Snapshots);
  // The unmeasured remainder and its note appear only when that remainder is above zero.
  if (sys.Unexplained > 0) {
    std::fprintf(out, "  %s\n", row(bold("Not measured"), fmtGB(sys.Unexplained), kScreenWidth).c_str());
    for (const std::string& line : wrap(sys.Note, kNoteWidth)) std::fprintf(out, "  %s\n", muted(line).c_str());
    std::fprintf(out, "\n");
  }
  std::fflush(out);
}

// The scan runs before --json is checked, and the command always returns 0; `err` is not used.
int cmdSystem(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE*) {
  const Storage st = liveStorageScan(ctx.config.current(), storageOptionsFrom(ctx.env));
  if (flags.has("json")) {
    printJSON(out, st.System);
  } else {
    printSystemPage(out, st, storageHomeOf(ctx.env));
  }
  return 0;
}

}  // namespace tarn
