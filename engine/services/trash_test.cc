/*
 * Exercises the AppleScript quoting and the Trash request path. The TrashPaths fixture builds a
 * home with files and fills a held Storage result. Each test calls trashPaths either with a
 * recording runner that deletes the first entries itself or with the real runTrash against the
 * Trash in the fixture's home. It then checks the returned paths, the error text and the ledger
 * file. Together the tests show that any refusal stops every move, that a move goes by the entry
 * found at check time, and how names that are not valid UTF-8 are matched.
 */
#include "services/trash.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/procs.h"
#include "runtime/state.h"
#include "services/storage_sample_test.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// Only a backslash or a double quote gets a backslash in front of it; the tab, newline, single
// quote and é in the last case pass through unchanged, and an empty text becomes two quotes.
TEST(TrashScript, QuotesOnlyBackslashesAndDoubleQuotes) {
  struct {
    std::string text, literal;
  } cases[] = {
      {"", R"("")"},
      {"/Users/a/b c.mov", R"("/Users/a/b c.mov")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {R"(\")", R"("\\\"")"},
      {"tab\tline\n'é", "\"tab\tline\n'é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(appleString(c.text), c.literal) << c.text;

  // Each path becomes a POSIX file alias item, joined by a comma and a space; the quote inside
  // /b"c is escaped in the script text.
  EXPECT_EQ(buildTrashScript({"/a", R"(/b"c)"}),
            "set theItems to {POSIX file \"/a\" as alias, POSIX file \"/b\\\"c\" as alias}\n"
            "tell application \"Finder\" to delete theItems");
}

// Shares a home holding three files, two app bundles and a leftover. held lists them together with
// /etc/hostname and a path under lnk, so the checks refuse those two and the list does not. held
// also lists a built-in app and the Movies folder, which the tests show are still refused as not
// in the last scan.
class TrashPaths : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    a = file("Movies/a.mov");
    b = file("Movies/b.mov");
    c = file("Downloads/c.zip");
    file("Apps/Builtin.app/Contents/Info.plist");
    builtin = home + "/Apps/Builtin.app";
    app = home + "/Apps/X.app";
    file("Apps/X.app/Contents/Info.plist");
    leftover = file("Library/Caches/com.gone");
    for (const std::string& p : {a, b, c, std::string("/etc/hostname"), home + "/lnk/f"}) {
      held.LargeFiles.push_back(largeFile(p));
    }
    held.Apps = {tarn::app(builtin, /*builtIn=*/true), tarn::app(app)};
    held.Leftovers = {{"Gone", "com.gone", {leftover}, 1}};
    held.Folders = {{home + "/Movies", 1, 1}};
  }

  // A runner that records what it was given and moves the first `moves`
  // entries away; the later ones stay, with `result`.
  trashRunner recorder(size_t moves, error result = error("stayed")) {
    // calls grows across every trashPaths call in a test, so one emptiness check after a loop
    // covers all its cases; with moves 3 the first three entries given are removed, with 0 none
    // are.
    return [this, moves, result](const trashItem& item) {
      calls.push_back(item.path);
      if (calls.size() > moves) return result;
      std::filesystem::remove_all(item.path);
      return error();
    };
  }

  // The real Trash, in the fixture's home.
  void ownTrash() {
    set("HOME", home);
    // Without XDG_DATA_HOME the home Trash is HOME/.local/share/Trash, the folder that trashed()
    // and the tests' info paths name.
    unset("XDG_DATA_HOME");
  }
  std::string trashed(const std::string& name) { return home + "/.local/share/Trash/files/" + name; }

  std::string ledgerText() {
    const std::string path = statePath("ledger.jsonl");
    // A ledger that was never written reads as empty, so tests that expect no ledger line compare
    // with "".
    return testing::pathExists(path) ? testing::readFile(path) : "";
  }

  Storage held;
  std::string a, b, c, builtin, app, leftover;
  std::vector<std::string> calls;
};

TEST_F(TrashPaths, AnyRefusedPathStopsTheWholeRequest) {
  testing::makeDirs(root / "elsewhere");
  writeFile(root / "elsewhere/f", "x");
  // lnk is a symlink in the home to a folder outside it, so home/lnk/f is listed yet reached
  // through a link.
  ASSERT_EQ(testing::makeSymlink((root / "elsewhere"), (home + "/lnk")), 0);
  struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/etc/hostname", "/etc/hostname is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {"/etc/passwd", "/etc/passwd wasn't in the last scan, so Tarn Room won't move it"},
      {home + "/lnk/f", home + "/lnk/f is reached through a symlink"},
      {builtin, builtin + " wasn't in the last scan, so Tarn Room won't move it"},
      {home + "/Movies", home + "/Movies wasn't in the last scan, so Tarn Room won't move it"},
  };
  for (const auto& cs : cases) {
    // The refused path comes after a valid one: nothing moves either way.
    trashOutcome out = trashPaths({a, cs.path, b}, held, recorder(3));
    EXPECT_EQ(out.err.message(), cs.message);
    EXPECT_TRUE(out.moved.empty());
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(testing::pathExists(a));
  EXPECT_EQ(ledgerText(), "");
}

// RunningProgram keeps a process whose executable lies in X.app/Contents/MacOS; the refusal names
// the bundle by its base name, and a, asked for before it, is not moved either.
TEST_F(TrashPaths, AnAppWithAProgramRunningInsideStaysPut) {
  testing::RunningProgram running(app + "/Contents/MacOS", "X");
  trashOutcome out = trashPaths({a, app, leftover}, held, recorder(3));
  EXPECT_EQ(out.err.message(), "X.app is running: quit it first");
  EXPECT_TRUE(out.moved.empty());
  EXPECT_TRUE(calls.empty());
}

// runsInside counts an unreadable process table as a running program. Only the string comes back
// from the helper, so a marker is appended when anything moved or the runner was called; nullopt
// means the table could not be hidden.
TEST_F(TrashPaths, AnAppStaysPutWhenTheProcessTableCannotBeRead) {
  std::optional<std::string> got = testing::runWithoutProcessTable([&] {
    trashOutcome out = trashPaths({a, app}, held, recorder(2));
    return out.err.message() + (out.moved.empty() && calls.empty() ? "" : " (something moved)");
  });
  if (!got) GTEST_SKIP() << "the process table cannot be hidden here (needs root)";
  EXPECT_EQ(*got, "X.app is running: quit it first");
  EXPECT_TRUE(testing::pathExists(app));
  EXPECT_TRUE(testing::pathExists(a));
}

TEST_F(TrashPaths, MovesEachPathOnceAndLogsWhatLeft) {
  // a is asked for twice; the seen set skips the second, so the runner gets three entries in
  // request order and one ledger line lists all three.
  trashOutcome out = trashPaths({a, app, a, leftover}, held, recorder(3));
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_EQ(calls, (std::vector<std::string>{a, app, leftover}));
  EXPECT_EQ(out.moved, calls);
  EXPECT_EQ(ledgerText(), R"({"action":"trash","paths":[")" + a + R"(",")" + app + R"(",")" + leftover + "\"]}\n");
}

TEST_F(TrashPaths, WhatTheTrashLeftIsToldAndWhatMovedIsKept) {
  // The run fails after moving two of three: both are logged and returned.
  trashOutcome out = trashPaths({a, b, c}, held, recorder(2, error("exit status 1")));
  // When something moved, the runner's own error text is not in the message: it counts what stayed
  // (1) and names c.
  EXPECT_EQ(out.moved, (std::vector<std::string>{a, b}));
  EXPECT_EQ(out.err.message(), "Finder left 1 in place: " + c);
  EXPECT_EQ(ledgerText(), R"({"action":"trash","paths":[")" + a + R"(",")" + b + "\"]}\n");
}

TEST_F(TrashPaths, ARunThatMovedNothingSaysWhy) {
  // With moves 0 every entry fails, yet the runner is still called for b after a fails; the
  // message carries the first failure, exit status 2.
  trashOutcome failed = trashPaths({a, b}, held, recorder(0, error("exit status 2")));
  EXPECT_TRUE(failed.moved.empty());
  EXPECT_EQ(failed.err.message(), "Finder didn't move them: exit status 2");
  EXPECT_EQ(calls, (std::vector<std::string>{a, b}));
  EXPECT_EQ(ledgerText(), "");
}

TEST_F(TrashPaths, TheRealTrashTakesTheEntryByDescriptor) {
  ownTrash();
  // With the default runner, runTrash, the entry lands in files/ and a matching .trashinfo appears
  // in info/.
  trashOutcome out = trashPaths({a}, held);
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_EQ(out.moved, std::vector<std::string>{a});
  EXPECT_TRUE(testing::pathExists(trashed("a.mov")));
  EXPECT_TRUE(testing::pathExists(home + "/.local/share/Trash/info/a.mov.trashinfo"));
  EXPECT_FALSE(testing::pathExists(a));
}

// Each swap runs inside the runner, after entryAt recorded which file b was and before runTrash
// moves it. A symlink to other, or a hard link to other under b's name, is not the file that was
// checked, so runTrash refuses it and other never reaches the Trash.
TEST_F(TrashPaths, AnEntryChangedAfterItsCheckStaysAndIsNotCounted) {
  ownTrash();
  const std::string other = file("Other/b.mov");
  // Between the check and the move the listed name comes to mean another
  // file: a planted link to it, then the file itself renamed into place.
  const struct {
    std::string name;
    std::function<void()> swap;
    std::string message;
  } cases[] = {
      {"link", [&] { ASSERT_EQ(::rename(b.c_str(), (b + ".old").c_str()), 0);
                     ASSERT_EQ(testing::makeSymlink(other, b), 0); },
       b + " changed since it was checked"},
      {"file", [&] { ASSERT_EQ(testing::removeFile(b), 0);
                     ASSERT_EQ(testing::makeHardLink(other, b), 0); },
       b + " changed since it was checked"},
  };
  for (const auto& c : cases) {
    // b is written again each round because the previous swap replaced it; the two removes at the
    // end clear the link and the renamed original.
    file("Movies/b.mov");
    trashOutcome out = trashPaths({b}, held, [&](const trashItem& item) {
      c.swap();
      return runTrash(item);
    });
    EXPECT_EQ(out.err.message(), "Finder didn't move them: " + c.message) << c.name;
    EXPECT_TRUE(out.moved.empty()) << c.name;
    EXPECT_TRUE(testing::pathExists(other)) << c.name;
    EXPECT_FALSE(testing::pathExists(trashed("b.mov"))) << c.name;
    std::filesystem::remove(b);
    std::filesystem::remove(b + ".old");
  }
  EXPECT_EQ(ledgerText(), "");
}

// A Trash folder that is a link or another user's is named as the fault,
// not the file, which stays where it is; nothing lands where the link
// points. The home Trash, its two parts, and the Trash at the top of
// another mount (a bind mount of the same volume counts as another).
TEST_F(TrashPaths, AnUnfitTrashFolderIsNamedAsTheFault) {
  // Run as root (uid 0), the per-user Trash at the top of a mount is .Trash-0, which topTrash
  // names.
  if (platform::effectiveUserId() != 0) GTEST_SKIP() << "giving a folder to another user and mounting need root";
  ownTrash();
  testing::makeDirs(root / "volume");
  testing::makeDirs(root / "mounted");
  testing::BindMount volume(root / "volume", root / "mounted");
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  const std::string top = std::filesystem::canonical(root / "mounted").string();
  const std::string elsewhere = root / "elsewhere";
  testing::makeDirs(elsewhere);
  const std::string homeTrash = home + "/.local/share/Trash";
  const std::string topTrash = top + "/.Trash-0";

  const struct {
    std::string folder;  // the Trash folder at fault, in a fit one
    bool onTheMount;
  } folders[] = {
      {homeTrash, false},
      {homeTrash + "/files", false},
      {homeTrash + "/info", false},
      {topTrash, true},
  };
  const struct {
    const char* fault;
    std::function<void(const std::string&)> make;
  } faults[] = {
      {"is a symlink", [&](const std::string& at) { ASSERT_EQ(testing::makeSymlink(elsewhere, at), 0); }},
      {"belongs to another user",
       [&](const std::string& at) {
         testing::makeDirs(at);
         ASSERT_EQ(testing::setPathOwner(at, 65534, 65534), 0);
       }},
  };
  for (const auto& f : folders) {
    for (const auto& fault : faults) {
      const std::string context = f.folder + " " + fault.fault;
      // Both Trash folders are removed each round so that only the fault made now exists; the
      // parent is then made, so a files or info fault sits inside an otherwise fit home Trash.
      std::filesystem::remove_all(homeTrash);
      std::filesystem::remove_all(topTrash);
      testing::makeDirs(std::filesystem::path(f.folder).parent_path());
      fault.make(f.folder);
      const std::string path = f.onTheMount ? top + "/f.mov" : a;
      if (f.onTheMount) {
        set("TARN_STORAGE_HOME", top);
        writeFile(path, "x");
        held.LargeFiles = {largeFile(path)};
      }

      trashOutcome out = trashPaths({path}, held);
      EXPECT_EQ(out.err.message(),
                "Finder didn't move them: " + f.folder + " " + fault.fault + ", so Tarn Room won't use it as the Trash")
          << context;
      EXPECT_TRUE(out.moved.empty()) << context;
      EXPECT_TRUE(testing::pathExists(path)) << context;
      // elsewhere stays empty, so nothing was written through a symlinked Trash folder.
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << context;
    }
  }
  EXPECT_EQ(ledgerText(), "");
}

// twinA and twinB differ only in bytes that each show as U+FFFD, so asking for two followed by two
// U+FFFD matches both and is refused. saved is listed the way storage.json keeps it, with the
// U+FFFD itself, while only kept\xff.mov exists on disk, so checkPath finds it gone and stepError
// gives the scan-again message.
TEST_F(TrashPaths, ANameThatIsNotUTF8MovesWhenAskedForAsThePageShowsIt) {
  ownTrash();
  const std::string fffd = "\uFFFD";
  const std::string raw = file("Movies/bad\xff.mov");
  const std::string twinA = file("Movies/two\xfe\xfe"), twinB = file("Movies/two\xfd\xfd");
  const std::string saved = home + "/Movies/kept" + fffd + ".mov";  // how storage.json keeps kept\xff.mov
  file("Movies/kept\xff.mov");
  for (const std::string& p : {raw, twinA, twinB, saved}) held.LargeFiles.push_back(largeFile(p));

  trashOutcome ambiguous = trashPaths({home + "/Movies/two" + fffd + fffd}, held);
  EXPECT_EQ(ambiguous.err.message(), home + "/Movies/two" + fffd + fffd +
                                         " stands for more than one listed name that isn't valid UTF-8, so Tarn "
                                         "Room can't tell which to move");
  trashOutcome stale = trashPaths({saved}, held);
  EXPECT_EQ(stale.err.message(), saved + " can't be found: a saved scan shows names that aren't valid UTF-8 with "
                                         "U+FFFD in place of their bad bytes, so scan again to move it");
  EXPECT_TRUE(ambiguous.moved.empty() && stale.moved.empty());

  trashOutcome out = trashPaths({home + "/Movies/bad" + fffd + ".mov"}, held);
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_EQ(out.moved, std::vector<std::string>{raw});
  EXPECT_TRUE(testing::pathExists(trashed("bad\xff.mov")));
  EXPECT_NE(testing::readFile(home + "/.local/share/Trash/info/bad\xff.mov.trashinfo").find("/Movies/bad%FF.mov\n"),
            std::string::npos);
  EXPECT_EQ(ledgerText(), R"({"action":"trash","paths":[")" + home + R"(/Movies/bad\ufffd.mov"]})" "\n");
}

}  // namespace
}  // namespace tarn
