/*
 * Tests installCLI and cliInstallCommand using candidate folders made inside a temporary folder,
 * never the machine's bin folders. Each test builds its folders, plants whatever should already
 * stand at <folder>/tarn, and calls installCLI with an explicit folder list. It then checks both
 * the returned message and the links left on disk. The quoting test runs each copied command
 * through /bin/sh twice: once only to parse it, and once with ln replaced by a shell function, so
 * nothing is ever linked.
 */
#include "popover/install_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using testing::writeFile;

// Candidate folders in a scratch folder; the machine's bin folders are
// never touched.
class InstallCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // A path with a space, as an app's path can hold: the link must keep it exactly, and linkAt
    // compares it exactly.
    cli_ = root_.filePath("Tarn Room/helpers/tarn");
    writeFile(cli_, "#!/bin/sh\n");
  }

  QString folder(const QString& name, bool create = true) {
    const QString path = root_.filePath(name);
    if (create) QDir().mkpath(path);
    return path;
  }
  // symLinkTarget gives the target as an absolute path, and an empty string when no link stands
  // there, so a missing link fails any comparison with cli_.
  static QString linkAt(const QString& folder) { return QFileInfo(folder + "/tarn").symLinkTarget(); }
  static bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

  QTemporaryDir root_;
  QString cli_;
};

TEST_F(InstallCliTest, LinksIntoTheFirstUsableFolder) {
  const QString first = folder("brew"), second = folder("local");
  EXPECT_EQ(installCLI(cli_, {first, second}), "Added tarn to " + first);
  EXPECT_EQ(linkAt(first), cli_);
  EXPECT_FALSE(QFileInfo::exists(second + "/tarn"));
}

TEST_F(InstallCliTest, AnExistingLinkToThisTarnIsKept) {
  const QString first = folder("brew");
  // Planted with the same absolute path that installCLI derives from cli_, so linkDestination
  // matches it byte for byte.
  ASSERT_EQ(::symlink(cli_.toUtf8().constData(), (first + "/tarn").toUtf8().constData()), 0);
  // The link's own inode (lstat, not stat): a link removed and made again would get a different
  // one.
  struct stat before;
  ASSERT_EQ(::lstat((first + "/tarn").toUtf8().constData(), &before), 0);
  EXPECT_EQ(installCLI(cli_, {first, folder("local")}), "tarn is in " + first);
  struct stat after;
  ASSERT_EQ(::lstat((first + "/tarn").toUtf8().constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "nothing written";
  EXPECT_FALSE(QFileInfo::exists(root_.filePath("local/tarn")));
}

TEST_F(InstallCliTest, AnotherTarnIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const QString& path)> plant;
  };
  // Each case leaves something at the first folder's tarn on which stat succeeds, so installCLI
  // must pass that folder over and link in the second.
  const Case cases[] = {
      {"a program", [](const QString& path) { writeFile(path, "other tarn"); }},
      {"a link to another copy that exists",
       [this](const QString& path) {
         // The copy the link points to exists, so stat follows the link and succeeds; a dangling
         // link behaves differently and has its own test below.
         writeFile(root_.filePath("other/tarn"), "other tarn");
         ASSERT_EQ(::symlink(root_.filePath("other/tarn").toUtf8().constData(), path.toUtf8().constData()), 0);
       }},
      {"a folder", [](const QString& path) { QDir().mkpath(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair of folders per case, so one case's planted tarn or new link cannot decide the
    // next.
    QTemporaryDir scratch(root_.filePath("case-XXXXXX"));
    const QString first = scratch.filePath("brew"), second = scratch.filePath("local");
    QDir().mkpath(first);
    QDir().mkpath(second);
    c.plant(first + "/tarn");
    const QFileInfo before(first + "/tarn");

    EXPECT_EQ(installCLI(cli_, {first, second}), "Added tarn to " + second);
    EXPECT_EQ(linkAt(second), cli_);
    const QFileInfo after(first + "/tarn");
    // The first folder's entry keeps its kind, and a link keeps its target: nothing was followed,
    // replaced or turned into a folder.
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.symLinkTarget(), before.symLinkTarget());
    EXPECT_EQ(after.isDir(), before.isDir());
  }
}

// A folder the user can't write to. Root writes anywhere, so under root
// (as in CI) it is a file instead: writable, but no link can go inside it.
QString unwritableFolder(const QString& path) {
  if (::geteuid() == 0) {
    writeFile(path, "");
  } else {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
  }
  return path;
}

TEST_F(InstallCliTest, PassesOverUnusableFoldersToTheHomeBin) {
  // QDir::homePath reads HOME, so HOME points at the scratch home only for this one call to
  // cliFolders and is restored at once.
  const QByteArray savedHome = qgetenv("HOME");
  const QString home = folder("home");
  qputenv("HOME", home.toUtf8());
  const QStringList candidates = cliFolders();
  qputenv("HOME", savedHome);
  ASSERT_EQ(candidates, QStringList({"/opt/homebrew/bin", "/usr/local/bin", home + "/.local/bin"}));

  // Only the home bin exists and is writable; the list tried puts a missing and an unwritable
  // scratch folder before it, never the system's own folders.
  QDir().mkpath(home + "/.local/bin");
  // create = false: the folder is only named, never made, so access fails because it is missing.
  const QString missing = folder("brew", false);
  const QString unwritable = unwritableFolder(root_.filePath("local"));
  EXPECT_EQ(installCLI(cli_, {missing, unwritable, candidates[2]}), "Added tarn to " + home + "/.local/bin");
  EXPECT_EQ(linkAt(candidates[2]), cli_);
  EXPECT_FALSE(QFileInfo::exists(missing)) << "no folder is created";
}

TEST_F(InstallCliTest, ADanglingLinkIsPassedOverNotRepaired) {
  const QString first = folder("brew"), second = folder("local");
  // The link points at a path that does not exist, so stat through it fails. installCLI then tries
  // symlink, which fails because the name is taken, and moves on to the second folder.
  const QByteArray moved = root_.filePath("Old Tarn Room/helpers/tarn").toUtf8();
  ASSERT_EQ(::symlink(moved.constData(), (first + "/tarn").toUtf8().constData()), 0);
  EXPECT_EQ(installCLI(cli_, {first, second}), "Added tarn to " + second);
  EXPECT_EQ(QFile::symLinkTarget(first + "/tarn"), QString::fromUtf8(moved));
  EXPECT_EQ(linkAt(second), cli_);
}

TEST_F(InstallCliTest, WithNoUsableFolderTheCommandIsCopied) {
  // The clipboard already holds something, to show that it is replaced by the command.
  QGuiApplication::clipboard()->setText("something the user copied");
  // The apostrophe must come out as '\'' in the copied command, with the rest of the path inside
  // single quotes.
  const QString path = root_.filePath("it's here/tarn");
  EXPECT_EQ(installCLI(path, {folder("brew", false), unwritableFolder(root_.filePath("local"))}),
            "Copied the install command");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ln -s '" + root_.filePath("it'\\''s here/tarn") + "' /usr/local/bin/tarn");
}

// What a shell makes of a command: ln replaced by a function that prints
// the argument after -s, run where a stray command would leave a trace.
QString shellReads(const QString& command, const QString& workingFolder) {
  QProcess shell;
  shell.setWorkingDirectory(workingFolder);
  // The function replaces ln for the rest of the script. For ln -s PATH DEST, $2 is PATH exactly
  // as the shell read it, printed with no newline.
  shell.start("/bin/sh", {"-c", "ln() { printf '%s' \"$2\"; }; " + command});
  EXPECT_TRUE(shell.waitForFinished(30000));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  return QString::fromUtf8(shell.readAllStandardOutput());
}

// Each path goes through sh -n first, then runs with the replaced ln in a scratch working folder.
// A command hidden in the path would create pwned there, which the last check looks for.
TEST(CliInstallCommandTest, AnyPathIsOneWordForTheShell) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString paths[] = {
      "/Applications/Tarn Room.app/Contents/Helpers/tarn",
      "/Users/me/it's/tarn",
      "/tmp/x'; touch pwned; echo '/tarn",
      "/tmp/$(touch pwned) `touch pwned` \"q\" \\ ''/tarn",
      "/tmp/line\nbreak/tarn",
  };
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const QString command = cliInstallCommand(path);
    EXPECT_TRUE(command.startsWith("ln -s '"));
    EXPECT_TRUE(command.endsWith("' /usr/local/bin/tarn"));
    QProcess check;
    // -n parses the command without running it, so only a syntax error makes the exit code
    // non-zero.
    check.start("/bin/sh", {"-n", "-c", command});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << "sh -n accepts it";
    // Any expansion, word split or lost quote would change what the shell passes to ln as $2.
    EXPECT_EQ(shellReads(command, work.path()), path);
    EXPECT_FALSE(QFileInfo::exists(work.filePath("pwned"))) << "nothing in the path ran";
  }
}

}  // namespace
}  // namespace tarn::room
