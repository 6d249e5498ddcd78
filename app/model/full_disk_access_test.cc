/*
 * Checks the probe's order and answers with a scripted lister, then listFolder on a real temporary
 * folder.
 */
#include "model/full_disk_access.h"

#include <cerrno>
#include <map>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(FullDiskAccessTest, ProbeAnswers) {
  struct Case {
    const char* name;
    int mail;
    int safari;
    bool expected;
  };
  const Case cases[] = {
      {"both probe folders missing", ENOENT, ENOENT, true},
      {"Mail readable", 0, EACCES, true},
      {"Mail refused", EPERM, 0, false},
      {"Mail missing, Safari readable", ENOENT, 0, true},
      {"Mail missing, Safari refused", ENOENT, EACCES, false},
      {"Mail not a folder, Safari refused", ENOTDIR, EPERM, false},
  };
  for (const Case& c : cases) {
    // at() throws for any other folder, so a probe outside the two paths fails the case.
    std::map<QString, int> answers = {{"/h/Library/Mail", c.mail}, {"/h/Library/Safari", c.safari}};
    std::vector<QString> asked;
    bool access = hasFullDiskAccess("/h", [&](const QString& folder) {
      asked.push_back(folder);
      return answers.at(folder);
    });
    EXPECT_EQ(access, c.expected) << c.name;
    // Mail is always asked first, even when its answer settles the case.
    EXPECT_EQ(asked.front(), QStringLiteral("/h/Library/Mail")) << c.name;
  }
}

TEST(FullDiskAccessTest, ListsRealFolders) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  EXPECT_EQ(listFolder(home.filePath("Library/Mail")), ENOENT);
  // A fresh temporary home has no Library folders, so both probes are missing and the answer is
  // yes.
  EXPECT_TRUE(hasFullDiskAccess(home.path()));
  ASSERT_TRUE(QDir(home.path()).mkpath("Library/Mail"));
  EXPECT_EQ(listFolder(home.filePath("Library/Mail")), 0);
}

}  // namespace
}  // namespace tarn::room
