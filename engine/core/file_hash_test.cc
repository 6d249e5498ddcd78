/*
 * Tests the SHA-256 helpers: digests and byte counts for whole files and for prefixes, reuse of
 * one hasher across files and descriptors, failures that leave the digest empty, and hashing that
 * leaves a file's access time as it was.
 */
#include "core/file_hash.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/file_io.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(HashFile, DigestsOfWholeFilesAndPrefixes) {
  TempDir dir;
  writeFile(dir / "empty", "");
  writeFile(dir / "abc", "abc");
  // Over one read buffer, so the digest spans several reads.
  std::string big(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 256 KiB read size, so the
  // twelve reads of this 3 MiB file each see different bytes.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i % 251);
  writeFile(dir / "big", big);
  writeFile(dir / "abcdef", "abcdef");

  struct {
    std::string name;
    int64_t limit;
    std::string sum;
    int64_t read;
  } cases[] = {
      {"empty", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0},
      {"abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3},
      {"abc", 100, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3},
      {"abcdef", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3},
      {"abcdef", -1, hashFile(dir / "abcdef", 0).sum, 6},
  };
  for (const auto& c : cases) {
    fileDigest d = hashFile(dir / c.name, c.limit);
    EXPECT_TRUE(d.err.ok()) << c.name << ": " << d.err.message();
    EXPECT_EQ(d.sum, c.sum) << c.name << " " << c.limit;
    EXPECT_EQ(d.bytesRead, c.read) << c.name << " " << c.limit;
  }

  // One hasher for many files gives each its own digest, and a descriptor
  // is read from its start whatever its offset.
  fileHasher hasher;
  const fileDigest whole = hasher.hashFile(dir / "big", 0);
  EXPECT_EQ(whole.bytesRead, static_cast<int64_t>(big.size()));
  // Each call starts the digest over, so the earlier 3 MiB file leaves no trace in this one.
  EXPECT_EQ(hasher.hashFile(dir / "abc", 0).sum, cases[1].sum);
  platform::uniqueFd fd;
  ASSERT_EQ(platform::openToRead(platform::kCwd, (dir / "big").c_str(), &fd), 0);
  std::string skipped;
  // Moves the descriptor's offset; hashFd reads at explicit offsets from 0, so the digest below
  // still matches the whole file.
  ASSERT_EQ(platform::readUpTo(fd.get(), 12345, &skipped), 0);
  EXPECT_EQ(hasher.hashFd(fd.get(), 0, "big").sum, whole.sum);
  EXPECT_EQ(hasher.hashFd(fd.get(), 65536, "big").bytesRead, 65536);
  // The 65536-byte prefix is a strict part of the file, so its digest differs.
  EXPECT_NE(hasher.hashFd(fd.get(), 65536, "big").sum, whole.sum);
}

TEST(HashFile, FailuresGiveNoDigest) {
  TempDir dir;
  fileDigest missing = hashFile(dir / "missing", 0);
  EXPECT_EQ(missing.sum, "");
  EXPECT_EQ(missing.bytesRead, 0);
  // The message is the operation, the path and the errno text, built by error::fromErrno.
  EXPECT_EQ(missing.err.message(), "open " + (dir / "missing") + ": no such file or directory");

  // A symbolic link is not followed, even to a readable file.
  writeFile(dir / "real", "data");
  // openContent opens with followLink false, so the open fails on the link itself.
  ASSERT_EQ(testing::makeSymlink("real", (dir / "link")), 0);
  fileDigest link = hashFile(dir / "link", 0);
  EXPECT_EQ(link.sum, "");
  EXPECT_FALSE(link.err.ok());

  // A folder opens but cannot be read.
  fileDigest folder = hashFile(dir.path(), 0);
  EXPECT_EQ(folder.sum, "");
  // The error comes from the read step, not the open, so the text begins with "read".
  EXPECT_EQ(folder.err.message(), "read " + dir.path() + ": is a directory");
}

TEST(HashFile, LeavesAccessTimesAlone) {
  TempDir dir;
  constexpr int64_t kLongAgo = 1'000'000'000;  // before the files' change time, so a read moves it
  for (const char* name : {"hashed", "read"}) {
    writeFile(dir / name, "content");
    platform::fileStat st;
    ASSERT_EQ(testing::statPath(dir / name, &st), 0);
    ASSERT_EQ(testing::setPathTimes(dir / name, {kLongAgo, 0}, st.mtime), 0);
  }
  ASSERT_EQ(hashFile(dir / "hashed", 0).err.message(), "");
  platform::uniqueFd fd;
  // A control file opened and read in the plain way shows whether this file system moves access
  // times on reads at all.
  ASSERT_EQ(platform::openToRead(platform::kCwd, (dir / "read").c_str(), &fd), 0);
  std::string text;
  ASSERT_EQ(platform::readUpTo(fd.get(), 16, &text), 0);
  ASSERT_FALSE(text.empty());

  platform::fileStat hashed {}, read {};
  ASSERT_EQ(testing::statPath((dir / "hashed"), &hashed), 0);
  ASSERT_EQ(testing::statPath((dir / "read"), &read), 0);
  // If even a plain read left the time alone, the hashed file's time proves nothing.
  if (read.atime.sec == kLongAgo) GTEST_SKIP() << "this file system keeps access times on every read";
  // openContent asks to keep the access time, so it must still be kLongAgo.
  EXPECT_EQ(hashed.atime.sec, kLongAgo);
}

}  // namespace
}  // namespace tarn
