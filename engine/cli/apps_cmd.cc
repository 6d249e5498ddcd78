/*
 * Implements the `apps` command. cmdApps turns --unused into an age and runs one live storage
 * scan. selectApps then drops system apps (only counting them) and, when an age is set, running
 * and recently opened apps, and sorts the rest by app plus support bytes, largest first. The
 * result goes out either as JSON of both lists or as a page: a header, a row per app, the
 * system-app count, then leftovers capped at kPageLeftovers.
 */
#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/term.h"
#include "cli/storage_term.h"

namespace tarn {

namespace {

// Beyond this many leftovers the page prints an "and N more" line; the JSON output always carries
// all of them.
constexpr size_t kPageLeftovers = 20;

// What `apps --json` prints: both lists, [] when empty.
struct appsOutput {
  // Both members are references, so an appsOutput must not outlive its vectors. cmdApps builds it
  // inside the printJSON call for that reason.
  const std::vector<App>& apps;
  const std::vector<AppLeftover>& leftovers;
};

void writeJSON(jsonWriter& w, const appsOutput& v) {
  w.beginObject();
  w.field("apps", v.apps);
  w.field("leftovers", v.leftovers);
  w.endObject();
}

void printApp(std::FILE* out, const App& a) {
  // Cut to 36 before soft() styles it, so the cut never lands inside styling.
  std::string name = soft(trunc(visible(a.Name), 36));
  if (a.Running) {
    name += "  " + accent("running");
  } else if (a.Installer) {
    name += "  " + amber("installer");
  }
  std::string size = fmtGB(a.Bytes);
  // Support bytes come first in the size column, muted, e.g. "+ 2 GB  5 GB" for 5 GB of app with 2
  // GB of support files.
  if (a.Support > 0) size = muted("+ " + fmtGB(a.Support) + "  ") + size;
  std::fprintf(out, "  %s\n", row(name, size, kScreenWidth).c_str());
  std::string use = a.LastUsed.isZero() ? "no record of being opened" : "opened " + ago(a.LastUsed);
  if (a.AppStore) use += " · App Store";
  std::fprintf(out, "    %s\n", muted(use).c_str());
}

void printLeftovers(std::FILE* out, const std::vector<AppLeftover>& leftovers, const std::string& home) {
  if (leftovers.empty()) return;
  int64_t total = 0;
  // The total covers every leftover, including ones past the page limit.
  for (const AppLeftover& l : leftovers) total += l.Bytes;
  std::fprintf(out, "  %s\n", row(bold("Left behind by deleted apps"), fmtGB(total), kScreenWidth).c_str());
  for (size_t i = 0; i < leftovers.size() && i < kPageLeftovers; i++) {
    const AppLeftover& l = leftovers[i];
    std::fprintf(out, "  %s\n", row(soft(visible(l.Name)) + "  " + muted(visible(l.BundleID)), fmtGB(l.Bytes), kScreenWidth).c_str());
    for (const std::string& p : l.Paths) std::fprintf(out, "    %s\n", muted(trunc(visible(tilde(p, home)), kScreenWidth - 4)).c_str());
  }
  if (leftovers.size() > kPageLeftovers) {
    char more[80];
    // For example, 25 leftovers print "and 5 more".
    std::snprintf(more, sizeof more, "and %zu more (--json lists them all)", leftovers.size() - kPageLeftovers);
    std::fprintf(out, "  %s\n", muted(more).c_str());
  }
  std::fprintf(out, "\n");
}

}  // namespace

appSelection selectApps(const std::vector<App>& apps, duration age, const timestamp& now) {
  appSelection sel;
  for (const App& a : apps) {
    // System apps are never listed, whatever the age; they only feed the closing "come with macOS"
    // line.
    if (a.System) {
      sel.systemApps++;
      continue;
    }
    // With no --unused the age is zero and every other app is listed. Otherwise running apps and
    // apps opened within the age are skipped, while apps with no open record stay. With 180d, an
    // app opened 30 days ago is dropped and one opened 200 days ago is kept.
    if (age > duration::zero() && (a.Running || (!a.LastUsed.isZero() && now.since(a.LastUsed) < age))) continue;
    sel.listed.push_back(a);
  }
  // The sort is stable, so apps with equal totals keep their scan order.
  std::stable_sort(sel.listed.begin(), sel.listed.end(),
                   [](const App& a, const App& b) { return a.Bytes + a.Support > b.Bytes + b.Support; });
  return sel;
}

void printAppsPage(std::FILE* out, const Storage& st, const appSelection& sel, std::string_view ageText,
                   const std::string& home) {
  storageHeader(out, "tarn apps", st);
  storageNotes(out, st);
  // The raw --unused text goes into the title, e.g. "Apps not opened in 180d".
  const std::string title = ageText.empty() ? "Your apps" : "Apps not opened in " + visible(ageText);
  int64_t total = 0;
  for (const App& a : sel.listed) total += a.Bytes + a.Support;
  std::fprintf(out, "  %s\n", row(bold(title), muted("app + its files  ") + fmtGB(total), kScreenWidth).c_str());
  for (const App& a : sel.listed) printApp(out, a);
  if (sel.listed.empty()) std::fprintf(out, "  %s\n", muted("None.").c_str());
  if (sel.systemApps > 0) {
    std::fprintf(out, "  %s\n", muted("and " + plural(sel.systemApps, "app", "apps") + " that come with macOS").c_str());
  }
  std::fprintf(out, "\n");
  printLeftovers(out, st.Leftovers, home);
  std::fflush(out);
}

int cmdApps(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err) {
  duration age = duration::zero();
  if (flags.has("unused")) {
    errorOr<duration> parsed = parseAge(flags.get("unused"));
    // A bad --unused value returns before any scan is made.
    if (!parsed.ok()) return refuseOption(out, err, parsed.err().message());
    age = *parsed;
  }
  const Storage st = liveStorageScan(ctx.config.current(), storageOptionsFrom(ctx.env));
  const appSelection sel = selectApps(st.Apps, age, timestamp::now());
  if (flags.has("json")) {
    // The JSON carries the listed apps sorted; leftovers are never filtered by age.
    printJSON(out, appsOutput{sel.listed, st.Leftovers});
  } else {
    // Passing "" when --unused is absent picks the "Your apps" title.
    printAppsPage(out, st, sel, flags.has("unused") ? flags.get("unused") : "", storageHomeOf(ctx.env));
  }
  return 0;
}

}  // namespace tarn
