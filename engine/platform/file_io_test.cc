/*
 * Tests file_io.h on real files, links, FIFOs and pipes in temporary folders. The cases cover
 * refusing final symbolic links, reading up to a cap, a deadline or the end, creating and renaming
 * without replacing, exclusive locks and whole appends, times and resolved paths, byte-wise line
 * reads and the null device. Pipes let a test choose exactly when input arrives and when it ends.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/dir_reader.h"

namespace tarn::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(FileIo, OpensRefuseFinalLinksUnlessAskedToFollow) {
  TempDir dir;
  writeFile(dir / "file", "content");
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  uniqueFd fd;
  // Both opens default to not following, so the link fails with ELOOP and fd is never set.
  EXPECT_EQ(openToRead(AT_FDCWD, (dir / "link").c_str(), &fd), ELOOP);
  EXPECT_EQ(openOrCreateAt(AT_FDCWD, (dir / "link").c_str(), openAccess::append, 0600, &fd), ELOOP);
  EXPECT_FALSE(fd.valid());
  for (bool keepAccessTime : {false, true}) {
    // The test's own user created the file, so the O_NOATIME open is allowed; both passes must
    // read the same content through the link.
    ASSERT_EQ(openToRead(AT_FDCWD, (dir / "link").c_str(), &fd, /*followLink=*/true, keepAccessTime), 0);
    std::string text;
    EXPECT_EQ(readUpTo(fd.get(), SIZE_MAX, &text), 0);
    EXPECT_EQ(text, "content");
  }
  // A FIFO opens at once instead of waiting for a writer.
  ASSERT_EQ(openToRead(AT_FDCWD, (dir / "pipe").c_str(), &fd), 0);
  fileStat st;
  ASSERT_EQ(statFd(fd.get(), &st), 0);
  // A FIFO is neither a regular file, a folder nor a link, so statFd reports it as other.
  EXPECT_EQ(st.kind, fileKind::other);
}

TEST(FileIo, ReadUpToStopsAtTheCapAndReadAtLeavesThePosition) {
  TempDir dir;
  writeFile(dir / "f", "0123456789");
  uniqueFd fd;
  ASSERT_EQ(openToRead(AT_FDCWD, (dir / "f").c_str(), &fd), 0);
  char buf[4];
  size_t got = 0;
  // Offset 6 of the 10-byte file yields bytes 6 to 9; offset 10 is the end and yields 0 bytes.
  ASSERT_EQ(readAt(fd.get(), buf, sizeof buf, 6, &got), 0);
  EXPECT_EQ(std::string(buf, got), "6789");
  ASSERT_EQ(readAt(fd.get(), buf, sizeof buf, 10, &got), 0);
  EXPECT_EQ(got, 0u);
  std::string text = ">";
  // readAt left the position at 0, so cap 4 appends "0123" after ">"; the next call continues from
  // byte 4 to the end.
  ASSERT_EQ(readUpTo(fd.get(), 4, &text), 0);
  EXPECT_EQ(text, ">0123");
  ASSERT_EQ(readUpTo(fd.get(), SIZE_MAX, &text), 0);
  EXPECT_EQ(text, ">0123456789");
}

// A pipe whose writer never closes: what arrived is kept and the deadline
// ends the wait; a closed pipe or the cap ends it at once.
TEST(FileIo, ReadUpToBeforeStopsAtTheDeadlineEndOrCap) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  uniqueFd readEnd(p[0]);
  uniqueFd writeEnd(p[1]);
  // Six bytes of unfinished JSON with the write end still open, so the reader never sees the end
  // and must time out.
  ASSERT_EQ(::write(writeEnd.get(), "{\"a\":1", 6), 6);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readUpToBefore(readEnd.get(), SIZE_MAX, start + std::chrono::milliseconds(200), &text), ETIMEDOUT);
  EXPECT_EQ(text, "{\"a\":1");
  // The call must wait at least the 200 ms deadline, and the 2-second bound catches a wait that
  // overruns it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  ASSERT_EQ(::write(writeEnd.get(), "}xyz", 4), 4);
  text.clear();
  // Cap 2 stops after "}x" and returns 0 at once, although the deadline is an hour away.
  EXPECT_EQ(readUpToBefore(readEnd.get(), 2, std::chrono::steady_clock::now() + std::chrono::hours(1), &text), 0);
  EXPECT_EQ(text, "}x");
  // Closing the only write end gives end of input, so the remaining "yz" is appended to "}x" and
  // the call returns at once.
  writeEnd.reset();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(readUpToBefore(readEnd.get(), SIZE_MAX, start + std::chrono::hours(1), &text), 0);
  EXPECT_EQ(text, "}xyz");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A deadline already past reads nothing, even from a ready file.
  EXPECT_EQ(readUpToBefore(readEnd.get(), SIZE_MAX, start - std::chrono::seconds(1), &text), ETIMEDOUT);
}

TEST(FileIo, NewFilesAndRenamesNeverReplaceUnasked) {
  TempDir dir;
  writeFile(dir / "old", "old");
  uniqueFd fd;
  EXPECT_EQ(createNewFile(AT_FDCWD, (dir / "old").c_str(), 0600, &fd), EEXIST);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  // A dangling link counts as something there: O_EXCL with O_NOFOLLOW refuses it, and "nowhere" is
  // not created through it.
  EXPECT_EQ(createNewFile(AT_FDCWD, (dir / "dangling").c_str(), 0600, &fd), EEXIST);
  EXPECT_FALSE(testing::pathExists(dir / "nowhere"));

  ASSERT_EQ(createNewFile(AT_FDCWD, (dir / "new").c_str(), 0600, &fd), 0);
  EXPECT_EQ(writeAll(fd.get(), "new"), 0);
  EXPECT_EQ(setMode(fd.get(), 0640), 0);
  EXPECT_EQ(syncFile(fd.get()), 0);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());

  EXPECT_EQ(renameAt(AT_FDCWD, (dir / "new").c_str(), AT_FDCWD, (dir / "old").c_str(), /*replace=*/false), EEXIST);
  EXPECT_EQ(testing::readFile(dir / "old"), "old");
  EXPECT_EQ(renameAt(AT_FDCWD, (dir / "new").c_str(), AT_FDCWD, (dir / "old").c_str(), /*replace=*/true), 0);
  EXPECT_EQ(testing::readFile(dir / "old"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
  // The mode set by fchmod is not reduced by the umask, and it stays with the file through the
  // rename.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FileIo, LocksAreExclusiveAndAppendsWhole) {
  TempDir dir;
  uniqueFd first, second;
  ASSERT_EQ(openOrCreateAt(AT_FDCWD, (dir / "log").c_str(), openAccess::append, 0600, &first), 0);
  ASSERT_EQ(openOrCreateAt(AT_FDCWD, (dir / "log").c_str(), openAccess::append, 0600, &second), 0);
  // Two separate opens give two open file descriptions, so flock treats them as two holders.
  ASSERT_EQ(lockFile(first.get(), /*wait=*/false), 0);
  EXPECT_EQ(lockFile(second.get(), /*wait=*/false), EWOULDBLOCK);
  unlockFile(first.get());
  EXPECT_EQ(lockFile(second.get(), /*wait=*/false), 0);
  unlockFile(second.get());

  // Each appendWhole takes and gives back the lock; with both descriptors in append mode the
  // second line lands after the first.
  EXPECT_EQ(appendWhole(first.get(), "one\n"), 0);
  EXPECT_EQ(appendWhole(second.get(), "two\n"), 0);
  EXPECT_EQ(testing::readFile(dir / "log"), "one\ntwo\n");
  // The lock was given back: another holder can take it at once.
  EXPECT_EQ(lockFile(second.get(), /*wait=*/false), 0);
}

TEST(FileIo, TimesAndResolvedPaths) {
  TempDir dir;
  testing::makeDirs(dir / "real");
  writeFile(dir / "real/f", "x");
  ASSERT_EQ(::symlink("real", (dir / "via").c_str()), 0);
  std::string resolved;
  ASSERT_EQ(resolvePath(dir / "via/./f", &resolved), 0);
  std::string real;
  ASSERT_EQ(resolvePath(dir / "real/f", &real), 0);
  EXPECT_EQ(resolved, real);
  EXPECT_EQ(resolvePath(dir / "via/missing", &resolved), ENOENT);

  uniqueFd fd;
  ASSERT_EQ(openToRead(AT_FDCWD, (dir / "real/f").c_str(), &fd), 0);
  // Access and modify differ in both seconds and nanoseconds, so times swapped or truncated to
  // seconds would fail.
  const fileTime access{1'600'000'000, 5}, modify{1'500'000'000, 7};
  ASSERT_EQ(setTimes(fd.get(), access, modify), 0);
  fileStat st;
  ASSERT_EQ(statFd(fd.get(), &st), 0);
  EXPECT_EQ(st.atime, access);
  EXPECT_EQ(st.mtime, modify);

  EXPECT_EQ(makeFolderAt(AT_FDCWD, (dir / "made").c_str(), 0700), 0);
  EXPECT_EQ(makeFolderAt(AT_FDCWD, (dir / "made").c_str(), 0700), EEXIST);
  EXPECT_TRUE(folderReadable(dir / "made"));
  // folderReadable follows the link "via" to a folder; a plain file and a missing path both give
  // false.
  EXPECT_TRUE(folderReadable(dir / "via"));
  EXPECT_FALSE(folderReadable(dir / "real/f"));
  EXPECT_FALSE(folderReadable(dir / "missing"));
}

TEST(FileIo, ReadsLinesByteByByteAndSomeBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  uniqueFd reader(fds[0]), writer(fds[1]);
  // Two lines and a last piece with no line feed; closing the writer then ends the input.
  ASSERT_EQ(writeAll(writer.get(), "yes\nrest\nno end"), 0);
  writer.reset();

  std::string line;
  ASSERT_EQ(readLineBytewise(reader.get(), &line), 0);
  EXPECT_EQ(line, "yes");
  // Nothing past the line was taken from the input.
  char buf[5];
  size_t got = 0;
  // Reading exactly "rest\n" shows readLineBytewise took only "yes\n" from the pipe.
  ASSERT_EQ(readSome(reader.get(), buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "rest\n");
  line.clear();
  ASSERT_EQ(readLineBytewise(reader.get(), &line), 0);
  EXPECT_EQ(line, "no end");
  ASSERT_EQ(readSome(reader.get(), buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);

  line = "kept";
  // On a bad descriptor the first read fails with EBADF, and the earlier content stays because
  // readLineBytewise only appends.
  EXPECT_EQ(readLineBytewise(-1, &line), EBADF);
  EXPECT_EQ(line, "kept");
  EXPECT_EQ(readSome(-1, buf, sizeof buf, &got), EBADF);
}

TEST(FileIo, NullDeviceOpensForEachAccess) {
  uniqueFd null;
  ASSERT_EQ(openNullDevice(openAccess::read, &null), 0);
  char c;
  // got starts at 1 so that reading 0 proves readSome set it.
  size_t got = 1;
  EXPECT_EQ(readSome(null.get(), &c, 1, &got), 0);
  EXPECT_EQ(got, 0u);
  // A descriptor opened read-only refuses writes with EBADF.
  EXPECT_EQ(writeAll(null.get(), "x"), EBADF);
  for (openAccess access : {openAccess::write, openAccess::readWrite, openAccess::append}) {
    ASSERT_EQ(openNullDevice(access, &null), 0);
    EXPECT_EQ(writeAll(null.get(), "gone"), 0);
  }
}

}  // namespace
}  // namespace tarn::platform
