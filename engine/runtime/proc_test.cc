/*
 * Tests the two lister parsers on sample text, the snapshot questions on hand-made values, the "in
 * use" answers of in_use.h for an unknown table, and listProcs against a real process. The last
 * test copies the system sleep program into a temporary folder under a name of its own, runs it
 * with its working folder in the same fixture, and checks that a snapshot finds it by name, by
 * program path and by working folder, even after its file is deleted, and no longer finds it once
 * it is killed and reaped.
 */
#include "runtime/proc.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/in_use.h"
#include "harness.h"
#include "platform/file_io.h"
#include "platform/procs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

TEST(Procs, ParsePsOutput) {
  // Leading and trailing spaces are trimmed and blank or space-only lines dropped, while a space
  // inside a path stays.
  const std::string out =
      "/sbin/launchd\n"
      "  /usr/libexec/logd  \n"
      "\n"
      "   \n"
      "/Applications/Xcode.app/Contents/MacOS/Xcode\n"
      "/Applications/Visual Studio Code.app/Contents/MacOS/Electron";
  EXPECT_EQ(parsePsOutput(out), (std::vector<std::string>{
                                    "/sbin/launchd",
                                    "/usr/libexec/logd",
                                    "/Applications/Xcode.app/Contents/MacOS/Xcode",
                                    "/Applications/Visual Studio Code.app/Contents/MacOS/Electron",
                                }));
  EXPECT_TRUE(parsePsOutput("").empty());
}

TEST(Procs, ParseLsofOutput) {
  // The "p" and "f" lines are other lsof fields and are skipped; the trailing space after "with
  // space" is kept because this parser trims nothing.
  const std::string out =
      "p123\n"
      "fcwd\n"
      "n/Users/me/src\n"
      "p456\n"
      "fcwd\n"
      "n/Users/me/with space \n"
      "n\n"
      "nrelative\n"
      "n/\n";
  EXPECT_EQ(parseLsofOutput(out), (std::vector<std::string>{"/Users/me/src", "/Users/me/with space ", "/"}));
}

TEST(Procs, Questions) {
  procs p;
  p.exes = {"/Applications/Xcode.app/Contents/MacOS/Xcode", "/usr/bin/git", "node"};
  p.cwds = {"/Users/me/src/app/build", "/tmp"};

  EXPECT_TRUE(p.running({"Xcode"}));
  EXPECT_TRUE(p.running({"xcodebuild", "git"}));
  EXPECT_TRUE(p.running({"node"}));
  EXPECT_FALSE(p.running({"xcode", "Xcode.app"}));  // exact file names only
  EXPECT_TRUE(p.running(std::vector<std::string>{"codex", "node"}));
  // A longer file name that starts with the wanted one is no match.
  procs onlyBuild;
  onlyBuild.exes = {"/usr/bin/xcodebuild"};
  EXPECT_FALSE(onlyBuild.running({"Xcode"}));

  EXPECT_TRUE(p.exeInside("/Applications/Xcode.app"));
  // A path equal to the folder counts as inside, but one that merely shares the folder's leading
  // characters does not, as "/usr/bin/gi" and "build-2" show.
  EXPECT_TRUE(p.exeInside("/usr/bin/git"));
  EXPECT_FALSE(p.exeInside("/usr/bin/gi"));
  EXPECT_TRUE(p.cwdInside("/Users/me/src/app"));
  // A trailing slash on the folder still matches "/tmp".
  EXPECT_TRUE(p.cwdInside("/tmp/"));
  EXPECT_FALSE(p.cwdInside("/Users/me/src/app/build-2"));
  EXPECT_FALSE(procs{}.cwdInside("/"));
}

// A table that cannot be read is no snapshot of nothing running; the checks
// that protect work then answer "in use", the questions of what is known
// answer no.
TEST(Procs, AnUnknownTableCountsAsInUse) {
  procs unknown;
  unknown.known = false;
  EXPECT_TRUE(worksIn(unknown, "/Users/me/src/app"));
  EXPECT_TRUE(runsFrom(unknown, "/Users/me/.codex/packages"));
  EXPECT_TRUE(mayRun(unknown, {"Xcode"}));
  EXPECT_FALSE(unknown.running({"Xcode"}));
  const procs nothing;
  EXPECT_FALSE(worksIn(nothing, "/Users/me/src/app"));
  EXPECT_FALSE(runsFrom(nothing, "/Users/me/.codex/packages"));
  EXPECT_FALSE(mayRun(nothing, {"Xcode"}));

  std::optional<std::string> got = testing::runWithoutProcessTable([] {
    errorOr<procs> p = listProcs();
    return p.ok() ? std::string("a snapshot") : p.err().message();
  });
  // runWithoutProcessTable gives no value when the table cannot be hidden, and the test is skipped
  // rather than failed.
  if (!got) GTEST_SKIP() << "the process table cannot be hidden here (needs root)";
  // The missing table gives ENOENT, not ENOSYS, so listProcs returns the read error instead of
  // falling back to ps.
  EXPECT_EQ(*got, "cannot read the process table: no such file or directory");
}

// A real process whose program file and working folder lie in a fixture.
TEST(Procs, ListsRunningProgramsAndTheirFolders) {
  testing::TempDir dir;
  const std::string bin = dir / "bin";
  const std::string work = dir / "work/deeper";
  testing::makeDirs(work);
  const std::string exe = bin + "/tarn-probe-sleep";
  // A copy under a name unlikely to belong to any other program, so running() finds this process
  // by name.
  testing::writeFile(exe, testing::readFile("/bin/sleep"), 0755);

  char* argv[] = {const_cast<char*>("tarn-probe-sleep"), const_cast<char*>("30"), nullptr};
  char* envp[] = {nullptr};
  platform::uniqueFd null;
  ASSERT_EQ(platform::openNullDevice(platform::openAccess::readWrite, &null), 0);
  platform::spawnSpec spec;
  spec.path = exe.c_str();
  spec.argv = argv;
  spec.envp = envp;
  spec.dir = work.c_str();
  // All three standard streams go to the null device, so the child writes nothing into the test
  // output.
  spec.stdinFd = spec.stdoutFd = spec.stderrFd = null.get();
  pid_t pid;
  ASSERT_EQ(platform::spawnProcess(spec, &pid), 0);

  // The program lies in bin and its working folder in work/deeper, so work matches cwdInside but
  // not exeInside.
  procs p = *listProcs();
  EXPECT_TRUE(p.running({"tarn-probe-sleep"}));
  EXPECT_TRUE(p.exeInside(bin));
  EXPECT_TRUE(p.cwdInside(dir / "work"));
  EXPECT_FALSE(p.exeInside(dir / "work"));

  // A program whose file was deleted while it runs is still found by path.
  ASSERT_EQ(testing::removeFile(exe), 0);
  EXPECT_TRUE(listProcs()->exeInside(bin));

  // Once the child is killed and reaped, a new snapshot no longer lists it by name or by folder.
  testing::killAndReap(pid);
  p = *listProcs();
  EXPECT_FALSE(p.running({"tarn-probe-sleep"}));
  EXPECT_FALSE(p.cwdInside(dir.path()));
}

}  // namespace
}  // namespace tarn
