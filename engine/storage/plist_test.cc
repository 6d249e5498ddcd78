/*
 * Tests the property-list readers. plistStringsFromXML is run on hand-written XML, including
 * entities, malformed input and deep nesting. readPlistStrings is run on files, with a plutil
 * script in the fixture's bin folder. plistJSON is checked for its two-program pipe and shared
 * deadline. PlistFiles uses the scan fixture for a temporary root and for the scripts it puts
 * under tools' names.
 */
#include "storage/plist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/file_io.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using Strings = std::map<std::string, std::string>;

// Every document built here carries the usual XML declaration and document type, so each test also
// checks that these are skipped.
std::string plistOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

// Expected outcomes: the identifier is trimmed of spaces and the newline. Count's integer ends its
// key, so "orphan" belongs to nothing. Nested and List values sit too deep to be read. The later
// Name wins with its entities and character reference replaced. CDATA text is kept as written.
// <true/> ends Flag's key, so the string after it is dropped. The commented-out pair is not read.
TEST(Plist, StringsDirectlyUnderTheRootDictionary) {
  EXPECT_EQ(plistStringsFromXML(plistOf("  <key>CFBundleIdentifier</key>\n  <string>  com.foo.bar\n</string>\n"
                                        "  <key>Count</key>\n  <integer>3</integer>\n  <string>orphan</string>\n"
                                        "  <key>Nested</key>\n  <dict><key>Inner</key><string>no</string></dict>\n"
                                        "  <key>List</key><array><string>no</string></array>\n"
                                        "  <key>Name</key><string>first</string>\n"
                                        "  <key>Name</key><string>a &amp; b &lt;c&gt; &#x263A;</string>\n"
                                        "  <key>Data</key><string><![CDATA[x<y]]></string>\n"
                                        "  <key>Flag</key><true/><string>after a bool</string>\n"
                                        "  <!-- <key>Comment</key><string>no</string> -->\n")),
            (Strings{{"CFBundleIdentifier", "com.foo.bar"}, {"Data", "x<y"}, {"Name", "a & b <c> \u263A"}}));
}

// The document type declares an internal entity, an external one and one that expands into four
// copies of the first; no value may contain their expansion.
TEST(Plist, EntitiesFromTheDocumentTypeAreNeverExpanded) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE plist [\n"
      "  <!ENTITY inner \"EXPANDED\">\n"
      "  <!ENTITY outside SYSTEM \"file:///etc/hostname\">\n"
      "  <!ENTITY lol \"&inner;&inner;&inner;&inner;\">\n"
      "]>\n"
      "<plist><dict><key>A</key><string>&inner;</string><key>B</key><string>&outside;</string>"
      "<key>C</key><string>&lol;</string></dict></plist>";
  const Strings got = plistStringsFromXML(xml);
  for (const auto& [key, value] : got) {
    EXPECT_EQ(value.find("EXPANDED"), std::string::npos) << key;
  }
  // B may be left out or kept as its literal reference text, but never replaced with the file's
  // contents.
  EXPECT_EQ(got.count("B") ? got.at("B") : "&outside;", "&outside;");
}

TEST(Plist, MalformedInputKeepsWhatWasRead) {
  EXPECT_EQ(plistStringsFromXML(""), Strings{});
  EXPECT_EQ(plistStringsFromXML("not xml at all"), Strings{});
  // A mismatched end tag closes the element that is open.
  EXPECT_EQ(plistStringsFromXML("<plist><dict><key>A</key><string>a</string><key>B</key><string>b</strong>"),
            (Strings{{"A", "a"}, {"B", "b"}}));
  // Deep nesting costs no stack.
  std::string deep = "<plist><dict><key>A</key><string>a</string><key>D</key>";
  // The 200,000 unclosed elements nest under D; D's value is not a string, so only A survives.
  for (int i = 0; i < 200000; i++) deep += "<d>";
  EXPECT_EQ(plistStringsFromXML(deep), (Strings{{"A", "a"}}));
}

class PlistFiles : public ScanFixture {};

// A leading "bplist" marks a binary list. The folder is changed so "./Info.plist" resolves, and
// the recorded arguments show that plutil gets the absolute path anyway.
TEST_F(PlistFiles, BinaryListsGoThroughPlutilWithAnAbsolutePath) {
  writeFile(root / "Info.plist", "bplist00\x01\x02");
  fakeTool("plutil", "printf '<plist><dict><key>CFBundleName</key><string>Bin</string></dict></plist>'");
  const std::string cwd = testing::currentFolder();
  ASSERT_NE(cwd, "");
  ASSERT_EQ(testing::changeFolder(root.path()), 0);
  const Strings relative = readPlistStrings("./Info.plist");
  ASSERT_EQ(testing::changeFolder(cwd), 0);
  EXPECT_EQ(relative, (Strings{{"CFBundleName", "Bin"}}));
  EXPECT_EQ(toolArgs("plutil"), "-convert\nxml1\n-o\n-\n" + root / "Info.plist" + "\n--\n");

  // plutil prints valid XML but exits with 1, and its output is ignored.
  fakeTool("plutil", "echo '<plist><dict><key>A</key><string>a</string></dict></plist>'; exit 1");
  EXPECT_EQ(readPlistStrings(root / "Info.plist"), Strings{});
  EXPECT_EQ(readPlistStrings(root / "missing.plist"), Strings{});
  // With plutil gone the binary file gives nothing, but the XML file below is still read, since
  // XML never goes through plutil.
  testing::removeFile((bin + "/plutil"));
  EXPECT_EQ(readPlistStrings(root / "Info.plist"), Strings{});

  writeFile(root / "xml.plist", plistOf("<key>A</key><string>a</string>"));
  EXPECT_EQ(readPlistStrings(root / "xml.plist"), (Strings{{"A", "a"}}));
}

// A named pipe opened for reading would normally wait for a writer; the read runs on its own
// thread so a hang shows as a time-out, not a stuck test.
TEST_F(PlistFiles, APipeIsNoPropertyList) {
  const std::string fifo = root / "Info.plist";
  ASSERT_EQ(testing::makeFifo(fifo, 0600), 0);
  auto read = std::async(std::launch::async, [&] { return readPlistStrings(fifo); });
  // Opening the write end releases a blocked open, so the future can finish; its destructor would
  // otherwise wait forever after FAIL.
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck reader go before failing.
    platform::uniqueFd writer;
    (void)platform::openOrCreateAt(platform::kCwd, fifo.c_str(), platform::openAccess::write, 0600, &writer);
    FAIL() << "reading a named pipe waited for a writer";
  }
  EXPECT_EQ(read.get(), Strings{});
}

TEST_F(PlistFiles, ConversionFeedsTheFirstProgramsOutputToPlutil) {
  fakeTool("lister", "printf 'LISTED'");
  // This plutil writes its arguments to a file and puts its standard input in the JSON it prints,
  // so "got" shows what the lister fed it.
  testing::writeScript(bin, "plutil",
                       "#!/bin/sh\nprintf '%s ' \"$@\" > \"" + bin + "/plutil.args\"\n"
                       "input=$(cat)\nprintf '{\"got\": \"%s\", \"n\": 12345.9}' \"$input\"\n");
  errorOr<jsonValue> got = plistJSON(std::chrono::seconds(5), "lister", {"a", "b"});
  ASSERT_TRUE(got.ok()) << got.err().message();
  const jsonValue* listed = got->find("got");
  ASSERT_TRUE(listed != nullptr && listed->isString());
  EXPECT_EQ(listed->asString(), "LISTED");
  // printf '%s ' leaves a space after each argument, the last one included.
  EXPECT_EQ(testing::readFile(bin + "/plutil.args"), "-convert json -o - - ");
  EXPECT_EQ(toolArgs("lister"), "a\nb\n--\n");

  // Valid JSON that is not an object fails, as does text that is not JSON.
  testing::writeScript(bin, "plutil", "#!/bin/sh\ncat >/dev/null\necho '[1, 2]'\n");
  EXPECT_FALSE(plistJSON(std::chrono::seconds(5), "lister", {}).ok());
  testing::writeScript(bin, "plutil", "#!/bin/sh\ncat >/dev/null\necho 'not json'\n");
  EXPECT_FALSE(plistJSON(std::chrono::seconds(5), "lister", {}).ok());
  // A failing first program fails the call even though plutil would print an object.
  fakeTool("lister", "exit 3");
  testing::writeScript(bin, "plutil", "#!/bin/sh\necho '{}'\n");
  EXPECT_FALSE(plistJSON(std::chrono::seconds(5), "lister", {}).ok());
  EXPECT_FALSE(plistJSON(std::chrono::seconds(5), "no-such-lister", {}).ok());
}

// 0.7 s each, 1.4 s together, so the 1-second deadline must be reached in the second program.
TEST_F(PlistFiles, OneDeadlineCoversBothPrograms) {
  // Each program alone finishes well within the time-out; together they
  // do not.
  fakeTool("lister", "sleep 0.7; printf 'x'");
  testing::writeScript(bin, "plutil", "#!/bin/sh\ncat >/dev/null\nsleep 0.7\necho '{}'\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(plistJSON(std::chrono::seconds(1), "lister", {}).ok());
  // Well under both programs' full run plus start-up, so the program still running was killed at
  // the deadline instead of being waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // With room for a busy machine to start both, the same pair succeeds.
  EXPECT_TRUE(plistJSON(std::chrono::seconds(30), "lister", {}).ok());
}

}  // namespace
}  // namespace tarn
