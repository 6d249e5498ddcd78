/*
 * Tests URI encoding of quotes, backslashes, percent signs and non-ASCII bytes. Also tests the
 * reveal flow with fake gdbus and xdg-open tools whose received arguments are read back.
 */
#include "services/reveal.h"

#include <gtest/gtest.h>

#include "storage/scan_fixture_test.h"

namespace tarn {
namespace {

TEST(FileURI, EncodesEveryByteThatCouldBeReadAsSyntax) {
  EXPECT_EQ(fileURI("/Users/a/My Movie's \"cut\".mov"), "file:///Users/a/My%20Movie%27s%20%22cut%22.mov");
  EXPECT_EQ(fileURI("/a-b_c~d.e/f\\g%h]é"), "file:///a-b_c~d.e/f%5Cg%25h%5D%C3%A9");
}

using Reveal = ScanFixture;

TEST_F(Reveal, ShowsTheItemOverTheBusElseOpensItsFolder) {
  const std::string movie = file("Movies/a b.mov");
  fakeTool("gdbus", "exit 0");
  fakeTool("xdg-open", "exit 0");
  EXPECT_TRUE(revealPath(movie).ok());
  // The recorded arguments come one per line, and the ShowItems list carries the encoded URI with
  // its space as %20.
  EXPECT_EQ(toolArgs("gdbus"),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
            "--method\norg.freedesktop.FileManager1.ShowItems\n['file://" + home +
                "/Movies/a%20b.mov']\n\"\"\n--\n");
  EXPECT_EQ(toolArgs("xdg-open"), "");

  // Without a file manager on the bus: the folder, never the file itself.
  fakeTool("gdbus", "exit 1");
  EXPECT_TRUE(revealPath(movie).ok());
  EXPECT_EQ(toolArgs("xdg-open"), home + "/Movies\n--\n");

  // When both attempts fail, the error reported is xdg-open's, the last one tried.
  fakeTool("xdg-open", "exit 3");
  EXPECT_EQ(revealPath(movie).message(), "exit status 3");
}

TEST_F(Reveal, ARefusedPathRunsNothing) {
  fakeTool("gdbus", "exit 0");
  EXPECT_EQ(revealPath(home + "/missing").message(), home + "/missing is gone");
  EXPECT_EQ(toolArgs("gdbus"), "");
}

}  // namespace
}  // namespace tarn
