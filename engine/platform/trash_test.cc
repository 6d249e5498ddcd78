/*
 * Tests the descriptor-based move into the Trash. Each fixture test builds a home under a
 * temporary folder and points HOME at it with XDG_DATA_HOME unset, so the home Trash is
 * $HOME/.local/share/Trash. It then calls moveToTrash or entryAt and checks the names chosen in
 * files/, the text of info/, what stayed in place and the error and message returned. Some tests
 * run the same calls on a thread whose seccomp filter refuses openat2, to reach the
 * one-level-at-a-time fallback. Others mount a tmpfs, or use /dev/shm as a second file system, and
 * skip when that is not possible.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn::platform {
namespace {

using testing::makeDirs;
using testing::pathExists;
using testing::readFile;
using testing::writeFile;

// A home with its own data folder; the environment points at it while the
// value lives.
class Trash : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is unset so that dataHome falls back to $HOME/.local/share, the folder bin()
  // names; a value inherited from the caller's environment would send files somewhere the checks
  // never look.
  void SetUp() override {
    home = tmp.path() + "/home";
    makeDirs(home);
    saveEnv("HOME", home);
    saveEnv("XDG_DATA_HOME", nullptr);
  }
  // Applies the saved entries in the order they were saved: a variable that had a value is set to
  // it again, and one that had none is unset.
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Records the variable's value before the change (nullopt when unset) so TearDown can apply it;
  // a null `value` unsets the variable instead of setting it.
  void saveEnv(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void saveEnv(const std::string& name, const std::string& value) { saveEnv(name, value.c_str()); }

  // Returns the absolute path, the form moveToTrash and entryAt take with `home` as root.
  std::string file(const std::string& rel, const std::string& content = "x") {
    writeFile(home + "/" + rel, content);
    return home + "/" + rel;
  }
  // The home Trash as homeTrash finds it while XDG_DATA_HOME is unset.
  std::string bin() const { return home + "/.local/share/Trash"; }

  testing::TempDir tmp;
  std::string home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Trash, MovesIntoTheHomeTrashWithItsInfoWrittenFirst) {
  const std::string big = file("Downloads/sub/big.mov", "first");
  std::string as;
  trashStep step = moveToTrash(home, big, nullptr, &as);
  ASSERT_EQ(step.err, 0) << step.failed;
  EXPECT_EQ(as, "big.mov");
  EXPECT_FALSE(pathExists(big));
  EXPECT_EQ(readFile(bin() + "/files/big.mov"), "first");
  // The date part matches the "%Y-%m-%dT%H:%M:%S" form that deletionDate formats in local time.
  const std::string info = readFile(bin() + "/info/big.mov.trashinfo");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + home +
                                                "/Downloads/sub/big\\.mov\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  struct stat st;
  ASSERT_EQ(::stat((bin() + "/info/big.mov.trashinfo").c_str(), &st), 0);
  // moveInto creates the info file with mode 0600, and a umask can only clear bits from that.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name taken in files/, or only in info/ (a stale info file), is never
  // replaced: the next free name is used.
  writeFile(bin() + "/info/big.2.mov.trashinfo", "someone else's");
  const std::string again = file("Downloads/big.mov", "second");
  // Name choice traced: n=1 gives "big.mov", whose info file exists, so the O_EXCL open fails with
  // EEXIST; n=2 gives "big.2.mov", whose stale info file also exists; n=3 gives "big.3.mov", which
  // is free.
  ASSERT_EQ(moveToTrash(home, again, nullptr, &as).err, 0);
  EXPECT_EQ(as, "big.3.mov");
  EXPECT_EQ(readFile(bin() + "/files/big.mov"), "first");
  EXPECT_EQ(readFile(bin() + "/files/big.3.mov"), "second");
  EXPECT_EQ(readFile(bin() + "/info/big.2.mov.trashinfo"), "someone else's");
  EXPECT_NE(readFile(bin() + "/info/big.3.mov.trashinfo").find("Path=" + home + "/Downloads/big.mov\n"),
            std::string::npos);

  // $XDG_DATA_HOME wins over $HOME when it is absolute.
  saveEnv("XDG_DATA_HOME", home + "/data");
  const std::string folder = file("Movies/clip/part", "p");
  // A folder moves whole by a single rename, with its contents inside it.
  ASSERT_EQ(moveToTrash(home, home + "/Movies/clip", nullptr).err, 0);
  EXPECT_EQ(readFile(home + "/data/Trash/files/clip/part"), "p");
}

// Whether `text` is well-formed UTF-8 (no check of overlong forms needed:
// the names here are cut from well-formed ones).
bool wholeCharacters(const std::string& text) {
  // The lead byte gives the length: below 0x80 one byte, 0xC0 and up two, 0xE0 three, 0xF0 four. A
  // stray continuation byte (0x80–0xBF) yields 0 and fails. For example, "é" is C3 A9: lead C3
  // gives length 2, and A9 is a continuation.
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; k++) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A name as long as a name may be lands shortened so that its info file
// still fits beside it, for the first and any later copy, with its
// extension and whole characters; the info file keeps the whole path.
TEST_F(Trash, ALongNameKeepsItsExtensionAndWholeCharacters) {
  // Each name is exactly 255 bytes: 251+4; 125×2+5; 3+62×4+4. With kMaxTrashName = 255−10 = 245,
  // the ASCII stem is cut to 241 for the first copy and 239 for the second. In the two-byte case,
  // byte 241 is a continuation byte, so the cut backs up to 240.
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"ASCII", std::string(251, 'a') + ".mov"},
      {"two-byte characters", [] {
         std::string e;
         for (int i = 0; i < 125; i++) e += "\u00e9";
         return e;
       }() + "x.mov"},
      {"four-byte characters", "xyz" + [] {
         std::string e;
         for (int i = 0; i < 62; i++) e += "\U0001F600";
         return e;
       }() + ".mov"},
  };
  for (const auto& c : cases) {
    // In the four-byte case, keep=241 lands two bytes into an emoji; the loop steps back to 240
    // and then 239, where the character begins.
    ASSERT_EQ(c.name.size(), 255u) << c.what;
    std::vector<std::string> landed;
    for (int copy = 0; copy < 2; copy++) {
      const std::string path = file("Downloads/" + c.name, "copy " + std::to_string(copy));
      std::string as;
      const trashStep step = moveToTrash(home, path, nullptr, &as);
      ASSERT_EQ(step.err, 0) << c.what << ": " << step.failed;
      EXPECT_LE(as.size() + std::string(".trashinfo").size(), 255u) << c.what;
      EXPECT_TRUE(as.ends_with(copy == 0 ? ".mov" : ".2.mov")) << c.what << ": " << as;
      EXPECT_TRUE(wholeCharacters(as)) << c.what << ": " << as;
      // Strips ".mov" (4 bytes) or ".2.mov" (6 bytes) to leave the shortened stem.
      const std::string stem = as.substr(0, as.size() - (copy == 0 ? 4 : 6));
      EXPECT_GT(stem.size(), 200u) << c.what;
      EXPECT_TRUE(c.name.starts_with(stem)) << c.what << ": " << as;
      EXPECT_EQ(readFile(bin() + "/files/" + as), "copy " + std::to_string(copy)) << c.what;
      // Only the name in files/ is shortened; Path encodes the whole original path.
      EXPECT_NE(readFile(bin() + "/info/" + as + ".trashinfo").find("\nPath=" + trashInfoPath(path) + "\n"),
                std::string::npos)
          << c.what;
      landed.push_back(as);
    }
    // The second copy cannot take the first's name, because its info file already exists, so n=2
    // is used.
    EXPECT_NE(landed[0], landed[1]) << c.what;
  }
}

TEST_F(Trash, RefusesWhatIsNotTheCheckedEntryAndLeavesNoTrace) {
  const std::string big = file("Downloads/sub/big.mov");
  const std::string other = file("Other/big.mov");
  ASSERT_EQ(::symlink((home + "/Other").c_str(), (home + "/Downloads/lnk").c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), (home + "/Downloads/sub/link.mov").c_str()), 0);
  writeFile(home + "/Downloads/plain", "x");
  entryId checked;
  ASSERT_EQ(entryAt(home, big, &checked).err, 0);
  entryId elsewhere;
  ASSERT_EQ(entryAt(home, other, &elsewhere).err, 0);
  EXPECT_FALSE(checked == elsewhere);

  const struct {
    std::string root, path;
    const entryId* expect;
    int err;
  } cases[] = {
      {home, home + "/Downloads/lnk/big.mov", nullptr, ELOOP},
      {home, big, &elsewhere, ESTALE},
      {home, home + "/Downloads/plain/x", nullptr, ENOTDIR},
      {home, home + "/Downloads/sub/gone.mov", nullptr, ENOENT},
      {home + "/Downloads", home + "/Other/big.mov", nullptr, EINVAL},
      {home, home, nullptr, EINVAL},
  };
  for (const auto& c : cases) {
    trashStep step = moveToTrash(c.root, c.path, c.expect);
    EXPECT_EQ(step.err, c.err) << c.path << ": " << step.failed;
    EXPECT_FALSE(step.failed.empty()) << c.path;
  }
  EXPECT_TRUE(pathExists(big));
  EXPECT_TRUE(pathExists(other));
  // Every case fails in locate or in the `expect` check, before homeTrash runs, so the home Trash
  // may never have been made.
  if (pathExists(bin())) {
    EXPECT_FALSE(pathExists(bin() + "/files/big.mov"));
    EXPECT_FALSE(pathExists(bin() + "/info/big.mov.trashinfo"));
  }

  // A link itself may go: it is the link that moves, never what it names.
  ASSERT_EQ(moveToTrash(home, home + "/Downloads/sub/link.mov", nullptr).err, 0);
  EXPECT_TRUE(pathExists(other));
  struct stat st;
  ASSERT_EQ(::lstat((bin() + "/files/link.mov").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Trash, OurOwnTrashIsNeverWrittenThroughALink) {
  const std::string big = file("Downloads/big.mov");
  makeDirs(tmp.path() + "/elsewhere");
  makeDirs(home + "/.local/share");
  // openOwnFolder opens "Trash" with O_NOFOLLOW; whyNotOpened turns the resulting ENOTDIR into
  // ELOOP. The message stays the generic one, while the reason goes to trashFault.
  ASSERT_EQ(::symlink((tmp.path() + "/elsewhere").c_str(), bin().c_str()), 0);
  trashStep step = moveToTrash(home, big, nullptr);
  EXPECT_EQ(step.err, ELOOP);
  EXPECT_EQ(step.failed, "no Trash on the file system of " + big);
  EXPECT_TRUE(pathExists(big));
  EXPECT_FALSE(pathExists(tmp.path() + "/elsewhere/files"));
  EXPECT_FALSE(pathExists(tmp.path() + "/elsewhere/info"));
}

// Runs `body` on a thread of its own on which openat2 fails with ENOSYS,
// as on kernels before it; the filter ends with the thread.
void withoutOpenat2(const std::function<void()>& body) {
  // A seccomp filter applies only to the thread that installs it, so the test's other threads keep
  // openat2. PR_SET_NO_NEW_PRIVS lets an unprivileged thread install the filter.
  std::thread t([&] {
    // Loads the syscall number; for openat2 it returns ENOSYS, and it allows everything else.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog), 0) << std::strerror(errno);
    struct open_how how = {};
    // Proves that the filter took effect before `body` runs; otherwise the fallback would go
    // untested.
    ASSERT_EQ(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how), -1);
    ASSERT_EQ(errno, ENOSYS);
    body();
  });
  t.join();
}

TEST_F(Trash, WithoutOpenat2EachFolderIsOpenedInTurn) {
  const std::string big = file("Downloads/sub/big.mov");
  const std::string other = file("Other/big.mov");
  ASSERT_EQ(::symlink((home + "/Other").c_str(), (home + "/Downloads/lnk").c_str()), 0);
  writeFile(home + "/Downloads/plain", "x");
  withoutOpenat2([&] {
    const struct {
      std::string path;
      int err;
    } cases[] = {
        {home + "/Downloads/lnk/big.mov", ELOOP},
        {home + "/Downloads/plain/x", ENOTDIR},
        {home + "/Downloads/gone/x", ENOENT},
    };
    // Here each component is opened with O_NOFOLLOW; a link on the way is then recognised by
    // fstatat and reported as ELOOP, matching the openat2 result.
    for (const auto& c : cases) EXPECT_EQ(moveToTrash(home, c.path, nullptr).err, c.err) << c.path;
    trashStep step = moveToTrash(home, big, nullptr);
    EXPECT_EQ(step.err, 0) << step.failed;
  });
  EXPECT_TRUE(pathExists(other));
  EXPECT_FALSE(pathExists(big));
  EXPECT_TRUE(pathExists(bin() + "/files/big.mov"));
}

TEST_F(Trash, NeverReachesAcrossAMount) {
  const std::string mounted = home + "/Mounted";
  makeDirs(mounted);
  // tmpfs gives a separate mount below the home; the unmount guard below detaches it even when a
  // check fails.
  if (::mount("none", mounted.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "mounting needs root";
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } later{mounted};
  writeFile(mounted + "/f", "x");
  const auto check = [&] {
    // The parent Mounted lies across a mount from `home`. This is refused by RESOLVE_NO_XDEV, or
    // in the fallback by the mount comparison.
    EXPECT_EQ(moveToTrash(home, mounted + "/f", nullptr).err, EXDEV);
    trashStep whole = moveToTrash(home, mounted, nullptr);
    EXPECT_EQ(whole.err, EXDEV);
    // The parent here is `home` itself, on the same mount, but the entry's own mount differs, so
    // locate names it a mount point.
    EXPECT_EQ(whole.failed, mounted + " is a mount point");
  };
  check();
  withoutOpenat2(check);
  EXPECT_TRUE(pathExists(mounted + "/f"));
  // From the mount's own top, its file goes to the Trash at that top.
  ASSERT_EQ(moveToTrash(mounted, mounted + "/f", nullptr).err, 0);
  EXPECT_TRUE(pathExists(mounted + "/.Trash-" + std::to_string(::getuid()) + "/files/f"));
}

// A file system other than the home's: /dev/shm where it is a tmpfs
// folder we may write at the top of.
std::optional<std::string> otherVolume(const std::string& home) {
  struct stat a, b;
  // A second volume counts only when its device differs from the home's and the test may write
  // there.
  if (::stat(home.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  if (::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return "/dev/shm";
}

TEST_F(Trash, AnotherVolumeUsesItsTopTrashAndNeverACopy) {
  const std::optional<std::string> top = otherVolume(home);
  if (!top) GTEST_SKIP() << "no second writable file system at /dev/shm";
  const std::string uid = std::to_string(::getuid());
  const std::string own = *top + "/.Trash-" + uid;
  // Skipped rather than run, so that an existing Trash there is never touched or removed.
  if (pathExists(own) || pathExists(*top + "/.Trash")) GTEST_SKIP() << *top << " already has a Trash";
  const std::string dir = *top + "/tarn-trash-test-" + std::to_string(::getpid());
  makeDirs(dir);
  struct remover {
    std::vector<std::string> paths;
    ~remover() {
      for (const std::string& p : paths) std::system(("rm -rf '" + p + "'").c_str());
    }
  } rm{{dir, own, *top + "/.Trash"}};

  writeFile(dir + "/a.bin", "a");
  ASSERT_EQ(moveToTrash(*top, dir + "/a.bin", nullptr).err, 0);
  EXPECT_EQ(readFile(own + "/files/a.bin"), "a");
  EXPECT_NE(readFile(own + "/info/a.bin.trashinfo").find("Path=" + dir + "/a.bin\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  // openOwnFolder makes .Trash-$uid with mode 0700 and accepts it only when it is closed to
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(pathExists(bin() + "/files/a.bin"));
  std::system(("rm -rf '" + own + "'").c_str());

  // A shared sticky .Trash holds one folder per user.
  makeDirs(*top + "/.Trash");
  // The sticky bit makes topTrash try .Trash/$uid first; that folder is made 0700 and must stay
  // closed to others.
  ASSERT_EQ(::chmod((*top + "/.Trash").c_str(), 01777), 0);
  writeFile(dir + "/b.bin", "b");
  ASSERT_EQ(moveToTrash(*top, dir + "/b.bin", nullptr).err, 0);
  EXPECT_EQ(readFile(*top + "/.Trash/" + uid + "/files/b.bin"), "b");
  std::system(("rm -rf '" + *top + "/.Trash'").c_str());

  // A planted link or a folder open to others in .Trash-$uid's place: the
  // file stays, nothing is copied.
  makeDirs(dir + "/planted");
  writeFile(dir + "/c.bin", "c");
  // The shared .Trash is gone, so topTrash goes to .Trash-$uid, where the O_NOFOLLOW open meets
  // the link and reports ELOOP.
  ASSERT_EQ(::symlink((dir + "/planted").c_str(), own.c_str()), 0);
  trashStep step = moveToTrash(*top, dir + "/c.bin", nullptr);
  EXPECT_EQ(step.err, ELOOP);
  EXPECT_EQ(step.failed, "no Trash on the file system of " + dir + "/c.bin");
  ::unlink(own.c_str());
  makeDirs(own);
  // chmod sets 0777 regardless of the umask, so the check that the folder is closed to others
  // refuses it with EPERM.
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  EXPECT_EQ(moveToTrash(*top, dir + "/c.bin", nullptr).err, EPERM);
  EXPECT_TRUE(pathExists(dir + "/c.bin"));
  EXPECT_FALSE(pathExists(dir + "/planted/files"));
  EXPECT_FALSE(pathExists(own + "/files"));
}

TEST(TrashInfoPath, EscapesAllButTheUnreservedCharacters) {
  const struct {
    std::string path, encoded;
  } cases[] = {
      {"/home/a/b.mov", "/home/a/b.mov"},
      {"/a b/c%d", "/a%20b/c%25d"},
      {"/x/é", "/x/%C3%A9"},
      {"/x/\xff\n", "/x/%FF%0A"},
      {"/A-Z_0.9!~*'()", "/A-Z_0.9!~*'()"},
      {"/q?#&=+;", "/q%3F%23%26%3D%2B%3B"},
  };
  for (const auto& c : cases) EXPECT_EQ(trashInfoPath(c.path), c.encoded) << c.path;
}

}  // namespace
}  // namespace tarn::platform
