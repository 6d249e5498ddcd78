/*
 * Tests the share-identical action in a ReflinkSuite fixture, whose setup may skip a test. Each
 * test writes a keeper and an identical dup in a folder of its own and records both as the scan
 * would. It lets a change happen between that record and the action, then reads back the dup's
 * stat, extended attributes, content and private size. replace() follows the action's order:
 * openUnchanged on the keeper, then readXattrs, then shareWithKeeper or replaceWithClone as
 * inPlace_ picks. After each refusal, and after a killed run, the folders are searched for
 * leftover temporary clones.
 */
#include "core/clone_replace.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "core/dedupe.h"
#include "runtime/size.h"
#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::makeDirs;
using testing::readFile;
using testing::writeFile;

// What the scan would have recorded for the file at `path`.
dupFile record(const std::string& path, bool isMutable) {
  // A failed stat fails the test, but a record is still built and returned.
  platform::fileStat st;
  EXPECT_EQ(platform::statAt(platform::kCwd, path.c_str(), &st), 0) << path;
  dupFile f = statToDup(path, st, isMutable);
  // privateSize may give nothing; priv then keeps whatever statToDup set.
  if (auto priv = privateSize(path)) f.priv = *priv;
  // The digest taken at record time is what a clone or shared dup must still match later.
  f.sum = hashFile(path, 0).sum;
  return f;
}

// Looks only at the folder's direct entries. rfind from position 0 is a prefix test for the
// temporary clone name.
std::vector<std::string> cloneLeftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".tarn-clone-", 0) == 0) names.push_back(name);
  }
  return names;
}

class CloneReplace : public testing::ReflinkSuite {
 protected:
  void SetUp() override {
    ReflinkSuite::SetUp();
    // Nothing is written when the suite has decided to skip.
    if (IsSkipped()) return;
    // Each test works in a folder named after it, so what one test leaves cannot meet another.
    base_ = at(::testing::UnitTest::GetInstance()->current_test_info()->name());
    data_ = std::string(20'000, 'd');
    // Every seventh byte takes its index's low byte, so the 20,000 bytes are not one repeated
    // character; for example, byte 14 holds 14.
    for (size_t i = 0; i < data_.size(); i += 7) data_[i] = static_cast<char>(i);
    keeperPath_ = base_ + "/repo/node_modules/k.js";
    dupPath_ = base_ + "/wt/node_modules/k.js";
    // Keeper and dup start as two separate files with the same bytes and mode 0644. Tests change
    // the dup from there.
    writeFile(keeperPath_, data_, 0644);
    writeFile(dupPath_, data_, 0644);
  }

  // Replaces the dup as the action would, after `meddle` ran between the
  // scan and the action.
  error replace(const std::function<void()>& meddle = nullptr) {
    // Both records are taken before meddle runs, so whatever meddle does counts as a change after
    // the scan.
    dupFile keeper = record(keeperPath_, false);
    dupFile dup = record(dupPath_, true);
    if (meddle) meddle();
    auto fd = openUnchanged(keeper);
    if (!fd.ok()) return fd.err();
    auto attrs = readXattrs(fd->get(), keeper.path);
    if (!attrs.ok()) return attrs.err();
    // The fixture's plain files should not be refused as unsupported. If they are, the error is
    // printed to show why.
    if (inPlace_) {
      bool unsupported = false;
      error err = shareWithKeeper(fd->get(), keeper, dup, *attrs, &unsupported);
      EXPECT_FALSE(unsupported) << err.message();
      return err;
    }
    fileHasher hasher;
    return replaceWithClone(fd->get(), keeper, dup, *attrs, hasher);
  }

  uint64_t inode(const std::string& path) {
    platform::fileStat st;
    EXPECT_EQ(testing::lstatPath(path, &st), 0) << path;
    return st.ino;
  }

  std::string base_;
  std::string data_;
  std::string keeperPath_;
  std::string dupPath_;
  bool inPlace_ = false;  // replace() shares blocks in place, else swaps in a clone
};

TEST_F(CloneReplace, TheDupKeepsItsOwnModeTimesAndAttributes) {
  // The dup gets a mode, an attribute and times of its own, with nanosecond parts at both ends of
  // their range, so each can be seen to survive.
  ASSERT_EQ(testing::setPathMode(dupPath_, 0755), 0);
  for (const std::string& p : {keeperPath_, dupPath_}) ASSERT_EQ(testing::setLinkXattr(p, "user.a", "1"), 0);
  ASSERT_EQ(testing::setPathTimes(dupPath_, {1'700'000'000, 1}, {1'600'000'000, 999'999'999}, /*followLink=*/false), 0);
  const uint64_t before = inode(dupPath_);

  ASSERT_TRUE(replace().ok());
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(dupPath_, &st), 0);
  // A clone is a new file, so the dup's name now holds another inode.
  EXPECT_NE(st.ino, before);
  // 0755 is the dup's own mode, not the keeper's 0644.
  EXPECT_EQ(st.mode, testing::kModeRegularFile | 0755u);
  EXPECT_EQ(st.atime.sec, 1'700'000'000);
  EXPECT_EQ(st.atime.nsec, 1);
  EXPECT_EQ(st.mtime.sec, 1'600'000'000);
  EXPECT_EQ(st.mtime.nsec, 999'999'999);
  std::string value;
  EXPECT_EQ(testing::getLinkXattr(dupPath_, "user.a", &value), 0);
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(readFile(dupPath_) == data_);
  // No private bytes are left: every block of the dup is now shared with the keeper.
  EXPECT_EQ(privateSize(dupPath_), 0);
  EXPECT_TRUE(cloneLeftovers(dirName(dupPath_)).empty());
}

TEST_F(CloneReplace, SharedInPlaceTheDupStaysTheSameFile) {
  inPlace_ = true;
  ASSERT_EQ(testing::setPathMode(dupPath_, 0751), 0);
  // Group 4321 is set on the dup alone, so a kept group shows the dup's own and not the keeper's.
  ASSERT_EQ(testing::setPathOwner(dupPath_, 0, 4321), 0);
  for (const std::string& p : {keeperPath_, dupPath_}) ASSERT_EQ(testing::setLinkXattr(p, "user.a", "1"), 0);
  ASSERT_EQ(testing::setPathTimes(dupPath_, {1'700'000'000, 1}, {1'600'000'000, 999'999'999}, /*followLink=*/false), 0);
  platform::fileStat before;
  ASSERT_EQ(testing::lstatPath(dupPath_, &before), 0);

  ASSERT_TRUE(replace().ok());
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(dupPath_, &st), 0);
  // Same inode: sharing in place changes where the bytes are stored, not which file the name
  // holds.
  EXPECT_EQ(st.ino, before.ino);
  EXPECT_EQ(st.mode, testing::kModeRegularFile | 0751u);
  EXPECT_EQ(st.uid, before.uid);
  EXPECT_EQ(st.gid, 4321u);
  EXPECT_EQ(st.nlink, 1u);
  EXPECT_EQ(st.atime.sec, 1'700'000'000);
  EXPECT_EQ(st.atime.nsec, 1);
  EXPECT_EQ(st.mtime.sec, 1'600'000'000);
  EXPECT_EQ(st.mtime.nsec, 999'999'999);
  // Nothing was written to the dup: its change time stands too.
  EXPECT_EQ(st.ctime.sec, before.ctime.sec);
  EXPECT_EQ(st.ctime.nsec, before.ctime.nsec);
  std::string value;
  EXPECT_EQ(testing::getLinkXattr(dupPath_, "user.a", &value), 0);
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(readFile(dupPath_) == data_);
  EXPECT_EQ(privateSize(dupPath_), 0);
  // Both sides have no private bytes, so each block is held by both files.
  EXPECT_EQ(privateSize(keeperPath_), 0);
  EXPECT_TRUE(cloneLeftovers(dirName(dupPath_)).empty());
}

TEST_F(CloneReplace, ADupWithSetIdBitsGetsACloneInstead) {
  // The kernel drops set-id bits from a file whose blocks it shares, so
  // such a dup is never shared in place; the run swaps in a clone that
  // keeps them.
  for (const uint32_t mode : {04755, 02755}) {
    // 04755 carries set-user-id and 02755 set-group-id; each is tried on a fresh dup.
    SCOPED_TRACE(mode);
    // The dup's folder is emptied, so each mode starts from a new file.
    std::filesystem::remove_all(dirName(dupPath_));
    writeFile(dupPath_, data_);
    ASSERT_EQ(testing::setPathMode(dupPath_, mode), 0);
    const uint64_t before = inode(dupPath_);
    inPlace_ = true;
    bool unsupported = false;
    const dupFile keeper = record(keeperPath_, false);
    const dupFile dup = record(dupPath_, true);
    auto fd = openUnchanged(keeper);
    ASSERT_TRUE(fd.ok());
    // No attributes are passed, because the set-id check refuses before any attribute is compared.
    EXPECT_FALSE(shareWithKeeper(fd->get(), keeper, dup, {}, &unsupported).ok());
    EXPECT_TRUE(unsupported);
    // Refused without touching: the same inode, with its own blocks still.
    EXPECT_EQ(inode(dupPath_), before);
    EXPECT_GT(*privateSize(dupPath_), 0);

    // The whole action falls back to a clone for the same dup and counts it as replaced.
    const dedupeOutcome o = applyDedupe({dupGroup{keeper, {dup}}});
    EXPECT_EQ(o.replaced, 1);
    platform::fileStat st;
    ASSERT_EQ(testing::lstatPath(dupPath_, &st), 0);
    // The clone keeps the set-id bit that sharing in place would have lost.
    EXPECT_EQ(st.mode, testing::kModeRegularFile | mode);
    EXPECT_EQ(privateSize(dupPath_), 0);
    EXPECT_TRUE(readFile(dupPath_) == data_);
  }
}

TEST_F(CloneReplace, ACopyChangedBetweenHashAndShareIsNeverShared) {
  inPlace_ = true;
  // The same 20,000-byte length as the dup, with its last 10,000 bytes changed.
  const std::string other = data_.substr(0, 10'000) + std::string(10'000, 'x');
  // The dup rewritten in place with its old length and modification time:
  // only its change time tells, and the checks before sharing read it.
  error err = replace([&] {
    platform::fileStat st;
    ASSERT_EQ(testing::lstatPath(dupPath_, &st), 0);
    writeFile(dupPath_, other);
    // Access and modification times are put back, so size and modification time still match the
    // record.
    ASSERT_EQ(testing::setPathTimes(dupPath_, st.atime, st.mtime), 0);
  });
  EXPECT_EQ(err.message(), dupPath_ + " changed since the scan");
  EXPECT_TRUE(readFile(dupPath_) == other);
  EXPECT_GT(*privateSize(dupPath_), 0);

  // The keeper written after its own checks: the kernel compares the bytes
  // and shares nothing.
  writeFile(dupPath_, data_);
  // Fresh records of both files, and the keeper opened and checked, all before the keeper is
  // written.
  const dupFile keeper = record(keeperPath_, false);
  const dupFile dup = record(dupPath_, true);
  auto fd = openUnchanged(keeper);
  ASSERT_TRUE(fd.ok());
  auto attrs = readXattrs(fd->get(), keeper.path);
  ASSERT_TRUE(attrs.ok());
  // Written only after openUnchanged passed it, so the share itself has to catch the difference.
  writeFile(keeperPath_, other);
  bool unsupported = false;
  // The kernel's comparison reports the difference as an error, and it is not taken for an
  // unsupported volume.
  EXPECT_EQ(shareWithKeeper(fd->get(), keeper, dup, *attrs, &unsupported).message(),
            "clone of " + keeperPath_ + " doesn't match");
  EXPECT_FALSE(unsupported);
  EXPECT_TRUE(readFile(dupPath_) == data_);
  EXPECT_TRUE(readFile(keeperPath_) == other);
  // Neither file gained shared blocks: their private sizes are equal and nonzero.
  EXPECT_EQ(*privateSize(dupPath_), *privateSize(keeperPath_));
  EXPECT_GT(*privateSize(dupPath_), 0);
}

TEST_F(CloneReplace, ADupThatChangedIsLeftUntouched) {
  // Every case runs once for each way of replacing.
  for (bool inPlace : {false, true}) {
  SCOPED_TRACE(inPlace ? "shared in place" : "clone swapped in");
  inPlace_ = inPlace;
  const std::string changed = dupPath_ + " changed since the scan";
  const std::string attrs = dupPath_ + " has different extended attributes";
  struct {
    const char* name;
    std::function<void(const std::string& dup, const std::string& keeper)> meddle;
    std::string err;
  } cases[] = {
      {"a nanosecond newer",
       [](const std::string& dup, const std::string&) {
         platform::fileStat st;
         testing::lstatPath(dup, &st);
         // One nanosecond later, wrapping within the second: 999,999,999 becomes 0, which is still
         // a different time.
         st.mtime.nsec = (st.mtime.nsec + 1) % 1'000'000'000;
         testing::setPathTimes(dup, st.atime, st.mtime);
       },
       changed},
      {"a second hard link",
       [](const std::string& dup, const std::string&) { testing::makeHardLink(dup, (dup + ".2")); }, changed},
      {"its mode changed", [](const std::string& dup, const std::string&) { testing::setPathMode(dup, 0600); }, changed},
      {"replaced by another file",
       [](const std::string& dup, const std::string&) {
         // Removed and rewritten with the same size gives a new inode, which unchanged() rejects.
         testing::removeFile(dup);
         writeFile(dup, std::string(20'000, 'd'));
       },
       changed},
      {"gone", [](const std::string& dup, const std::string&) { testing::removeFile(dup); }, changed},
      {"swapped for a link",
       [](const std::string& dup, const std::string& keeper) {
         testing::removeFile(dup);
         // A link at the dup's name is not followed on open. It reads as changed even though it
         // leads to identical content.
         testing::makeSymlink(keeper, dup);
       },
       changed},
      // Set after the scan, so also a change of the dup itself.
      {"an attribute of its own",
       [](const std::string& dup, const std::string&) { testing::setLinkXattr(dup, "user.x", "1"); }, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder and a rewritten dup.
    std::filesystem::remove_all(dirName(dupPath_));
    writeFile(dupPath_, data_);
    error err = replace([&] { c.meddle(dupPath_, keeperPath_); });
    EXPECT_EQ(err.message(), c.err);
    // No refusal may leave a temporary clone behind.
    EXPECT_TRUE(cloneLeftovers(dirName(dupPath_)).empty());
  }

  // Attributes that differ from the keeper's at scan time: the copies are
  // not the same file to their users.
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{{"user.extra", "1"}, {"user.a", "2"}}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dirName(dupPath_));
    writeFile(dupPath_, data_);
    // The keeper holds user.a=1. Before it is recorded, the dup gets either an extra name or
    // user.a with another value.
    ASSERT_EQ(testing::setLinkXattr(keeperPath_, "user.a", "1"), 0);
    // std::string(value, 1) takes the value's first character.
    ASSERT_EQ(testing::setLinkXattr(dupPath_.c_str(), name, std::string(value, 1)), 0);
    const uint64_t before = inode(dupPath_);
    EXPECT_EQ(replace().message(), attrs);
    // The mismatch is refused before anything changes: the same inode, with private blocks kept.
    EXPECT_EQ(inode(dupPath_), before);
    EXPECT_GT(*privateSize(dupPath_), 0);
  }
  }
}

TEST_F(CloneReplace, AFolderSwappedForALinkCannotSendTheCloneElsewhere) {
  // A folder on the dup's way now leads to another tree holding an
  // identical file under the same name: that file is not the one the scan
  // saw, and nothing is made beside it.
  const std::string other = base_ + "/other";
  writeFile(other + "/node_modules/k.js", data_);
  const uint64_t otherIno = inode(other + "/node_modules/k.js");
  error err = replace([&] {
    // wt is moved aside and a link named wt put in its place, leading into the other tree.
    std::filesystem::rename(base_ + "/wt", base_ + "/moved");
    ASSERT_EQ(testing::makeSymlink(other, (base_ + "/wt")), 0);
  });
  // The folder is reached through the link, but the file found there is not the recorded inode, so
  // it reads as changed.
  EXPECT_EQ(err.message(), dupPath_ + " changed since the scan");
  // The other tree's file keeps its inode, and no clone is made beside it.
  EXPECT_EQ(inode(other + "/node_modules/k.js"), otherIno);
  EXPECT_TRUE(cloneLeftovers(other + "/node_modules").empty());

  // The dup's own folder swapped for a link is not even opened.
  ASSERT_EQ(testing::removeFile((base_ + "/wt")), 0);
  std::filesystem::rename(base_ + "/moved", base_ + "/wt");
  err = replace([&] {
    // Now node_modules itself is a link to the other tree's node_modules.
    std::filesystem::rename(dirName(dupPath_), base_ + "/moved");
    ASSERT_EQ(testing::makeSymlink((other + "/node_modules"), dirName(dupPath_)), 0);
  });
  // Only a failure is required here, whatever error the folder open gives.
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(inode(other + "/node_modules/k.js"), otherIno);
  EXPECT_TRUE(cloneLeftovers(other + "/node_modules").empty());
}

TEST_F(CloneReplace, AKeeperThatChangedIsNotCloned) {
  const dupFile keeper = record(keeperPath_, false);
  const dupFile dup = record(dupPath_, true);
  // Swapped for a link to an identical file: not followed.
  const std::string elsewhere = base_ + "/elsewhere.js";
  writeFile(elsewhere, data_);
  // The keeper is moved aside and a link to an identical file put at its name.
  std::filesystem::rename(keeperPath_, base_ + "/old-keeper.js");
  ASSERT_EQ(testing::makeSymlink(elsewhere, keeperPath_), 0);
  // openUnchanged does not follow the link, so the keeper is refused.
  EXPECT_FALSE(openUnchanged(keeper).ok());
  // The group's one dup is counted as skipped, with no bytes.
  dedupeOutcome o = applyDedupe({dupGroup{keeper, {dup}}});
  EXPECT_EQ(o.replaced, 0);
  EXPECT_EQ(o.skipped, 1);
  EXPECT_EQ(o.bytes, 0);
}

TEST_F(CloneReplace, ACloneThatDoesNotMatchIsRemoved) {
  dupFile keeper = record(keeperPath_, false);
  dupFile dup = record(dupPath_, true);
  // As if the keeper had been written between its check and the clone.
  dup.sum.assign(64, '0');
  auto fd = openUnchanged(keeper);
  ASSERT_TRUE(fd.ok());
  fileHasher hasher;
  const uint64_t before = inode(dupPath_);
  // Neither file has attributes here, so the empty map matches the dup's.
  EXPECT_EQ(replaceWithClone(fd->get(), keeper, dup, {}, hasher).message(),
            "clone of " + keeperPath_ + " doesn't match");
  // The dup is untouched, and the temporary clone has been removed.
  EXPECT_EQ(inode(dupPath_), before);
  EXPECT_TRUE(cloneLeftovers(dirName(dupPath_)).empty());
}

TEST_F(CloneReplace, ARunCountsWhatItReplacedAndSkipped) {
  // Two groups, three dups; one dup changes before the run.
  const std::string second = base_ + "/wt2/node_modules/k.js";
  writeFile(second, data_);
  const std::string otherData(9000, 'o');
  const std::string otherKeeper = base_ + "/repo/node_modules/o.js";
  const std::string otherDup = base_ + "/wt/node_modules/o.js";
  writeFile(otherKeeper, otherData);
  writeFile(otherDup, otherData);
  // The records are taken here, as a scan would take them, before second is rewritten.
  std::vector<dupGroup> groups = {
      {record(keeperPath_, false), {record(dupPath_, true), record(second, true)}},
      {record(otherKeeper, false), {record(otherDup, true)}},
  };
  writeFile(second, data_);  // rewritten: a new modification time
  dedupeOutcome o = applyDedupe(groups);
  EXPECT_EQ(o.replaced, 2);
  EXPECT_EQ(o.skipped, 1);
  // Only the two replaced dups add their recorded private bytes; the skipped one adds nothing.
  EXPECT_EQ(o.bytes, groups[0].dups[0].priv + groups[1].dups[0].priv);
  EXPECT_GT(o.bytes, 20'000);

  // Again: the replaced copies share all their blocks now (or are new
  // files), so nothing is touched.
  o = applyDedupe(groups);
  EXPECT_EQ(o.replaced, 0);
  EXPECT_EQ(o.skipped, 3);
  EXPECT_EQ(o.bytes, 0);
}

TEST_F(CloneReplace, AKilledRunLeavesAtMostOneTemporaryClone) {
  // Enough work that the run is still going when it is killed.
  constexpr int kGroups = 300;
  // 300 groups, each a keeper and three dups: 900 files to replace.
  std::vector<dupGroup> groups;
  for (int g = 0; g < kGroups; g++) {
    std::string data = data_;
    // The group number's low and high bytes go into the first two bytes, so no two groups share
    // content; for example, 299 gives bytes 43 and 1.
    data[0] = static_cast<char>(g);
    data[1] = static_cast<char>(g >> 8);
    const std::string name = "/node_modules/f" + std::to_string(g) + ".js";
    writeFile(base_ + "/repo" + name, data);
    dupGroup group{record(base_ + "/repo" + name, false), {}};
    for (const char* wt : {"/wt1", "/wt2", "/wt3"}) {
      writeFile(base_ + wt + name, data);
      group.dups.push_back(record(base_ + wt + name, true));
    }
    groups.push_back(std::move(group));
  }

  // The run happens in a forked child, so it can be killed partway through.
  const pid_t child = testing::forkRunning([&groups] {
    applyDedupe(groups);
    return 0;
  });
  ASSERT_GE(child, 0);
  // Killed once the first copy has been replaced (a new file, or its
  // blocks shared in place), mid-run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A new inode or no private bytes marks the first dup as replaced, whichever way the run
  // replaced it.
  const uint64_t first = inode(groups[0].dups[0].path);
  auto replaced = [&] {
    return inode(groups[0].dups[0].path) != first || privateSize(groups[0].dups[0].path) == 0;
  };
  // Polls every 200 microseconds, for 20 seconds at most.
  while (!replaced() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Fails when the child had already finished, since a run that completed says nothing about a
  // kill.
  ASSERT_TRUE(testing::killAndReap(child)) << "the run ended before it was killed";

  int leftovers = 0;
  // Counts temporary clones anywhere below the test's folder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(base_)) {
    leftovers += e.path().filename().string().rfind(".tarn-clone-", 0) == 0 ? 1 : 0;
  }
  EXPECT_LE(leftovers, 1);
  // Replaced or not, every copy is still there with its content.
  for (const dupGroup& g : groups) {
    // Each dup's digest still equals the one recorded for it.
    for (const dupFile& d : g.dups) EXPECT_EQ(hashFile(d.path, 0).sum, d.sum) << d.path;
  }
}

TEST(CloneReplaceParts, ModeBitsAndAttributes) {
  constexpr uint32_t kFile = testing::kModeRegularFile;
  // Each pair is a mode word and the bits modeBits keeps: type bits go, while set-id and sticky
  // bits stay, even for a link's mode.
  const std::pair<uint32_t, uint32_t> modes[] = {
      {kFile | 0644, 0644}, {kFile | 0755, 0755},   {kFile | 04755, 04755},
      {kFile | 02711, 02711}, {kFile | 01777, 01777}, {testing::kModeSymlink | 0777, 0777},
  };
  for (const auto& [mode, bits] : modes) EXPECT_EQ(modeBits(mode), bits) << std::oct << mode;

  EXPECT_TRUE(sameAttrs({}, {}));
  // Insertion order does not matter: two maps with the same pairs compare equal.
  EXPECT_TRUE(sameAttrs({{"user.a", "1"}, {"user.b", ""}}, {{"user.b", ""}, {"user.a", "1"}}));
  EXPECT_FALSE(sameAttrs({{"user.a", "1"}}, {{"user.a", "2"}}));
  // An extra name on one side, or an empty map against a non-empty one, makes them differ.
  EXPECT_FALSE(sameAttrs({{"user.a", "1"}}, {{"user.a", "1"}, {"user.b", "1"}}));
  EXPECT_FALSE(sameAttrs({{"user.a", "1"}}, {}));
}

}  // namespace
}  // namespace tarn
