/*
 * Tests the autostart entry in a scratch home. It covers the exact file written, how
 * loginItemEnabled judges entries written directly, the XDG_CONFIG_HOME override, failure when the
 * autostart path is a file, and replacing a planted link. DesktopExecTest checks that
 * desktopExecValue and desktopExecProgram undo each other for paths holding quotes, shell
 * characters, backslashes, percent signs and a line break.
 */
#include "popover/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using testing::readFile;
using testing::writeFile;

class LoginItemTest : public testing::ScratchHome {
 protected:
  QString entry() const { return home() + "/.config/autostart/tarn-room.desktop"; }
  // A path with a space, so the Exec value must quote it to name the whole path.
  const QString app_ = "/opt/Tarn Room/tarn-room";
};

TEST_F(LoginItemTest, OnWritesTheAutostartEntryAndOffRemovesIt) {
  EXPECT_EQ(loginItemFile(), entry());
  EXPECT_FALSE(loginItemEnabled(app_));

  EXPECT_TRUE(setLoginItem(true, app_));
  EXPECT_EQ(readFile(entry()),
            "[Desktop Entry]\nType=Application\nName=Tarn Room\nExec=\"/opt/Tarn Room/tarn-room\"\n");
  EXPECT_TRUE(loginItemEnabled(app_));
  // Only the Exec program decides whose entry it is: the same file read against another executable
  // counts as off.
  EXPECT_FALSE(loginItemEnabled("/usr/bin/other")) << "an entry for another program is not ours";
  EXPECT_TRUE(setLoginItem(true, app_)) << "again: the same entry";
  EXPECT_TRUE(loginItemEnabled(app_));

  EXPECT_TRUE(setLoginItem(false, app_));
  EXPECT_FALSE(QFileInfo::exists(entry()));
  EXPECT_FALSE(loginItemEnabled(app_));
  EXPECT_TRUE(setLoginItem(false, app_)) << "off when already off";
}

TEST_F(LoginItemTest, XdgConfigHomeIsHonoured) {
  const QString config = root_.filePath("xdg-config");
  // Set only around the write and cleared before the checks, since loginItemFile reads the
  // variable on every call.
  qputenv("XDG_CONFIG_HOME", config.toUtf8());
  EXPECT_TRUE(setLoginItem(true, app_));
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(QFileInfo::exists(config + "/autostart/tarn-room.desktop"));
  EXPECT_FALSE(QFileInfo::exists(entry()));
}

TEST_F(LoginItemTest, AnEntryTheDesktopTurnedOffOrBrokeCountsAsOff) {
  struct Case {
    const char* name;
    const char* content;
    bool on;
  };
  // Each case overwrites the same entry file and is judged against app_.
  const Case cases[] = {
      {"ours", "[Desktop Entry]\nExec=\"/opt/Tarn Room/tarn-room\"\n", true},
      {"hidden", "[Desktop Entry]\nExec=\"/opt/Tarn Room/tarn-room\"\nHidden=true\n", false},
      {"hidden false", "[Desktop Entry]\nHidden=false\nExec=\"/opt/Tarn Room/tarn-room\"\n", true},
      {"a space left unquoted splits the path", "[Desktop Entry]\nExec=/opt/Tarn\\sRoom/tarn-room\n", false},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/tarn-room\n", false},
      {"no Exec", "[Desktop Entry]\nName=Tarn Room\n", false},
      {"unclosed quote", "[Desktop Entry]\nExec=\"/opt/Tarn Room/tarn-room\n", false},
      {"Exec in another group", "[Desktop Action x]\nExec=\"/opt/Tarn Room/tarn-room\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(entry(), c.content);
    EXPECT_EQ(loginItemEnabled(app_), c.on);
  }
}

TEST_F(LoginItemTest, AnUnwritableAutostartFolderLeavesItOff) {
  // A file where the folder should be makes mkpath fail, so setLoginItem returns false before
  // writing anything.
  writeFile(home() + "/.config/autostart", "a file, not a folder");
  EXPECT_FALSE(setLoginItem(true, app_));
  EXPECT_FALSE(loginItemEnabled(app_));
}

TEST_F(LoginItemTest, APlantedLinkIsReplacedNotWrittenThrough) {
  const QString target = root_.filePath("elsewhere");
  writeFile(target, "keep me");
  QDir().mkpath(home() + "/.config/autostart");
  // QFile::link(target, link) makes entry() a symbolic link pointing at target.
  ASSERT_TRUE(QFile::link(target, entry()));
  EXPECT_TRUE(setLoginItem(true, app_));
  EXPECT_FALSE(QFileInfo(entry()).isSymLink());
  // The rename replaced the link itself; the file it pointed to still holds its old text.
  EXPECT_EQ(readFile(target), "keep me");
  EXPECT_TRUE(loginItemEnabled(app_));
}

TEST(DesktopExecTest, AnyPathRoundTrips) {
  struct Case {
    const char* program;
    const char* value;  // as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/tarn-room", R"("/usr/bin/tarn-room")"},
      {"/opt/Tarn Room/tarn-room", R"("/opt/Tarn Room/tarn-room")"},
      // Quoting escapes " ` $ \ with a backslash, then the file's string
      // escape doubles every backslash; % is doubled for field codes.
      {R"(/x/"q"/tarn-room)", R"("/x/\\"q\\"/tarn-room")"},
      {"/x/$HOME/`id`/tarn-room", R"("/x/\\$HOME/\\`id\\`/tarn-room")"},
      {R"(/x/back\slash/tarn-room)", R"("/x/back\\\\slash/tarn-room")"},
      {"/x/100%/tarn-room", R"("/x/100%%/tarn-room")"},
      {"/x/line\nbreak/tarn-room", R"("/x/line\nbreak/tarn-room")"},
  };
  // Each case checks both directions: the value written for the program, and the program read back
  // from that value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(desktopExecValue(c.program), c.value);
    EXPECT_EQ(desktopExecProgram(c.value), c.program);
  }
}

}  // namespace
}  // namespace tarn::room
