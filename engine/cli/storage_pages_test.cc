/*
 * Tests the storage pages (disk, system and apps) and the app selection rules. The Pages fixture
 * builds on ScanFixture with colour off, a 1.2s timing and Full Disk Access granted. Each test
 * then fills a Storage by hand, prints a page to stdout and compares what was written. captured
 * points the stdout descriptor at a temp file for the length of one call and then reads the file
 * back. row74, bar and kNote rebuild the expected pieces of a page.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "base/term.h"
#include "cli/storage_term.h"
#include "platform/file_io.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// What `print` writes to standard output.
std::string captured(const std::function<void()>& print) {
  testing::TempDir dir;
  const std::string path = dir / "out";
  {
    platform::uniqueFd fd;
    EXPECT_EQ(testing::openForWriting(path, 0600, /*truncate=*/true, &fd), 0);
    const testing::RedirectFd redirected(platform::kStandardOutput, fd.get());
    print();
  }
  return testing::readFile(path);
}

timestamp daysAgo(double days) {
  // Days become seconds as a double before the cast to duration, so fractional ages such as 0.5 or
  // 10.01 days work.
  return timestamp::now().add(-std::chrono::duration_cast<duration>(std::chrono::duration<double>(days * 86400)));
}

// Matches the pages' own rows: a two-space indent, then left and right text spread across 74
// cells.
std::string row74(const std::string& left, const std::string& right) { return "  " + row(left, right, 74) + "\n"; }

// A category bar with colour off: `heavy` filled cells of 34.
std::string bar(int heavy) {
  std::string out;
  for (int i = 0; i < 34; i++) out += i < heavy ? "━" : "─";
  return out;
}

// The same note storageNotes prints, already wrapped at the screen width. It is expected only when
// FullDiskAccess is false.
const char* const kNote =
    "  Without Full Disk Access, Mail, Messages, Safari and app containers are\n"
    "  counted as System Data, not measured. Grant it in System Settings >\n"
    "  Privacy & Security > Full Disk Access.\n\n";

class Pages : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    setColorOn(false);
    st.Took = "1.2s";
    st.FullDiskAccess = true;
  }
  // Colour is switched off again here, so a test that turns it on cannot leak colour into later
  // tests.
  void TearDown() override {
    setColorOn(false);
    ScanFixture::TearDown();
  }
  Storage st;
};

// The path is built from the name, and support bytes default to none.
App app(const std::string& name, int64_t bytes, int64_t support = 0) {
  App a;
  a.Name = name;
  a.Path = "/Applications/" + name + ".app";
  a.Bytes = bytes;
  a.Support = support;
  return a;
}

TEST_F(Pages, DiskPage) {
  // 412.3 of 994.7 GB free with a 60 GB floor gives 352.3 GB of room. The 5 GB purgeable amount
  // gets its own line.
  st.Free = 412300000000;
  st.Capacity = 994700000000;
  st.Used = st.Capacity - st.Free;
  st.Purgeable = 5000000000;
  st.FullDiskAccess = false;
  // The thirty-character label is cut to 23 characters plus an ellipsis. The 1000-byte category
  // still gets one bar cell, so any category with bytes draws at least one cell.
  st.Categories = {{"apps", "Apps", 30000000000, "", ""},
                   {"documents", "A label of thirty characters!!", 1000, "", ""},
                   {"system", "System Data", 700000000000, "", ""}};
  LargeFile oldFile{"/h/a.mov", "a.mov", 3000000000, 2000000000, daysAgo(200), timestamp(), "video", "Movies", false};
  LargeFile noDates{"/h/b.iso", "b.iso", 1000000000, 0, timestamp(), timestamp(), "disk-image", "Downloads", false};
  LargeFile inApps{"/Applications/x", "x", 9000000000, 9000000000, daysAgo(400), timestamp(), "other", "Applications", false};
  LargeFile recent{"/h/c.mov", "c.mov", 8000000000, 8000000000, daysAgo(400), daysAgo(179), "video", "Movies", false};
  // The expected row reads two files and 2.0 GB. Among these four, only a.mov and b.iso add up
  // that way, by their second size. The file under Applications and the one last touched 179 days
  // ago are left out.
  st.LargeFiles = {oldFile, noDates, inApps, recent};
  App installer = app("Install macOS", 12000000000);
  installer.Installer = true;
  App runningInstaller = installer;
  runningInstaller.Running = true;
  App old = app("Old", 1000000000, 500000000);
  old.LastUsed = daysAgo(181);
  App oldSystem = old;
  oldSystem.System = true;
  App fresh = app("Fresh", 1000000000);
  fresh.LastUsed = daysAgo(179);
  App unknown = app("Unknown", 7000000000);
  // The installers row reads 12.0 GB, not 24, so the running copy is not added. The unused row is
  // Old alone: 1 GB plus 500 MB of support. The system copy, the app used 179 days ago and the one
  // with no record of use are left out.
  st.Apps = {installer, runningInstaller, old, oldSystem, fresh, unknown};
  st.Leftovers = {{"Acme", "com.acme.x", {"/p"}, 2000000000}, {"Beta", "io.beta.x", {"/q"}, 500000000}};
  // Only the "rebuild" and "leftover" kinds count toward the caches row (3 GB + 1 GB = 4.0 GB).
  // The 5 GB "yours" item is not counted.
  st.System.Items = {Source{"a", "A", "", "", 3000000000, 0, "rebuild", ""},
                     Source{"b", "B", "", "", 1000000000, 0, "leftover", ""},
                     Source{"c", "C", "", "", 5000000000, 0, "yours", ""}};
  // Only the Trash folder is counted. The Documents entry adds nothing to any row.
  st.Folders = {{home + "/.Trash", 2000000000, 3}, {home + "/Documents", 1, 1}};

  const std::string page = captured([&] { printDiskPage(stdout, st, 60000000000, home); });
  const std::string want =
      "\n" + row74("tarn disk", "measured in 1.2s") + "\n" +
      "  412.3 GB free of 994.7 GB   ·   352.3 GB of room before your floor\n"
      "  plus 5.0 GB macOS frees on its own when it needs room\n\n" +
      kNote +
      "  Apps                     " + bar(1) + "    30.0 GB\n" +
      "  A label of thirty chara… " + bar(1) + "      <1 MB\n" +
      "  System Data              " + bar(34) + "   700.0 GB\n\n" +
      row74("What you can clear", "size") +
      row74("2 large files not opened in 6 months", "2.0 GB") + "    see tarn large\n" +
      row74("macOS installers", "12.0 GB") + "    see tarn apps\n" +
      row74("1 app not opened in 6 months", "1.5 GB") + "    see tarn apps --unused 180d\n" +
      row74("What deleted apps left behind", "2.5 GB") + "    see tarn apps\n" +
      row74("Caches, logs and temporary files", "4.0 GB") + "    see tarn system\n" +
      row74("In the Trash (empty it in Finder)", "2.0 GB") +
      "\n  tarn        what coding agents and developer tools are holding\n"
      "  tarn ui     all of it in the dashboard\n\n";
  EXPECT_EQ(page, want);
}

TEST_F(Pages, DiskPageCountsEveryTrashFolderInOneRow) {
  // Without XDG_DATA_HOME, ~/.Trash (1 GB) and ~/.local/share/Trash (2 GB) make 3.0 GB.
  // ~/.local/share itself and ~/Trash are not counted.
  unset("XDG_DATA_HOME");
  st.Folders = {{home + "/.Trash", 1000000000, 1},
                {home + "/.local/share/Trash", 2000000000, 2},
                {home + "/.local/share", 2500000000, 3},
                {home + "/Trash", 4000000000, 1}};
  const std::string row = row74("In the Trash (empty it in Finder)", "3.0 GB");
  std::string page = captured([&] { printDiskPage(stdout, st, 0, home); });
  // Every other clearable sum is empty, so the trash row must sit right after the heading and
  // before the hints.
  EXPECT_NE(page.find(row74("What you can clear", "size") + row + "\n  tarn "), std::string::npos) << page;

  set("XDG_DATA_HOME", home + "/data");
  st.Folders.push_back({home + "/data/Trash", 500000000, 1});
  page = captured([&] { printDiskPage(stdout, st, 0, home); });
  EXPECT_NE(page.find(row74("In the Trash (empty it in Finder)", "1.5 GB")), std::string::npos) << page;
}

TEST_F(Pages, DiskPageUnderTheFloorWithNothingToClear) {
  // 41.2 GB free under a 60 GB floor is 18.8 GB over it. Purgeable is zero and access is granted,
  // so the headroom line goes straight into the categories.
  st.Free = 41200000000;
  st.Capacity = 500000000000;
  st.Used = 0;
  st.Categories = {{"apps", "Apps", 5, "", ""}, {"other", "Other", 0, "", ""}};
  const std::string page = captured([&] { printDiskPage(stdout, st, 60000000000, home); });
  EXPECT_NE(page.find("\n  41.2 GB free of 500.0 GB   ·   18.8 GB over your floor\n\n  Apps "), std::string::npos)
      << page;
  // A 5-byte category shows "<1 MB" with one cell. A zero-byte category shows "0" and an all-light
  // bar.
  EXPECT_NE(page.find("  Apps                     " + bar(1) + "      <1 MB\n" +
                      "  Other                    " + bar(0) + "          0\n\n"),
            std::string::npos)
      << page;
  // With nothing to clear, the heading is followed by a single "Nothing stands out." line.
  EXPECT_NE(page.find(row74("What you can clear", "size") + "  Nothing stands out.\n\n  tarn  "), std::string::npos);

  // Free exactly at the floor reads "0 of room".
  st.Free = 60000000000;
  EXPECT_NE(captured([&] { printDiskPage(stdout, st, 60000000000, home); }).find("   ·   0 of room before your floor\n"),
            std::string::npos);

  // In colour each run of the bar is painted once, and an empty run not at all.
  setColorOn(true);
  st.Used = 10;
  st.Categories = {{"apps", "Apps", 10, "", ""}};
  const std::string painted = captured([&] { printDiskPage(stdout, st, 0, home); });
  // The label is padded to 24 cells before it is coloured, so the escape codes do not shift the
  // bar.
  EXPECT_NE(painted.find("  " + soft("Apps                    ") + " " + accent(bar(34)) + "      <1 MB\n"),
            std::string::npos)
      << painted;
}

TEST_F(Pages, DiskPageSumsStopAtTheLargestCount) {
  // The purgeable part is the purgeable query's answer, which can be anything.
  st.System.Items = {Source{"purgeable", "Purgeable space", "", "", INT64_MAX, 0, "leftover", ""},
                     Source{"app-caches", "App caches", "", "", 1000000000, 0, "rebuild", ""}};
  const std::string page = captured([&] { printDiskPage(stdout, st, 0, home); });
  // INT64_MAX plus 1 GB would overflow. The row shows INT64_MAX, as the test name describes.
  EXPECT_NE(page.find(row74("Caches, logs and temporary files", fmtGB(INT64_MAX))), std::string::npos) << page;
}

TEST_F(Pages, SystemPage) {
  SystemData& d = st.System;
  d.Total = 205000000000;
  // A volume with an empty role shows only its name. A description prints on its own indented line
  // under the row.
  d.Volumes = {{"Macintosh HD - Data", "Data", 350000000000, "Your files."},
               {"VM", "VM", 5000000000, ""},
               {"Extra", "", 1000000000, ""}};
  // The path is shown with the home folder as "~", and the long description wraps behind a
  // four-space indent.
  d.Items = {Source{"app-caches", "App caches", "", home + "/Library/Caches", 4000000000, 0, "rebuild",
                    "Apps rebuild these as needed. Clearing one is safe while its app is closed. And a few more "
                    "words."},
             Source{"purgeable", "Purgeable space", "", "", 2000000000, 0, "leftover", ""}};
  // The oldest snapshot is 3.5 days old and is reported as "3 days ago", so the age is cut down to
  // whole days.
  d.Snapshots = {{"com.apple.TimeMachine.new", daysAgo(0.5)},
                 {"com.apple.TimeMachine.old", daysAgo(3.5)}};
  // Whatever is not explained is shown under "Not measured", followed by the wrapped note.
  d.Unexplained = 129000000000;
  d.Note = "macOS counts things no app can look inside: the protected parts of the system, space held by "
           "snapshots, and files Tarn Room can't read.";
  const std::string page = captured([&] { printSystemPage(stdout, st, home); });
  const std::string want =
      "\n" + row74("tarn system", "measured in 1.2s") + "\n" +
      "  205.0 GB of System Data, as best Tarn Room can tell\n\n"
      "  The startup disk's volumes\n" +
      row74("Macintosh HD - Data  Data", "350.0 GB") + "    Your files.\n" + row74("VM", "5.0 GB") +
      row74("Extra", "1.0 GB") + "\n" + row74("What Tarn Room measured", "size") +
      row74("App caches  Rebuilds when needed", "4.0 GB") + "    ~/Library/Caches\n" +
      "    Apps rebuild these as needed. Clearing one is safe while its app is\n"
      "    closed. And a few more words.\n" +
      row74("Purgeable space  " + kindTitle("leftover"), "2.0 GB") + "\n" +
      "  Time Machine keeps 2 local snapshots on this Mac, the oldest from 3 days\n"
      "  ago. Files deleted since then keep their space until the snapshot expires,\n"
      "  usually within a day. tarn free --only snapshots releases them now.\n\n" +
      row74("Not measured", "129.0 GB") +
      "  macOS counts things no app can look inside: the protected parts of the\n"
      "  system, space held by snapshots, and files Tarn Room can't read.\n\n";
  EXPECT_EQ(page, want);

  // One snapshot of unknown date; nothing else.
  st.FullDiskAccess = false;
  // With everything reset, the total prints as "0". Only the access note and the snapshot sentence
  // remain.
  d = SystemData{};
  // A zero timestamp leaves the "oldest from" clause out of the sentence.
  d.Snapshots = {{"com.apple.TimeMachine.bad", timestamp()}};
  EXPECT_EQ(captured([&] { printSystemPage(stdout, st, home); }),
            "\n" + row74("tarn system", "measured in 1.2s") + "\n  0 of System Data, as best Tarn Room can tell\n\n" +
                kNote +
                "  Time Machine keeps 1 local snapshot on this Mac. Files deleted since then\n"
                "  keep their space until the snapshot expires, usually within a day. tarn\n"
                "  free --only snapshots releases them now.\n\n");
}

TEST_F(Pages, AppSelection) {
  const timestamp now = timestamp::now();
  const duration age = std::chrono::hours(24 * 180);
  App exact = app("Exact", 1);
  exact.LastUsed = now.add(-age);
  App recent = app("Recent", 1);
  recent.LastUsed = now.add(-age + duration(1));
  App never = app("Never", 1);
  App running = app("Running", 1);
  running.Running = true;
  App system = app("System", 1);
  system.System = true;
  // System appears twice on purpose, to show that systemApps counts entries rather than distinct
  // apps.
  const std::vector<App> apps = {exact, recent, never, running, system, system};

  // A zero age lists every app that is not a system app, including the running one, and counts the
  // two system entries.
  appSelection all = selectApps(apps, duration::zero(), now);
  EXPECT_EQ(all.listed.size(), 4u);
  EXPECT_EQ(all.systemApps, 2);
  // At 180 days, Exact sits exactly on the cutoff and is kept, and Never has no record of use and
  // is kept. Recent is one tick too new, and Running is dropped.
  appSelection unused = selectApps(apps, age, now);
  ASSERT_EQ(unused.listed.size(), 2u);
  EXPECT_EQ(unused.listed[0].Name, "Exact");
  EXPECT_EQ(unused.listed[1].Name, "Never");

  // Largest first counting support files; equal totals keep their order.
  const appSelection sorted = selectApps({app("A", 1, 4), app("B", 6), app("C", 5), app("D", 2, 3)}, duration::zero(), now);
  std::string order;
  for (const App& a : sorted.listed) order += a.Name;
  EXPECT_EQ(order, "BACD");
}

TEST_F(Pages, AppsPage) {
  App big = app("Big", 3400000000, 1200000000);
  big.LastUsed = daysAgo(10.01);
  big.AppStore = true;
  App both = app("Installer and running", 100000000);
  both.Running = true;
  both.Installer = true;
  App installer = app(std::string(40, 'I'), 50000000);
  installer.Installer = true;
  // The second member is the count of system apps printed below the list.
  appSelection sel{{big, both, installer}, 1};
  for (int i = 0; i < 21; i++) {
    st.Leftovers.push_back({"Gone " + std::to_string(i), "com.gone.a" + std::to_string(i),
                            {home + "/Library/Caches/com.gone.a" + std::to_string(i)}, 30000000 - i});
  }
  st.Leftovers[0].Paths.push_back("/elsewhere/" + std::string(80, 'p'));
  const std::string page = captured([&] { printAppsPage(stdout, st, sel, "6MO", home); });
  // The heading total is 3.4 + 1.2 + 0.1 + 0.05 = 4.75 GB, shown as 4.8 GB. An app that is both
  // running and an installer shows only "running". The 40-character name is cut to 35 characters
  // plus an ellipsis.
  std::string want = "\n" + row74("tarn apps", "measured in 1.2s") + "\n" +
                     row74("Apps not opened in 6MO", "app + its files  4.8 GB") +
                     row74("Big", "+ 1.2 GB  3.4 GB") + "    opened 10 days ago · App Store\n" +
                     row74("Installer and running  running", "100 MB") + "    no record of being opened\n" +
                     row74(std::string(35, 'I') + "…  installer", "50 MB") + "    no record of being opened\n" +
                     "  and 1 app that come with macOS\n\n" + row74("Left behind by deleted apps", "630 MB");
  // The 21 leftovers of 30,000,000 − i bytes sum to 629,999,790, shown as 630 MB. Only the first
  // 20 get rows, and the last one is counted on the "and 1 more" line.
  for (int i = 0; i < 20; i++) {
    want += row74("Gone " + std::to_string(i) + "  com.gone.a" + std::to_string(i), "30 MB") +
            "    ~/Library/Caches/com.gone.a" + std::to_string(i) + "\n";
    // The extra path is cut to 58 characters plus an ellipsis so it fits the indented line.
    if (i == 0) want += "    /elsewhere/" + std::string(58, 'p') + "…\n";
  }
  want += "  and 1 more (--json lists them all)\n\n";
  EXPECT_EQ(page, want);

  // Twenty leftovers sum to 599,999,810 bytes (600 MB). Exactly twenty leaves no "more" line. An
  // empty age label switches the heading to "Your apps".
  st.Leftovers.resize(20);
  st.FullDiskAccess = false;
  const std::string empty = captured([&] { printAppsPage(stdout, st, appSelection{{}, 3}, "", home); });
  EXPECT_NE(empty.find(kNote + row74("Your apps", "app + its files  0") +
                       "  None.\n  and 3 apps that come with macOS\n\n" + row74("Left behind by deleted apps", "600 MB")),
            std::string::npos)
      << empty;
  EXPECT_EQ(empty.find("more (--json"), std::string::npos);
  st.Leftovers.clear();
  // With no apps and no leftovers, the page ends with the leftovers section's "None." line.
  EXPECT_TRUE(captured([&] { printAppsPage(stdout, st, appSelection{}, "", home); }).ends_with("  None.\n\n"));
}

}  // namespace
}  // namespace tarn
