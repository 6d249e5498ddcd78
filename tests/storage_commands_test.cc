// The disk, system and apps commands as users and the menu-bar app run them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/flags.h"
#include "base/term.h"
#include "storage_fixture.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

// The APFS listing the fake plutil prints for any request but info: container disk3, holding a 300
// GB Data volume and a 4 GB VM volume. Its container reference matches the one the info answer
// names.
const char* const kListing =
    R"({"Containers": [{"ContainerReference": "disk3", "Volumes": [)"
    R"({"Name": "Macintosh HD - Data", "Roles": ["Data"], "CapacityInUse": 300000000000},)"
    R"({"Name": "VM", "Roles": ["VM"], "CapacityInUse": 4000000000}]}]})";

// Every outside tool the storage scan asks, each recording its arguments:
// Spotlight knows one large file and one installed app, and gives every
// path a last-used date; diskutil and plutil describe one APFS container;
// tmutil lists one snapshot.
void fakeMacTools(const StorageFixture& fx) {
  // With -0 and the storage home as third argument, it prints the one large file, NUL-ended; with
  // -attr it names an app with bundle id com.spot.app, so that app counts as installed. Any other
  // call prints nothing.
  fx.recordingTool("mdfind",
                   "case \"$1\" in\n"
                   "  -0) [ \"$3\" = \"" + fx.mac + "\" ] && printf '%s\\0' \"" + fx.mac + "/Downloads/big.iso\" ;;\n"
                   "  -attr) printf '/x/Spot.app  kMDItemCFBundleIdentifier = com.spot.app\\n' ;;\n"
                   "esac");
  // It skips the first five arguments and prints one fixed date, NUL-ended, for each remaining
  // path, so every app gets the same last-used date.
  fx.recordingTool("mdls", "shift 5\nfor a in \"$@\"; do printf '2025-01-31 09:15:00 +0000\\0'; done");
  // It prints only its first argument, so what the scan pipes into plutil is that subcommand word
  // rather than a plist.
  fx.recordingTool("diskutil", "echo \"$1\"");
  // The xml1 branch answers the conversion of Bin's binary Info.plist. The json branch reads one
  // line from standard input, the word echoed by the fake diskutil: info gets the container
  // reference, and anything else gets kListing.
  fx.recordingTool("plutil",
                   "case \"$2\" in\n"
                   "  xml1) printf '<plist><dict><key>CFBundleIdentifier</key><string>com.bin.app</string>"
                   "</dict></plist>' ;;\n"
                   "  json) read q; if [ \"$q\" = info ]; then echo '{\"APFSContainerReference\": \"disk3\"}'; "
                   "else echo '" + std::string(kListing) + "'; fi ;;\n"
                   "esac");
  // One snapshot under the heading line, which should become the only entry in system.snapshots.
  fx.recordingTool("tmutil", "echo 'Snapshots for disk /:'; echo com.apple.TimeMachine.2025-03-01-140500.local");
}

// A small Mac: two apps (one with a binary Info.plist), a system app,
// support data of an installed and of a deleted app, a large file, the
// Trash, and a system cache.
void fillMac(const StorageFixture& fx) {
  // This XML Info.plist yields com.foo.bar without plutil. Its 2 MB binary makes Foo larger than
  // Bin.
  writeFile(fx.apps + "/Foo.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
            "<string>com.foo.bar</string></dict></plist>\n");
  writeFile(fx.apps + "/Foo.app/Contents/MacOS/Foo", std::string(2000000, 'f'));
  // A binary plist header, which sends this file through plutil's xml1 conversion, as the argument
  // check below shows.
  writeFile(fx.apps + "/Bin.app/Contents/Info.plist", "bplist00");
  writeFile(fx.apps + "/Bin.app/Contents/MacOS/Bin", std::string(1000000, 'b'));
  // A system app without an Info.plist: disk --json counts it among three apps, and apps --unused
  // only mentions it in its closing line.
  writeFile(fx.sysApps + "/Calc.app/Contents/MacOS/Calc", std::string(100000, 'c'));
  // Support data under Foo's bundle id, credited to Foo as its support bytes.
  fx.macFile("Library/Application Support/com.foo.bar/db", 500000);
  // No app has this bundle id, so its cache is reported as a leftover.
  fx.macFile("Library/Caches/com.gone.app/data", 2000000);
  fx.macFile("Library/Caches/com.spot.app/data", 2000000);  // Spotlight says it is installed
  // At 3 MB it clears the 1,000,000-byte TARN_LARGE_MIN of the first test, and it is the one path
  // the fake mdfind returns.
  fx.macFile("Downloads/big.iso", 3000000);
  fx.macFile(".Trash/old", 1000000);
  // The system Library cache, listed in system data as shared-caches.
  writeFile(fx.sysRoot + "/Library/Caches/shared", std::string(100000, 's'));
}

TEST(DiskCommand, JsonIsTheWholeRecordAndStorageJsonHoldsEveryList) {
  StorageFixture fx;
  fillMac(fx);
  fakeMacTools(fx);
  // The fixture turns diskutil and Spotlight off; overriding both lets the scan call the fake
  // tools, which the toolArgs checks at the end depend on.
  fx.env["TARN_STORAGE_NO_DISKUTIL"] = "";
  fx.env["TARN_STORAGE_NO_SPOTLIGHT"] = "";
  fx.env["TARN_LARGE_MIN"] = "1000000";
  RunResult r = fx.run({"disk", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Standard output equals storage.json byte for byte, so --json prints the saved record itself.
  EXPECT_EQ(r.out, fx.storageJSON());

  const json st = json::parse(r.out);
  for (const char* list : {"categories", "large_files", "apps", "leftovers", "folders"}) {
    EXPECT_TRUE(st[list].is_array() && !st[list].empty()) << list;
  }
  for (const char* list : {"volumes", "items", "snapshots"}) {
    EXPECT_TRUE(st["system"][list].is_array() && !st["system"][list].empty()) << list;
  }
  ASSERT_EQ(st["apps"].size(), 3u);  // the system app is listed as well
  EXPECT_EQ(st["apps"][0]["bundle_id"], "com.foo.bar");
  EXPECT_EQ(st["apps"][0]["support"], allocated(fx.mac + "/Library/Application Support/com.foo.bar/db"));
  EXPECT_EQ(st["apps"][0]["last_used"], "2025-01-31T09:15:00Z");
  EXPECT_EQ(st["apps"][1]["bundle_id"], "com.bin.app");
  ASSERT_EQ(st["leftovers"].size(), 1u);
  // com.spot.app is missing here because the fake mdfind -attr reports it as installed.
  EXPECT_EQ(st["leftovers"][0]["bundle_id"], "com.gone.app");
  EXPECT_EQ(st["large_files"][0]["path"], fx.mac + "/Downloads/big.iso");
  EXPECT_EQ(st["system"]["volumes"][0]["name"], "Macintosh HD - Data");
  EXPECT_EQ(st["system"]["snapshots"][0]["name"], "com.apple.TimeMachine.2025-03-01-140500.local");

  // Paths handed to the tools are absolute; the commands are as written.
  EXPECT_NE(fx.toolArgs("plutil").find("-convert\nxml1\n-o\n-\n" + fx.apps + "/Bin.app/Contents/Info.plist\n--\n"),
            std::string::npos);
  // The lone "-" before "--" shows the listing reached plutil on standard input; each recorded run
  // ends with a "--" line.
  EXPECT_NE(fx.toolArgs("plutil").find("-convert\njson\n-o\n-\n-\n--\n"), std::string::npos);
  EXPECT_NE(fx.toolArgs("diskutil").find("info\n-plist\n/"), std::string::npos);
  EXPECT_NE(fx.toolArgs("mdls").find("kMDItemLastUsedDate\n" + fx.apps + "/Bin.app\n" + fx.apps + "/Foo.app\n"), std::string::npos);
  // Exactly one recorded run, with exactly these arguments.
  EXPECT_EQ(fx.toolArgs("tmutil"), "listlocalsnapshots\n/\n--\n");
}

TEST(DiskCommand, PageWithWhatCanBeCleared) {
  StorageFixture fx;
  fillMac(fx);
  // This run uses the fixture defaults, so diskutil and Spotlight stay off, and the expected
  // figures come from the storage.json the run wrote.
  RunResult r = fx.run({"disk"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json st = json::parse(fx.storageJSON());
  const std::string page = withoutHeader(r.out, "tarn disk");
  EXPECT_TRUE(std::regex_search(page, std::regex("^  [0-9.]+ [GM]B free of [0-9.]+ GB   ·   [0-9.]+ [GM]B "
                                                 "(of room before|over) your floor\n\n")))
      << page;
  int64_t leftovers = 0;
  for (const json& l : st["leftovers"]) leftovers += l["bytes"].get<int64_t>();
  int64_t rebuild = 0;
  // The caches row adds system items of kind rebuild and kind leftover; other kinds are left out
  // of it.
  for (const json& item : st["system"]["items"]) {
    if (item["kind"] == "rebuild" || item["kind"] == "leftover") rebuild += item["bytes"].get<int64_t>();
  }
  const std::string clear = "  " + row("What you can clear", "size", 74) + "\n" +
                            "  " + row("What deleted apps left behind", fmtGB(leftovers), 74) +
                            "\n    see tarn apps\n" +
                            "  " + row("Caches, logs and temporary files", fmtGB(rebuild), 74) +
                            "\n    see tarn system\n" +
                            "  " + row("In the Trash (empty it in Finder)", fmtGB(allocated(fx.mac + "/.Trash/old")), 74) +
                            "\n\n  tarn        what coding agents and developer tools are holding\n"
                            "  tarn ui     all of it in the dashboard\n\n";
  // Matching the end of the page pins the clear section, its order, its "see" hints and the
  // closing command lines together.
  EXPECT_TRUE(page.ends_with(clear)) << page;
  EXPECT_NE(page.find("\n  Apps                     "), std::string::npos);
}

TEST(SystemCommand, JsonIsTheSystemDataAlone) {
  StorageFixture fx;
  fillMac(fx);
  RunResult r = fx.run({"system", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json sys = json::parse(r.out);
  EXPECT_EQ(sys, json::parse(fx.storageJSON())["system"]);
  // With diskutil and tmutil not consulted, volumes and snapshots are null rather than empty
  // arrays.
  EXPECT_TRUE(sys["volumes"].is_null());
  EXPECT_TRUE(sys["snapshots"].is_null());
  // Largest first: the two caches of the user's Library, the support data
  // of Foo, the shared cache of the system's Library.
  std::vector<std::string> ids;
  for (const json& item : sys["items"]) ids.push_back(item["id"]);
  // The two user caches make 2,000,000 + 2,000,000 bytes, above Foo's 500,000 bytes of support and
  // the shared cache's 100,000 bytes.
  EXPECT_EQ(ids, (std::vector<std::string>{"app-caches", "app-data", "shared-caches"}));
  EXPECT_EQ(sys["items"][2]["path"], fx.sysRoot + "/Library/Caches");

  r = fx.run({"system"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = withoutHeader(r.out, "tarn system");
  // The total holds the disk's unexplained part, which moves between runs:
  // the page's own scan left its figure in storage.json.
  const json shown = json::parse(fx.storageJSON())["system"];
  EXPECT_TRUE(page.starts_with("  " + fmtGB(shown["total"]) + " of System Data, as best Tarn Room can tell\n\n")) << page;
  EXPECT_NE(page.find("  " + row("What Tarn Room measured", "size", 74) + "\n" +
                      "  " + row("App caches  Rebuilds when needed", fmtGB(sys["items"][0]["bytes"]), 74) + "\n" +
                      "    ~/Library/Caches\n"),
            std::string::npos)
      << page;
}

TEST(AppsCommand, JsonListsAndRefusedAges) {
  StorageFixture fx;
  // The empty home prints empty lists, while storage.json keeps apps as null: its first "apps" key
  // is the null one.
  EXPECT_EQ(fx.run({"apps", "--json"}).out, "{\n  \"apps\": [],\n  \"leftovers\": []\n}\n");
  EXPECT_EQ(fx.storageJSON().find("\"apps\": null"), fx.storageJSON().find("\"apps\""));

  fillMac(fx);
  RunResult r = fx.run({"apps", "--json", "--unused", "1d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  ASSERT_EQ(out["apps"].size(), 2u);  // never opened, so unused; the system app left out
  EXPECT_EQ(out["apps"][0]["name"], "Foo");
  EXPECT_EQ(out["leftovers"][0]["bundle_id"], "com.gone.app");
  // com.gone.app sorts first of the two leftovers.
  ASSERT_EQ(out["leftovers"].size(), 2u);  // without Spotlight, com.spot.app is not known to be installed

  ::unlink((fx.stateDir() + "/storage.json").c_str());
  // Each case is malformed: a zero age, a missing value, a space inside, and a word. Each must
  // exit with status 2, print nothing on standard output, and quote what was typed.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"apps", "--unused", "0d"}, {"apps", "--unused"}, {"apps", "--unused", "180 d"}, {"apps", "--unused=soon"}}) {
    RunResult bad = fx.run(args);
    EXPECT_EQ(bad.status, 2) << args.back();
    EXPECT_EQ(bad.out, "");
    // The three-argument form typed args[2], bare --unused typed nothing, and --unused=soon typed
    // "soon".
    const std::string typed = args.size() == 3 ? args[2] : args[1] == "--unused" ? "" : "soon";
    EXPECT_EQ(bad.err, "tarn: " + quote(typed) + " isn't an age like 180d, 6w or 1y\n");
  }
  // No storage.json after the four refusals shows that a bad age stops the command before any
  // scan.
  EXPECT_FALSE(pathExists(fx.stateDir() + "/storage.json"));
}

TEST(AppsCommand, Page) {
  StorageFixture fx;
  fillMac(fx);
  // The upper-case unit is accepted and is echoed as typed in the heading below.
  RunResult r = fx.run({"apps", "--unused", "6MO"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json st = json::parse(fx.storageJSON());
  const json& foo = st["apps"][0];
  const json& bin = st["apps"][1];
  // The total covers Foo's app and support bytes plus Bin's app bytes; Calc, the system app, adds
  // nothing.
  const std::string total = fmtGB(foo["bytes"].get<int64_t>() + foo["support"].get<int64_t>() + bin["bytes"].get<int64_t>());
  const std::string page = withoutHeader(r.out, "tarn apps");
  // Linux guards no folders, so no page asks for Full Disk Access.
  EXPECT_TRUE(st["full_disk_access"].get<bool>());
  // Foo's row shows its support bytes after a plus sign, ahead of the app's own size. Bin has no
  // support data, so it shows one figure. The closing line counts Calc.
  const std::string want =
      "  " + row("Apps not opened in 6MO", "app + its files  " + total, 74) + "\n" +
      "  " + row("Foo", "+ " + fmtGB(foo["support"]) + "  " + fmtGB(foo["bytes"]), 74) + "\n" +
      "    no record of being opened\n" +
      "  " + row("Bin", fmtGB(bin["bytes"]), 74) + "\n" +
      "    no record of being opened\n" +
      "  and 1 app that come with macOS\n\n";
  EXPECT_TRUE(page.starts_with(want)) << page;
  EXPECT_NE(page.find("  " + row("Gone  com.gone.app", fmtGB(st["leftovers"][0]["bytes"]), 74) + "\n" +
                      "    ~/Library/Caches/com.gone.app\n"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace tarn::testing
