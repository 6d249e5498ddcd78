/*
 * Runs the `apps` command: it parses an optional --unused age, runs a live storage scan, picks
 * which apps to show, then prints either JSON or a terminal page. selectApps counts system apps
 * instead of listing them. With a positive age it also drops running apps and apps opened within
 * that age, and orders the rest by app plus support bytes. The JSON form carries the picked apps
 * and every leftover group. The page shows the picked apps, the system app count and at most
 * kPageLeftovers leftover groups.
 */
#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "core/term.h"
#include "storage/storage_term.h"

namespace tarn {

namespace {

// Leftover groups shown on the page. Any beyond this are only counted in a closing line, while
// --json lists them all.
constexpr size_t kPageLeftovers = 20;

// What `apps --json` prints: both lists, [] when empty.
struct appsOutput {
  // Both members are references, so an appsOutput must not outlive the selection and storage it
  // points at. cmdApps only builds it as a temporary for one printJSON call.
  const std::vector<App>& apps;
  const std::vector<AppLeftover>& leftovers;
};

void writeJSON(jsonWriter& w, const appsOutput& v) {
  w.beginObject();
  w.field("apps", v.apps);
  w.field("leftovers", v.leftovers);
  w.endObject();
}

void printApp(const App& a) {
  std::string name = soft(trunc(visible(a.Name), 36));
  if (a.Running) {
    name += "  " + accent("running");
  } else if (a.Installer) {
    name += "  " + amber("installer");
  }
  std::string size = fmtGB(a.Bytes);
  // Support bytes are prefixed, muted, before the bundle's own size, and only when above zero.
  if (a.Support > 0) size = muted("+ " + fmtGB(a.Support) + "  ") + size;
  std::printf("  %s\n", row(name, size, kPageWidth).c_str());
  // A zero LastUsed means neither Spotlight nor the executable's access time gave a launch date.
  std::string use = a.LastUsed.isZero() ? "no record of being opened" : "opened " + ago(a.LastUsed);
  if (a.AppStore) use += " · App Store";
  std::printf("    %s\n", muted(use).c_str());
}

void printLeftovers(const std::vector<AppLeftover>& leftovers) {
  if (leftovers.empty()) return;
  int64_t total = 0;
  for (const AppLeftover& l : leftovers) total += l.Bytes;
  std::printf("  %s\n", row(bold("Left behind by deleted apps"), fmtGB(total), kPageWidth).c_str());
  const std::string home = storageHome();
  // The heading total above sums every group, including those past kPageLeftovers that are not
  // printed. Each shown group prints all of its paths, written relative to home and cut to 70
  // columns.
  for (size_t i = 0; i < leftovers.size() && i < kPageLeftovers; i++) {
    const AppLeftover& l = leftovers[i];
    std::printf("  %s\n", row(soft(visible(l.Name)) + "  " + muted(visible(l.BundleID)), fmtGB(l.Bytes), kPageWidth).c_str());
    for (const std::string& p : l.Paths) std::printf("    %s\n", muted(trunc(visible(tilde(p, home)), 70)).c_str());
  }
  if (leftovers.size() > kPageLeftovers) {
    char more[80];
    // With 23 groups this prints "and 3 more". The 80-byte buffer fits the sentence for any size_t
    // count.
    std::snprintf(more, sizeof more, "and %zu more (--json lists them all)", leftovers.size() - kPageLeftovers);
    std::printf("  %s\n", muted(more).c_str());
  }
  std::printf("\n");
}

}  // namespace

appSelection selectApps(const std::vector<App>& apps, duration age, const timestamp& now) {
  appSelection sel;
  for (const App& a : apps) {
    if (a.System) {
      sel.systemApps++;
      continue;
    }
    // With age zero (no --unused) every non-system app is listed. With 30 days, an app opened 10
    // days ago is dropped and one opened 40 days ago stays. An app never recorded as opened also
    // stays, because its LastUsed is zero.
    if (age > duration::zero() && (a.Running || (!a.LastUsed.isZero() && now.since(a.LastUsed) < age))) continue;
    sel.listed.push_back(a);
  }
  // Stable, so apps with equal totals keep scanApps's order, which is by bundle bytes.
  std::stable_sort(sel.listed.begin(), sel.listed.end(),
                   [](const App& a, const App& b) { return a.Bytes + a.Support > b.Bytes + b.Support; });
  return sel;
}

void printAppsPage(const Storage& st, const appSelection& sel, std::string_view ageText) {
  storageHeader("tarn apps", st);
  storageNotes(st);
  // ageText is the --unused value as the user typed it, shown in the title.
  const std::string title = ageText.empty() ? "Your apps" : "Apps not opened in " + visible(ageText);
  int64_t total = 0;
  for (const App& a : sel.listed) total += a.Bytes + a.Support;
  std::printf("  %s\n", row(bold(title), muted("app + its files  ") + fmtGB(total), kPageWidth).c_str());
  for (const App& a : sel.listed) printApp(a);
  if (sel.listed.empty()) std::printf("  %s\n", muted("None.").c_str());
  if (sel.systemApps > 0) {
    std::printf("  %s\n", muted("and " + plural(sel.systemApps, "app", "apps") + " that come with macOS").c_str());
  }
  std::printf("\n");
  printLeftovers(st.Leftovers);
  std::fflush(stdout);
}

void cmdApps(const flagSet& flags) {
  duration age = duration::zero();
  if (flags.has("unused")) {
    errorOr<duration> parsed = parseAge(flags.get("unused"));
    if (!parsed.ok()) flagFail(parsed.err().message());
    age = *parsed;
  }
  const Storage st = liveStorageScan(loadConfig(), storageOptionsFromEnv());
  const appSelection sel = selectApps(st.Apps, age, timestamp::now());
  if (flags.has("json")) {
    printJSON(appsOutput{sel.listed, st.Leftovers});
    return;
  }
  // Without --unused the empty ageText makes the page title "Your apps".
  printAppsPage(st, sel, flags.has("unused") ? flags.get("unused") : "");
}

}  // namespace tarn
