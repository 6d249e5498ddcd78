/*
 * Table tests for the path helpers: cleanPath on roots, repeated separators, and "." and ".." in
 * every position; joinPath, baseName and dirName; and inside, which compares cleaned texts byte by
 * byte.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Paths, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {".", "."},         {"/", "/"},           {"//", "/"},
      {"a/b/", "a/b"},    {"a//b", "a/b"},    {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},
      {"/..", "/"},       {"/../a", "/a"},    {"..", ".."},         {"../..", "../.."},
      {"a/../..", ".."},  {"../a/..", ".."},  {"a/..", "."},        {"/a/b/../../..", "/"},
      {"abc/def/../ghi", "abc/ghi"},          {"./a", "a"},         {"a/b/c/../../d", "a/d"},
      {"../../a/b/..", "../../a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Paths, JoinBaseDir) {
  EXPECT_EQ(joinPath("/home/u/", "Desktop"), "/home/u/Desktop");
  EXPECT_EQ(joinPath("", "Desktop"), "Desktop");
  EXPECT_EQ(joinPath({"", ""}), "");
  // The parts join to "/a/b//../c", and cleaning cancels "b" against the "..".
  EXPECT_EQ(joinPath({"/a", "b/", "../c"}), "/a/c");
  EXPECT_EQ(baseName("/a/b/"), "b");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("name"), "name");
  EXPECT_EQ(dirName("/a/b"), "/a");
  EXPECT_EQ(dirName("/a"), "/");
  EXPECT_EQ(dirName("a"), ".");
}

TEST(Paths, Inside) {
  struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b/", true},    {"/a/bc", "/a/b", false},   {"/a/b/../c", "/a", true},
      {"/a", "/a/b", false},      {"rel/x", "rel/x", true},   {"rel/x/y", "rel/x", true},
      {"/a/b/c", "/a//b", true},  {"/a", "/", false},         {"/", "/", true},
      {"/A/b", "/a", false},      {"/a/../b", "/a", false},   {"", ".", true},
  };
  // The cases cover case sensitivity ("/A/b" is not in "/a"), ".." leaving the folder, a folder
  // with a trailing or doubled separator, and "" equalling "." after cleaning.
  for (const auto& c : cases) EXPECT_EQ(inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace tarn
