/*
 * Tests the page filling and the build tool that embeds the web assets. The first tests check
 * replacePlaceholders, htmlEscape and fillPage on small strings, and check that the generated
 * built-in page still holds every placeholder. The last two run the EMBED_WEB program on a
 * temporary web folder and read the generated source back through generatedText. They check how
 * include and modules lines are expanded, and which inputs fail the build with a file:line
 * message.
 */
#include "services/page.h"

#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "services/web_assets.h"

namespace tarn {
namespace {

// Half-written placeholders such as {{A} or a trailing {{A stay as written, and the value {{A}}
// put in for {{C}} is left unreplaced.
TEST(Page, PlaceholdersAreReplacedInOneScan) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"a{{A}}b{{B}}c{{A}}", "a1b2c1"},
      {"{{A}}{{A}}", "11"},
      {"no placeholders", "no placeholders"},
      {"{{A}", "{{A}"},
      {"{{B}}{{A", "2{{A"},
      // What was put in is not scanned again.
      {"{{C}}", "{{A}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacePlaceholders(c.text, {{"{{A}}", "1"}, {"{{B}}", "2"}, {"{{C}}", "{{A}}"}}), c.want) << c.text;
  }
}

TEST(Page, HtmlEscapeCoversTheFiveCharacters) {
  EXPECT_EQ(htmlEscape(R"(~/a&b'c<d>e"f)"), "~/a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(htmlEscape("plain ~/.config/tarn/config.json"), "plain ~/.config/tarn/config.json");
}

TEST(Page, FillingPutsTheAssetsInBeforeTheRunValues) {
  const std::string page =
      "<style>/*{{STORAGE_CSS}}*/</style><script>/*{{STORAGE_JS}}*/</script>"
      "<script>const TOKEN = \"{{TOKEN}}\";</script><footer title=\"Settings in {{CONFIG}}\">{{VERSION}}</footer>";
  // storageJS carries {{VERSION}}, which only the second pass fills. The quote and ampersand of
  // the path are escaped, while the token and version go in as given.
  const std::string filled = fillPage(page, {.storageCSS = ".a{}",
                                             .storageJS = "let v = '{{VERSION}}';",
                                             .token = "t0k",
                                             .version = "0.3.3",
                                             .configPath = "~/we\"ird&/config.json"});
  EXPECT_EQ(filled,
            "<style>.a{}</style><script>let v = '0.3.3';</script><script>const TOKEN = \"t0k\";</script>"
            "<footer title=\"Settings in ~/we&#34;ird&amp;/config.json\">0.3.3</footer>");
}

// The built-in page holds each placeholder where the server fills it.
TEST(Page, BuiltInPageCarriesThePlaceholders) {
  const std::string page(pageHTML);
  for (const char* p : {"/*{{STORAGE_CSS}}*/", "/*{{STORAGE_JS}}*/", "{{TOKEN}}", "{{VERSION}}", "{{CONFIG}}"}) {
    EXPECT_NE(page.find(p), std::string::npos) << p;
  }
  // The token placeholder must sit between double quotes, as a string literal of the script.
  EXPECT_NE(page.find("\"{{TOKEN}}\""), std::string::npos) << "TOKEN is a string literal";
  EXPECT_NE(page.find("Settings in {{CONFIG}}"), std::string::npos);
  for (std::string_view asset : {pageHTML, storageCSS, storageJS}) {
    EXPECT_EQ(asset.find("<!-- include:"), std::string_view::npos) << "include lines are expanded at build time";
  }
}

// The build tool's output read back: the text of one generated constant.
std::string generatedText(const std::string& source, const std::string& name) {
  // A constant's value may be several adjacent string literals separated by spaces or line feeds;
  // they are joined with their escapes undone.
  size_t at = source.find("constexpr char k_" + name + "[] =");
  EXPECT_NE(at, std::string::npos) << name;
  std::string text;
  // The outer loop goes on while the next non-blank character is another opening quote.
  for (at = source.find('"', at); at != std::string::npos && source[at] == '"';) {
    for (at++; source[at] != '"'; at++) {
      if (source[at] != '\\') {
        text.push_back(source[at]);
      } else if (source[++at] == 'n') {
        text.push_back('\n');
      } else if (source[at] >= '0' && source[at] <= '7') {
        text.push_back(static_cast<char>(std::stoi(source.substr(at, 3), nullptr, 8)));
        at += 2;
      } else {
        // Any other escaped character, such as a backslash or a quote, stands for itself.
        text.push_back(source[at]);
      }
    }
    at = source.find_first_not_of(" \n", at + 1);
  }
  return text;
}

TEST(Page, BuildToolExpandsIncludeLinesOnly) {
  testing::TempDir dir;
  // Include markers may carry extra spaces inside and blanks around them on their line, but a
  // marker after other text on its line stays as it is.
  testing::writeFile(dir / "web/page.html",
                     "<style>\n"
                     "  <!--   include:  page.css  -->  \n"
                     "<!--include:page.css-->\n"
                     "</style><!-- include: page.css -->\n"
                     "<script>\n"
                     "\t<!-- include: agents.js -->\n"
                     "</script>");
  testing::writeFile(dir / "web/page.css", "a { content: \"\\\\ é\"; }\n");
  testing::writeFile(dir / "web/agents.js", "let a = 1;\nlet b = '?';");
  testing::writeFile(dir / "web/storage.css", "");
  testing::writeFile(dir / "web/storage.js", "s()\n<!-- include: agents.js -->\n");
  const std::string out = dir / "assets.cc";
  testing::RunResult run = testing::runProgram({EMBED_WEB, out, dir / "web"}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string source = testing::readFile(out);
  // Included text keeps its backslashes and non-ASCII bytes, a file without a final line feed gets
  // one, and storage.js may include files too.
  EXPECT_EQ(generatedText(source, "pageHTML"),
            "<style>\n"
            "a { content: \"\\\\ é\"; }\n"
            "a { content: \"\\\\ é\"; }\n"
            "</style><!-- include: page.css -->\n"
            "<script>\n"
            "let a = 1;\nlet b = '?';\n"
            "</script>");
  EXPECT_EQ(generatedText(source, "storageCSS"), "");
  EXPECT_EQ(generatedText(source, "storageJS"), "s()\nlet a = 1;\nlet b = '?';\n");

  // A missing file, or a name that leaves the folder, fails the build.
  for (const char* line : {"<!-- include: missing.css -->", "<!-- include: ../page.html -->"}) {
    testing::writeFile(dir / "web/page.html", std::string("<p>\n") + line + "\n");
    run = testing::runProgram({EMBED_WEB, out, dir / "web"}, {});
    EXPECT_EQ(run.status, 1) << line;
    EXPECT_NE(run.err.find("page.html:2: cannot include"), std::string::npos) << run.err;
  }
}

TEST(Page, BuildToolJoinsModulesIntoTheirScripts) {
  testing::TempDir dir;
  // The modules line lists the files joined into that script, in the order their text appears.
  testing::writeFile(dir / "web/page.html", "<script>\n<!-- modules: a.js b.js -->\nstart();\n</script>\n");
  testing::writeFile(dir / "web/a.js",
                     "import {b, later} from \"./b.js\";\n"
                     "export const a = 1;\n"
                     "export function start() { return b + later(); }\n");
  testing::writeFile(dir / "web/b.js",
                     "// b\n"
                     "import {a,\n"
                     "  start} from './a.js';\n"
                     "const b = a + 1;\n"
                     "export let counter = 0;\n"
                     "export async function later() { return start; }\n"
                     "export {b};\n");
  testing::writeFile(dir / "web/storage.css", "");
  testing::writeFile(dir / "web/storage.js", "(() => {\n<!-- modules: c.js -->\n})();\n");
  testing::writeFile(dir / "web/c.js", "import {a, later} from \"./a.js\";\nimport {b} from \"./b.js\";\nb(a, later);\n");
  const std::string out = dir / "assets.cc";
  // a.js does not export later: the build fails and says where.
  testing::RunResult run = testing::runProgram({EMBED_WEB, out, dir / "web"}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("c.js:1: a.js does not export later"), std::string::npos) << run.err;

  testing::writeFile(dir / "web/c.js", "import {a} from \"./a.js\";\nimport {b, later} from \"./b.js\";\nb(a, later);\n");
  run = testing::runProgram({EMBED_WEB, out, dir / "web"}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string source = testing::readFile(out);
  // One scope per script: imports gone, export words dropped, and what a
  // later script takes handed over through window.tarn.
  EXPECT_EQ(generatedText(source, "pageHTML"),
            "<script>\n"
            "const a = 1;\n"
            "function start() { return b + later(); }\n"
            "// b\n"
            "const b = a + 1;\n"
            "let counter = 0;\n"
            "async function later() { return start; }\n"
            "window.tarn = {a, b, later};\n"
            "start();\n"
            "</script>\n");
  // The later script reads those names back from window.tarn in one destructuring line, in place
  // of its imports.
  EXPECT_EQ(generatedText(source, "storageJS"),
            "(() => {\n"
            "const {a, b, later} = window.tarn;\n"
            "b(a, later);\n"
            "})();\n");

  // What ES modules would refuse, and what a shared scope cannot carry.
  const struct {
    const char* file;
    const char* text;
    const char* says;
  } refused[] = {
      {"c.js", "import {counter} from \"./b.js\";\n", "c.js:1: counter is a let of an earlier script"},
      {"c.js", "import {a as x} from \"./a.js\";\n", "c.js:1: write imports and exports as {a, b}, without renaming"},
      {"c.js", "import a from \"./a.js\";\n", "c.js:1: write imports and exports as {a, b}"},
      {"c.js", "import {a} from \"../a.js\";\n", "c.js:1: write an import as"},
      {"c.js", "import {x} from \"./nowhere.js\";\n", "c.js:1: nowhere.js is not joined into this script or an earlier one"},
      {"a.js", "import {c} from \"./c.js\";\nexport const a = c;\n", "a.js:1: c.js is not joined into this script"},
      {"a.js", "export const b = 2;\nexport function start() {}\n", "b is also exported by"},
      {"a.js", "export default 1;\n", "a.js:1: export a function, const, let or class by its name"},
  };
  // Each case resets a.js and c.js to a working pair before writing its one file. b.js stays as
  // above, so a.js's export const b clashes with b.js's export {b}.
  for (const auto& r : refused) {
    testing::writeFile(dir / "web/a.js", "export const a = 1;\nexport function start() {}\n");
    testing::writeFile(dir / "web/c.js", "");
    testing::writeFile(dir / (std::string("web/") + r.file), r.text);
    run = testing::runProgram({EMBED_WEB, out, dir / "web"}, {});
    EXPECT_EQ(run.status, 1) << r.text;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << r.text << run.err;
  }
}

}  // namespace
}  // namespace tarn
