/*
 * Tests the Linux file-system layer against real files in temporary folders: the directory reader
 * under each stat policy, opening folders, disk space, times, mount lookup, extended attributes,
 * cloning and private-size accounting, file kinds and temp folders. readAll lists a folder through
 * dirReader and keys entries by name so cases can look them up. Clone tests come in two kinds: one
 * runs only where the temp volume cannot clone and checks the refusal, while the ReflinkTest
 * fixture supplies a cloning volume through volumePath and at. Some checks skip rather than fail
 * when the environment lacks a capability, such as mounting a tmpfs.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/dir_reader.h"

namespace tarn::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

// Creates with mode 0644 when O_CREAT is given; a failed open is recorded as a test failure but
// the invalid descriptor is still returned.
uniqueFd openOrFail(const std::string& path, int flags) {
  uniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd.valid()) << path;
  return fd;
}

// err receives the reader's return code; a failed open or read yields an empty map, and indexing a
// missing name later default-constructs an entry, which is why callers assert the size first.
std::map<std::string, dirEntry> readAll(const std::string& folder, statPolicy policy, int* err = nullptr) {
  uniqueFd fd;
  EXPECT_EQ(openFolder(AT_FDCWD, folder.c_str(), &fd), 0) << folder;
  dirReader reader;
  std::vector<dirEntry> entries;
  int rc = reader.read(fd.get(), policy, &entries);
  if (err != nullptr) *err = rc;
  std::map<std::string, dirEntry> byName;
  for (auto& e : entries) byName[e.name] = e;
  return byName;
}

TEST(DirReader, KindsAndMetadataByPolicy) {
  TempDir dir;
  writeFile(dir / "file", std::string(5000, 'x'));
  testing::makeDirs(dir / "sub");
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  // Each policy lists which entries must carry a stat: kindsOnly none, files only the regular
  // file, nonFolders everything but the subfolder.
  struct {
    statPolicy policy;
    std::vector<std::string> statted;
  } cases[] = {
      {statPolicy::kindsOnly, {}},
      {statPolicy::files, {"file"}},
      {statPolicy::nonFolders, {"file", "link", "pipe"}},
  };
  for (const auto& c : cases) {
    auto entries = readAll(dir.path(), c.policy);
    ASSERT_EQ(entries.size(), 4u);  // no "." or ".."
    EXPECT_EQ(entries["file"].kind, fileKind::regular);
    EXPECT_EQ(entries["sub"].kind, fileKind::folder);
    EXPECT_EQ(entries["link"].kind, fileKind::symlink);
    EXPECT_EQ(entries["pipe"].kind, fileKind::other);
    // hasStat must be true exactly for the names listed in the case.
    for (auto& [name, e] : entries) {
      bool want = std::count(c.statted.begin(), c.statted.end(), name) > 0;
      EXPECT_EQ(e.hasStat, want) << name;
    }
  }

  // Compares the reader's stat of file with lstat field by field, all three timestamps to the
  // nanosecond.
  auto entries = readAll(dir.path(), statPolicy::nonFolders);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "file").c_str(), &st), 0);
  const fileStat& f = entries["file"].stat;
  EXPECT_EQ(f.dev, st.st_dev);
  EXPECT_EQ(f.ino, st.st_ino);
  EXPECT_EQ(entries["file"].ino, st.st_ino);
  EXPECT_EQ(f.nlink, 1u);
  EXPECT_EQ(f.size, 5000);
  EXPECT_TRUE(f.hasBlocks);
  EXPECT_EQ(f.blocks, st.st_blocks);
  EXPECT_EQ(f.mtime, (fileTime{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)}));
  EXPECT_EQ(f.atime, (fileTime{st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)}));
  EXPECT_EQ(f.ctime, (fileTime{st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)}));
  EXPECT_EQ(f.uid, st.st_uid);
  EXPECT_EQ(f.gid, st.st_gid);
  EXPECT_EQ(f.flags, 0u);
  // A symlink's own size is the length of its target text, four bytes for "file".
  EXPECT_EQ(entries["link"].stat.size, 4);  // the link itself, not "file"
}

TEST(DirReader, ReadsFoldersLargerThanOneBuffer) {
  TempDir dir;
  // Long names make this several 128 KiB listings.
  const std::string stem(180, 'n');
  // Each descriptor closes at the end of its iteration, so the count of open files stays small
  // while 2000 are created.
  for (int i = 0; i < 2000; i++) {
    uniqueFd fd = openOrFail(dir / (stem + std::to_string(i)), O_WRONLY | O_CREAT);
  }
  dirReader reader;
  std::vector<dirEntry> entries;
  // The second round expecting exactly 2000 again shows that the reused reader replaces entries
  // rather than appending to them.
  for (int round = 0; round < 2; round++) {  // the reader is reused
    uniqueFd fd;
    ASSERT_EQ(openFolder(AT_FDCWD, dir.path().c_str(), &fd), 0);
    ASSERT_EQ(reader.read(fd.get(), statPolicy::files, &entries), 0);
    EXPECT_EQ(entries.size(), 2000u);
    EXPECT_TRUE(std::all_of(entries.begin(), entries.end(), [](const dirEntry& e) { return e.hasStat; }));
  }
}

// A descriptor to a regular file is not a folder, so read returns ENOTDIR and yields no entries.
TEST(DirReader, ListingErrorIsReturned) {
  TempDir dir;
  writeFile(dir / "file", "x");
  uniqueFd fd = openOrFail(dir / "file", O_RDONLY);
  dirReader reader;
  std::vector<dirEntry> entries;
  EXPECT_EQ(reader.read(fd.get(), statPolicy::files, &entries), ENOTDIR);
  EXPECT_TRUE(entries.empty());
}

// fd stays invalid after the failed open and becomes valid only with followLink.
TEST(OpenFolder, LinksAreNotFollowedUnlessAsked) {
  TempDir dir;
  testing::makeDirs(dir / "real");
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  uniqueFd fd;
  EXPECT_EQ(openFolder(AT_FDCWD, (dir / "link").c_str(), &fd), ENOTDIR);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(openFolder(AT_FDCWD, (dir / "link").c_str(), &fd, /*followLink=*/true), 0);
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(openFolder(AT_FDCWD, (dir / "missing").c_str(), &fd), ENOENT);
}

// Capacity must equal the raw product; free is only bounded, since other processes change it
// between the two statvfs calls. A missing path gives zeros rather than an error.
TEST(DiskSpace, MatchesTheVolume) {
  struct statvfs vfs;
  ASSERT_EQ(::statvfs("/", &vfs), 0);
  volumeSpace space = diskSpace("/");
  EXPECT_EQ(space.capacity, static_cast<int64_t>(vfs.f_blocks * vfs.f_frsize));
  EXPECT_GT(space.free, 0);
  EXPECT_LE(space.free, space.capacity);
  volumeSpace missing = diskSpace("/no/such/folder");
  EXPECT_EQ(missing.free, 0);
  EXPECT_EQ(missing.capacity, 0);
}

// Times are set on the target and read through the link, so matching values show statTimes follows
// links; birth is checked only when the file system reports it.
TEST(StatTimes, FollowsLinksAndReadsEachTime) {
  TempDir dir;
  writeFile(dir / "f", "x");
  const struct timespec times[2] = {{1700000100, 5}, {1700000000, 7}};  // access, modification
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);
  fileTimes t;
  ASSERT_EQ(statTimes(dir / "link", &t), 0);
  EXPECT_EQ(t.access, (fileTime{1700000100, 5}));
  EXPECT_EQ(t.modify, (fileTime{1700000000, 7}));
  if (t.hasBirth) {
    EXPECT_GT(t.birth.sec, 1700000100);  // made just now
  }
  EXPECT_EQ(statTimes(dir / "missing", &t), ENOENT);
}

TEST(MountPoint, DeepestMountHoldingThePath) {
  std::string mp;
  ASSERT_EQ(mountPointOf("/proc/self/status", &mp), 0);
  EXPECT_EQ(mp, "/proc");
  ASSERT_EQ(mountPointOf("/", &mp), 0);
  EXPECT_EQ(mp, "/");
  // realpath fails for a missing path, so ENOENT comes from that first step.
  EXPECT_EQ(mountPointOf("/no/such/path", &mp), ENOENT);

  // A mount point whose name the mount table escapes, reached through a link.
  TempDir dir;
  const std::string spaced = dir / "a b";
  testing::makeDirs(spaced);
  // Mounting needs privileges, so this part is skipped where the mount fails.
  if (::mount("tarn-test", spaced.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  testing::makeDirs(spaced + "/inner");
  ASSERT_EQ(::symlink((spaced + "/inner").c_str(), (dir / "link").c_str()), 0);
  // The result is taken before the detach so the table still lists the mount; the link resolves to
  // spaced/inner, whose deepest mount is spaced, listed with its space escaped.
  const int rc = mountPointOf(dir / "link", &mp);
  ::umount2(spaced.c_str(), MNT_DETACH);
  ASSERT_EQ(rc, 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(spaced.c_str(), real), nullptr);
  // Compared with the resolved path, since the temp folder itself may lie behind a link.
  EXPECT_EQ(mp, real);
}

TEST(Xattrs, ListGetSetThroughDescriptor) {
  TempDir dir;
  writeFile(dir / "f", "x");
  uniqueFd fd = openOrFail(dir / "f", O_RDONLY);
  std::vector<std::string> names;
  ASSERT_EQ(listXattrs(fd.get(), &names), 0);
  EXPECT_TRUE(names.empty());
  // A value holding NUL and high bytes, and an empty one, check that getXattr keeps exact lengths.
  const std::string binary("a\0b\xff", 4);
  ASSERT_EQ(setXattr(fd.get(), "user.one", binary), 0);
  ASSERT_EQ(setXattr(fd.get(), "user.two", ""), 0);
  ASSERT_EQ(listXattrs(fd.get(), &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.one", "user.two"}));
  std::string value;
  ASSERT_EQ(getXattr(fd.get(), "user.one", &value), 0);
  EXPECT_EQ(value, binary);
  ASSERT_EQ(getXattr(fd.get(), "user.two", &value), 0);
  EXPECT_EQ(value, "");
  EXPECT_EQ(getXattr(fd.get(), "user.none", &value), ENODATA);
}

// Where cloning is unsupported, privateSizeAt refuses with ENOTSUP and a failed clone leaves no
// destination file.
TEST(Clones, NotOnAVolumeThatCannotClone) {
  TempDir dir;  // the temp folder is on ext4 here
  if (canClone(dir.path())) GTEST_SKIP() << "the temp folder's volume can clone";
  writeFile(dir / "a", std::string(8192, 'a'));
  int64_t bytes = -1;
  EXPECT_EQ(privateSizeAt(AT_FDCWD, (dir / "a").c_str(), &bytes), ENOTSUP);
  EXPECT_NE(cloneFile(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str()), 0);
  EXPECT_FALSE(testing::pathExists(dir / "b"));
}

class ReflinkTest : public testing::ReflinkSuite {};

// Returns -1, after recording a failure, when the size cannot be read.
int64_t privateOf(const std::string& path) {
  int64_t bytes = -1;
  EXPECT_EQ(privateSizeAt(AT_FDCWD, path.c_str(), &bytes), 0) << path;
  return bytes;
}

TEST_F(ReflinkTest, CloneSharesEveryBlockUntilOneIsWritten) {
  EXPECT_TRUE(canClone(volumePath()));
  // The byte pattern shifts by one per 4096-byte block, so the 256 blocks of this 1 MiB file all
  // hold different bytes.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4096);
  writeFile(at("keeper"), data, 0750);
  ASSERT_EQ(privateOf(at("keeper")), 1 << 20);

  ASSERT_EQ(cloneFile(AT_FDCWD, at("keeper").c_str(), AT_FDCWD, at("dup").c_str()), 0);
  EXPECT_EQ(testing::readFile(at("dup")), data);
  struct stat st;
  ASSERT_EQ(::stat(at("dup").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // dup has its full 1 MiB allocated yet zero private bytes, as has keeper, since every extent is
  // now shared.
  EXPECT_EQ(st.st_blocks * 512, 1 << 20);  // allocated in full
  EXPECT_EQ(privateOf(at("dup")), 0);
  EXPECT_EQ(privateOf(at("keeper")), 0);

  // Rewriting one block gives the copy that block of its own.
  uniqueFd fd = openOrFail(at("dup"), O_WRONLY);
  // Writing 7 bytes at offset 8192 touches one 4096-byte block, so each file then owns exactly
  // that block; fsync makes the new extent visible to FIEMAP.
  ASSERT_EQ(::pwrite(fd.get(), "changed", 7, 8192), 7);
  ASSERT_EQ(::fsync(fd.get()), 0);
  EXPECT_EQ(privateOf(at("dup")), 4096);
  EXPECT_EQ(privateOf(at("keeper")), 4096);

  // A clone never replaces an existing file, and a link is not followed.
  EXPECT_EQ(cloneFile(AT_FDCWD, at("keeper").c_str(), AT_FDCWD, at("dup").c_str()), EEXIST);
  ASSERT_EQ(::symlink("keeper", at("link").c_str()), 0);
  EXPECT_EQ(cloneFile(AT_FDCWD, at("link").c_str(), AT_FDCWD, at("fromlink").c_str()), ELOOP);
  EXPECT_FALSE(testing::pathExists(at("fromlink")));
  int64_t bytes;
  EXPECT_EQ(privateSizeAt(AT_FDCWD, at("link").c_str(), &bytes), ELOOP);
}

TEST_F(ReflinkTest, CloneFromAnOpenFileHandsBackTheNewFile) {
  // The 0755 source mode is not carried over: cloneFromFd leaves the new file at 0600.
  writeFile(at("src"), std::string(10000, 'c'), 0755);
  uniqueFd src = openOrFail(at("src"), O_RDONLY);
  uniqueFd made;
  ASSERT_EQ(cloneFromFd(src.get(), AT_FDCWD, at("made").c_str(), &made), 0);
  ASSERT_TRUE(made.valid());
  EXPECT_EQ(testing::readFile(at("made")), std::string(10000, 'c'));
  fileStat st;
  ASSERT_EQ(statFd(made.get(), &st), 0);
  EXPECT_EQ(st.mode & 07777, 0600u);  // the caller sets the mode
  EXPECT_EQ(privateOf(at("made")), 0);
  // The descriptor can write: metadata is set through it.
  EXPECT_EQ(::fchmod(made.get(), 0640), 0);
  EXPECT_EQ(setXattr(made.get(), "user.k", "v"), 0);

  // An existing name or a link there is never replaced, and a failed clone
  // leaves nothing behind.
  uniqueFd untouched;
  EXPECT_EQ(cloneFromFd(src.get(), AT_FDCWD, at("made").c_str(), &untouched), EEXIST);
  ASSERT_EQ(::symlink("elsewhere", at("dangling").c_str()), 0);
  // A dangling link at the destination is not followed, so its target is never created.
  EXPECT_EQ(cloneFromFd(src.get(), AT_FDCWD, at("dangling").c_str(), &untouched), EEXIST);
  EXPECT_FALSE(testing::pathExists(at("elsewhere")));
  uniqueFd folder;
  ASSERT_EQ(openFolder(AT_FDCWD, volumePath().c_str(), &folder), 0);
  // Cloning from a folder descriptor fails in FICLONE after the destination was made; the cleanup
  // removes it and out stays untouched.
  EXPECT_NE(cloneFromFd(folder.get(), AT_FDCWD, at("fromfolder").c_str(), &untouched), 0);
  EXPECT_FALSE(testing::pathExists(at("fromfolder")));
  EXPECT_FALSE(untouched.valid());
}

TEST_F(ReflinkTest, SparseAndEmptyFiles) {
  uniqueFd fd = openOrFail(at("sparse"), O_WRONLY | O_CREAT);
  // One 4096-byte block written at 1 GiB leaves a hole before it, so only 4096 private bytes
  // count; an empty file has no extents and reports 0.
  ASSERT_EQ(::pwrite(fd.get(), std::string(4096, 's').data(), 4096, 1LL << 30), 4096);
  ASSERT_EQ(::fsync(fd.get()), 0);
  EXPECT_EQ(privateOf(at("sparse")), 4096);
  writeFile(at("empty"), "");
  EXPECT_EQ(privateOf(at("empty")), 0);
}

TEST(FileKinds, CharDevicesAndExecutables) {
  TempDir dir;
  writeFile(dir / "tool", "#!/bin/sh\n", 0755);
  writeFile(dir / "text", "x", 0644);
  testing::makeDirs(dir / "folder");
  ASSERT_EQ(::symlink("tool", (dir / "link").c_str()), 0);
  const struct {
    const char* name;
    bool executable;
  } cases[] = {{"tool", true}, {"link", true}, {"text", false}, {"folder", false}, {"missing", false}};
  for (const auto& c : cases) EXPECT_EQ(isExecutable(dir / c.name), c.executable) << c.name;

  EXPECT_TRUE(isCharDevice(openOrFail("/dev/null", O_RDONLY).get()));
  EXPECT_FALSE(isCharDevice(openOrFail(dir / "text", O_RDONLY).get()));
  // A descriptor of -1 makes fstat fail, so the answer is false.
  EXPECT_FALSE(isCharDevice(-1));
}

TEST(Folders, WorkingFolderAndTempFolders) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string path;
  ASSERT_EQ(workingFolderPath(&path), 0);
  EXPECT_EQ(path, cwd);

  TempDir dir;
  // mkdtemp replaces the trailing XXXXXX in place, so two calls from copies of one template give
  // different folders, each mode 0700; a template without the pattern gives EINVAL.
  std::string first = dir / "work-XXXXXX", second = first;
  ASSERT_EQ(makeTempFolder(&first), 0);
  ASSERT_EQ(makeTempFolder(&second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find("XXXXXX"), std::string::npos);
  fileStat st;
  ASSERT_EQ(statAt(kCwd, first.c_str(), &st), 0);
  EXPECT_EQ(st.kind, fileKind::folder);
  EXPECT_EQ(st.mode & 0777, 0700u);
  std::string bad = dir / "no-pattern";
  EXPECT_EQ(makeTempFolder(&bad), EINVAL);
}

}  // namespace
}  // namespace tarn::platform
