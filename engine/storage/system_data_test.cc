/*
 * Tests the storage scan's system phase. systemParts measures system folders under a fixture root
 * into SystemData items and per-category credits. systemItemsFromHome turns the home walk's
 * Library totals into more items. perUserFolders asks getconf for the per-user temp and cache
 * folders, and the disk tools fill the volumes and snapshots. Each test builds a fresh scan from
 * the ScanFixture and closes the scan's pool before checking results. External tools are shell
 * scripts whose arguments are recorded and read back through toolArgs.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "storage/scan_fixture_test.h"
#include "storage/storage_scan.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// Fixture whose files sit under root/sys, the folder the scan measures system folders from in
// these tests, as the expected item paths show.
class SystemParts : public ScanFixture {
 protected:
  std::unique_ptr<storageScan> scan() { return newStorageScan(Config{}, options(), nullptr); }
  // Writes size filler bytes at root/sys/rel and returns the bytes the file really occupies, which
  // is what the scan counts, so expectations hold whatever the block size.
  int64_t sysFile(const std::string& rel, size_t size) {
    writeFile(root / "sys/" + rel, std::string(size, 's'));
    return allocatedBytes(root / "sys/" + rel);
  }
};

// Caches, Logs together with private/var/log, Updates, and everything else under Library each
// become one item. Developer, opt/homebrew and usr/local only add to the developer credit, and
// Users/Shared only adds to documents.
TEST_F(SystemParts, SystemFoldersBecomePartsAndCredits) {
  const int64_t caches = sysFile("Library/Caches/a", 50000);
  const int64_t logs = sysFile("Library/Logs/b", 20000);
  const int64_t updates = sysFile("Library/Updates/c", 30000);
  const int64_t developer = sysFile("Library/Developer/d", 70000);
  // Lower-case caches, Fonts and a loose file match no named folder, so they fall to the catch-all
  // item whose path is Library itself.
  const int64_t other = sysFile("Library/caches/e", 10000) + sysFile("Library/Fonts/f", 10000) +
                        sysFile("Library/loose", 4000);
  const int64_t varLog = sysFile("private/var/log/g", 10000);
  const int64_t homebrew = sysFile("opt/homebrew/h", 6000);
  const int64_t usrLocal = sysFile("usr/local/i", 8000);
  const int64_t shared = sysFile("Users/Shared/j", 9000);
  // getconf is faked only so that any call would be recorded; the check further down proves it was
  // never made.
  fakeTool("getconf", "echo /var/folders/x/T/");

  auto s = scan();
  const systemPhase phase = s->systemParts();
  s->pool->close();
  const SystemData& d = phase.data;
  // Exactly four items: the developer and shared folders yield credits but no item.
  ASSERT_EQ(d.Items.size(), 4u);
  const std::string lib = root / "sys/Library";
  // Listed largest first. With 4096-byte blocks, logs 20480 plus var/log 12288 make 32768, which
  // ties with updates at 32768, and system-logs stays ahead of macos-updates as the earlier part.
  const std::tuple<std::string, std::string, int64_t, std::string> want[] = {
      {"shared-caches", "rebuild", caches, lib + "/Caches"},
      {"system-logs", "leftover", varLog + logs, root / "sys/private/var/log"},
      {"macos-updates", "redownload", updates, lib + "/Updates"},
      {"shared-app-data", "yours", other, lib},
  };
  for (size_t i = 0; i < 4; i++) {
    const auto& [id, kind, bytes, path] = want[i];
    EXPECT_EQ(d.Items[i].ID, id);
    EXPECT_EQ(d.Items[i].Kind, kind);
    EXPECT_EQ(d.Items[i].Bytes, bytes) << id;
    EXPECT_EQ(d.Items[i].Path, path);
    // System items carry no owner and a Shown of 0, every one of them.
    EXPECT_EQ(d.Items[i].Owner, "");
    EXPECT_EQ(d.Items[i].Shown, 0);
  }
  EXPECT_EQ(d.Items[0].Label, "Shared caches");
  EXPECT_EQ(d.Items[0].Note, "Caches for every user on this Mac. Apps and macOS rebuild what they need.");
  // The system credit is every byte that formed an item; developer and documents take the folders
  // that formed none.
  EXPECT_EQ(phase.credits, (std::map<std::string, int64_t>{{"developer", developer + homebrew + usrLocal},
                                                           {"documents", shared},
                                                           {"system", caches + varLog + logs + updates + other}}));
  // With a root for system folders getconf is never asked; nor are the disk
  // tools while they are switched off.
  EXPECT_EQ(toolArgs("getconf"), "");
  // The disk tools stay off in this fixture unless TARN_STORAGE_NO_DISKUTIL is unset, so there are
  // no volumes or snapshots.
  EXPECT_TRUE(d.Volumes.empty());
  EXPECT_TRUE(d.Snapshots.empty());
}

// With nothing planted and a purgeable total of 0, no item appears.
TEST_F(SystemParts, NothingToMeasureNoParts) {
  auto s = scan();
  systemPhase phase = s->systemParts();
  s->systemItemsFromHome(phase.data, 0);
  s->pool->close();
  EXPECT_TRUE(phase.data.Items.empty());
  // Empty lists encode as null rather than [], and the line ends in a newline.
  EXPECT_EQ(encodeLine(phase.data),
            "{\"total\":0,\"volumes\":null,\"items\":null,\"snapshots\":null,\"unexplained\":0}\n");
  // All three credit keys are present even at zero.
  EXPECT_EQ(phase.credits, (std::map<std::string, int64_t>{{"developer", 0}, {"documents", 0}, {"system", 0}}));
}

TEST_F(SystemParts, PerUserFoldersFromGetconf) {
  // Without the storage root, the per-user folders come from getconf.
  unset("TARN_STORAGE_ROOT");
  fakeTool("getconf",
           "case \"$1\" in DARWIN_USER_TEMP_DIR) printf '  /var/folders/ab/cd/T/\\n';; *) echo /var/folders/ab/cd/C;; esac");
  auto s = scan();
  // Answers are trimmed of surrounding whitespace and one trailing slash: "
  // /var/folders/ab/cd/T/" becomes "/var/folders/ab/cd/T". The temp folder is asked for first,
  // then the cache folder.
  EXPECT_EQ(s->perUserFolders(), (std::vector<std::string>{"/var/folders/ab/cd/T", "/var/folders/ab/cd/C"}));
  // Each recorded call is its arguments one per line, closed by --.
  EXPECT_EQ(toolArgs("getconf"), "DARWIN_USER_TEMP_DIR\n--\nDARWIN_USER_CACHE_DIR\n--\n");
  // A failing call and a blank answer each yield no folder, so the list is empty.
  fakeTool("getconf", "case \"$1\" in DARWIN_USER_TEMP_DIR) exit 1;; *) echo '   ';; esac");
  EXPECT_TRUE(s->perUserFolders().empty());
  s->pool->close();
}

TEST_F(SystemParts, LibraryTotalsOfTheHomeWalk) {
  auto s = scan();
  s->pool->close();
  const std::string lib = home + "/Library";
  // The walk's MobileSync folder supplies the backup bytes, 300. These come out of Application
  // Support, so 500 − 300 leaves 200 of app data.
  s->folders[lib + "/Application Support/MobileSync"] = Folder{lib + "/Application Support/MobileSync", 300, 2};
  s->libSystem = {{"Application Support", 500}, {"Caches", 400}, {"Containers", 50}, {"Group Containers", 50},
                  {"Logs", 10},   {"Keychains", 20}, {"loose.db", 5}};
  SystemData d;
  // An item already in d takes part in the same sort as the new ones.
  d.Items.push_back(Source{"shared-caches", "Shared caches", "", "/Library/Caches", 200, 0, "rebuild", ""});
  // The second argument, 100, becomes the purgeable item.
  s->systemItemsFromHome(d, 100);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const Source& item : d.Items) got.emplace_back(item.ID, item.Bytes);
  // Equal sizes keep the order the parts were added in.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"app-caches", 400},
                                                               {"ios-backups", 300},
                                                               {"shared-caches", 200},
                                                               {"app-data", 200},
                                                               {"app-containers", 100},
                                                               {"purgeable", 100},
                                                               {"other-library", 25},
                                                               {"user-logs", 10}}));
  // The backups item points at Backup inside MobileSync, not at MobileSync.
  EXPECT_EQ(d.Items[1].Path, lib + "/Application Support/MobileSync/Backup");
  // Containers and Group Containers add up to one item, 50 + 50 = 100, at the Containers path.
  EXPECT_EQ(d.Items[4].Path, lib + "/Containers");
  EXPECT_EQ(d.Items[5].Path, "");
  EXPECT_EQ(d.Items[5].Kind, "leftover");
  // Keychains 20 and loose.db 5 fall to other-library, 25, at Library itself.
  EXPECT_EQ(d.Items[6].Path, lib);

  // Backups outweighing the rest of Application Support leave no app data.
  s->libSystem = {{"Application Support", 300}};
  // MobileSync is still 300 in the folders map, so 300 − 300 leaves no app data, and a purgeable
  // total of 0 adds no item either.
  SystemData only;
  s->systemItemsFromHome(only, 0);
  ASSERT_EQ(only.Items.size(), 1u);
  EXPECT_EQ(only.Items[0].ID, "ios-backups");
}

TEST_F(SystemParts, VolumesAndSnapshotsFromTheDiskTools) {
  unset("TARN_STORAGE_NO_DISKUTIL");
  // diskutil echoes its first argument, which plutil reads to choose the info answer or the
  // listing answer.
  fakeTool("diskutil", "echo \"$1\"");
  testing::writeScript(bin, "plutil",
                       "#!/bin/sh\nread q\nif [ \"$q\" = info ]; then echo '{\"APFSContainerReference\": \"disk3\"}'; "
                       "else echo '{\"Containers\": [{\"ContainerReference\": \"disk3\", \"Volumes\": "
                       "[{\"Name\": \"Data\", \"Roles\": [\"Data\"], \"CapacityInUse\": 10}, "
                       "{\"Name\": \"VM\", \"Roles\": [\"VM\"], \"CapacityInUse\": 20}]}]}'; fi\n");
  fakeTool("tmutil",
           "printf 'Snapshots for disk /:\\n  com.apple.TimeMachine.2025-03-01-140500.local\\n"
           "com.apple.TimeMachine.bad.local\\n'");
  auto s = scan();
  const systemPhase phase = s->systemParts();
  s->pool->close();
  ASSERT_EQ(phase.data.Volumes.size(), 2u);
  // VM, 20 bytes in use, comes before Data at 10: largest first.
  EXPECT_EQ(phase.data.Volumes[0].Name, "VM");
  ASSERT_EQ(phase.data.Snapshots.size(), 2u);
  // The header line is skipped and the leading spaces are trimmed.
  EXPECT_EQ(phase.data.Snapshots[0].Name, "com.apple.TimeMachine.2025-03-01-140500.local");
  EXPECT_EQ(phase.data.Snapshots[0].At, *timestamp::fromLocal(2025, 3, 1, 14, 5, 0));
  // A name whose stamp does not parse is still listed, with a zero time.
  EXPECT_TRUE(phase.data.Snapshots[1].At.isZero());
  EXPECT_EQ(toolArgs("tmutil"), "listlocalsnapshots\n/\n--\n");

  set("TARN_STORAGE_NO_DISKUTIL", "1");
  // The argument records are removed so the empty checks below see only the second scan.
  testing::removeFile((bin + "/diskutil.args"));
  testing::removeFile((bin + "/tmutil.args"));
  auto off = scan();
  const systemPhase none = off->systemParts();
  off->pool->close();
  EXPECT_TRUE(none.data.Volumes.empty());
  EXPECT_TRUE(none.data.Snapshots.empty());
  EXPECT_EQ(toolArgs("diskutil"), "");
  EXPECT_EQ(toolArgs("tmutil"), "");
}

}  // namespace
}  // namespace tarn
