// `tarn mcp` as a coding agent meets it: JSON-RPC request lines piped into
// the real program, reply lines compared as they come out, and room
// reservations shared by several servers at once.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/timestamp.h"
#include "harness.h"
#include "lock_meddler.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

// A fixture home whose system temp folder is its own, so a plan never
// measures the machine's /tmp.
struct MCPHome : FixtureHome {
  // Every run from this home gets TARN_SYSTEM_TMP pointing at the fixture's own tmp folder.
  MCPHome() { env["TARN_SYSTEM_TMP"] = tmp(); }
  RunResult serve(const std::string& input) const { return run({"mcp"}, input); }
  // The value is pasted unquoted as JSON text, so a string like "1000000" or "0.000001" becomes a
  // number.
  void floorGB(const std::string& gb) const { writeFile(configDir() + "/config.json", "{\"floor_gb\": " + gb + "}\n"); }
  std::string reservationsFile() const { return stateDir() + "/reservations.json"; }
};

// Builds one request line ending in a line feed. `arguments` is pasted as raw JSON, so tests can
// send non-objects such as "null" or "[1,2]"; for example, toolCall(3, "headroom") gives
// {"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"headroom","arguments":{}}}.
std::string toolCall(int id, const std::string& name, const std::string& arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}\n";
}

// Holds the text of the reply's only content item and the result's isError flag.
struct toolReply {
  std::string text;
  bool isError = false;
};

// The answer of a tools/call reply line; fails the test on any other shape.
toolReply answerOf(const std::string& line) {
  // A size of 3 means exactly jsonrpc, id and result. A missing key makes at() throw, which fails
  // the test as well.
  const json reply = json::parse(line);
  EXPECT_EQ(reply.size(), 3u) << line;
  const json& result = reply.at("result");
  EXPECT_EQ(result.at("content").size(), 1u) << line;
  EXPECT_EQ(result.at("content")[0].at("type"), "text") << line;
  return {result.at("content")[0].at("text").get<std::string>(), result.at("isError").get<bool>()};
}

// Builds an expected error line with no line feed. The id is pasted raw, so "null" and "4" appear
// unquoted, and the message is not escaped.
std::string error(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + "\"}}";
}

TEST(MCP, HandshakeAndPing) {
  MCPHome fx;
  // The notification and the whitespace-only line get no reply, so only two lines come out. The
  // server answers with its own protocolVersion rather than the client's.
  const RunResult r = fx.serve(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},)"
      R"("clientInfo":{"name":"claude-code","version":"2.0.0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      " \t \n"
      R"({"jsonrpc":"2.0","id":"7","method":"ping"})"
      "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(linesOf(r.out),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{"listChanged":false}},)"
                R"("instructions":"Tarn keeps a floor of free disk space on this Mac while coding agents work. Call )"
                R"(headroom before creating worktrees, installing dependencies or running large builds, and reserve )"
                R"(for work that will use several GB. Freeing space is the user's action: suggest they run tarn )"
                R"(free.","protocolVersion":"2025-06-18","serverInfo":{"name":"tarn","version":"0.3.3"}}})",
                R"({"jsonrpc":"2.0","id":"7","result":{}})",
            }));
}

TEST(MCP, ErrorsAndIds) {
  MCPHome fx;
  const std::pair<std::string, std::string> cases[] = {
      {"not json", error("null", -32700, "parse error")},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", error("null", -32700, "parse error")},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       error("4", -32601, "method not found: resources/list")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"format_disk","arguments":{}}})",
       error("5", -32602, "unknown tool: format_disk")},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})", error("6", -32602, "unknown tool: ")},
      // Notifications are never acted on, whatever their method.
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"reserve","arguments":{"gb":1}}})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"reserve","arguments":{"gb":1}}})", ""},
      // Ids come back as they were sent.
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"7","method":"ping"})", R"({"jsonrpc":"2.0","id":"7","result":{}})"},
      {R"({"jsonrpc":"2.0","id": 1.50 ,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"<a&b>","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"\u003ca\u0026b\u003e","result":{}})"},
  };
  std::string input;
  std::vector<std::string> want;
  // All cases go to one server in a single input, so the replies must come in case order, skipping
  // those with no reply.
  for (const auto& [line, reply] : cases) {
    input += line + "\n";
    if (!reply.empty()) want.push_back(reply);
  }
  const RunResult r = fx.serve(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(linesOf(r.out), want);
  // Shows that neither reserve notification recorded anything.
  EXPECT_FALSE(pathExists(fx.reservationsFile()));
}

TEST(MCP, ToolsList) {
  MCPHome fx;
  const RunResult r = fx.serve(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const json tools = json::parse(lines[0]).at("result").at("tools");
  std::vector<std::string> names;
  for (const json& t : tools) {
    names.push_back(t.at("name"));
    // Only reserve and release may list required arguments in their schema; headroom and plan must
    // not.
    const bool takesArguments = names.back() == "reserve" || names.back() == "release";
    EXPECT_EQ(t.at("inputSchema").contains("required"), takesArguments) << names.back();
    EXPECT_EQ(t.at("inputSchema").at("type"), "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"headroom", "plan", "reserve", "release"}));
  EXPECT_NE(tools[0].at("description").get<std::string>().find("what `tarn free` could free."), std::string::npos);
  EXPECT_NE(tools[1].at("description").get<std::string>().find("the user runs `tarn free`."), std::string::npos);
  // Keys in sorted order at every level, empty properties as an object.
  EXPECT_NE(lines[0].find(R"("inputSchema":{"properties":{},"type":"object"},"name":"plan"})"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("inputSchema":{"properties":{"gb":{"description":"Roughly how many GB the work will )"
                          R"(write","type":"number"},"why":{"description":"What the room is for, shown to the )"
                          R"(user","type":"string"}},"required":["gb"],"type":"object"},"name":"reserve"})"),
            std::string::npos);
}

// A floor of 1000000 GB lies above any real disk's free space, so every reservation here goes over
// the floor.
TEST(MCP, ReserveAndRelease) {
  MCPHome fx;
  fx.floorGB("1000000");
  const std::string gbText = "reserve needs gb, a positive number of gigabytes.";
  // Zero, negative, a string, no gb, 1e300 and non-object arguments all get the same error text.
  const RunResult bad = fx.serve(toolCall(1, "reserve", R"({"gb":0})") + toolCall(2, "reserve", R"({"gb":-1})") +
                                 toolCall(3, "reserve", R"({"gb":"2"})") + toolCall(4, "reserve", R"({"why":"x"})") +
                                 toolCall(5, "reserve", R"({"gb":1e300})") + toolCall(6, "reserve", "null"));
  const std::vector<std::string> badLines = linesOf(bad.out);
  ASSERT_EQ(badLines.size(), 6u);
  for (const std::string& line : badLines) {
    const toolReply a = answerOf(line);
    EXPECT_EQ(a.text, gbText) << line;
    EXPECT_TRUE(a.isError) << line;
  }
  EXPECT_FALSE(pathExists(fx.reservationsFile())) << "nothing is recorded for bad arguments";

  // 0.5 GB appears as 500 MB, which shows decimal units. 1e-7 GB is 100 bytes, which appears as <1
  // MB.
  const RunResult made = fx.serve(toolCall(7, "reserve", R"({"gb":0.5,"why":"test suite"})") +
                                  toolCall(8, "reserve", R"({"gb":1e-7})"));
  const std::vector<std::string> madeLines = linesOf(made.out);
  ASSERT_EQ(madeLines.size(), 2u);
  const toolReply over = answerOf(madeLines[0]);
  std::smatch m;
  // The free amount depends on the machine, so it is matched loosely. The id is r- followed by 12
  // lowercase letters or digits, and it is captured for the release calls below.
  ASSERT_TRUE(std::regex_match(
      over.text, m,
      std::regex(R"(Reserved 500 MB for 30 minutes \(id (r-[0-9a-z]{12})\)\. It would go over the floor: \S+( GB| MB)? )"
                 R"(free, floor 1000000 GB, 0 already reserved by others\. Nothing is blocked\. The user can run )"
                 R"(tarn free to make room\.)")))
      << over.text;
  EXPECT_FALSE(over.isError) << "going over the floor is an answer, not an error";
  const std::string id = m[1];
  // The second reservation counts the first, and its size is "<1 MB".
  EXPECT_NE(answerOf(madeLines[1]).text.find(", 500 MB already reserved by others."), std::string::npos);
  EXPECT_NE(madeLines[1].find("Reserved \\u003c1 MB for 30 minutes"), std::string::npos) << madeLines[1];
  for (const std::string& line : madeLines) {
    EXPECT_EQ(line.find_first_of("<>&"), std::string::npos) << line;
  }

  const std::string release = R"({"id":")" + id + R"("})";
  // Releasing the same id twice: the second fails because it is already gone. Empty arguments are
  // answered as an empty id.
  const RunResult gone = fx.serve(toolCall(9, "release", release) + toolCall(10, "release", release) +
                                  toolCall(11, "release", "{}"));
  const std::vector<std::string> goneLines = linesOf(gone.out);
  ASSERT_EQ(goneLines.size(), 3u);
  const toolReply first = answerOf(goneLines[0]), second = answerOf(goneLines[1]), none = answerOf(goneLines[2]);
  EXPECT_EQ(first.text, "Released " + id + ".");
  EXPECT_FALSE(first.isError);
  EXPECT_EQ(second.text, "No live reservation " + id + ".");
  EXPECT_TRUE(second.isError);
  EXPECT_EQ(none.text, "No live reservation .");
  EXPECT_TRUE(none.isError);
}

// Where reservations.json cannot be stored, reserve and release say why as
// errors, and headroom right after shows what is really there: nothing.
TEST(MCP, ReservationsThatCannotBeStoredAreErrors) {
  // plant puts something other than a regular file at reservations.json before the server starts.
  // why is the tail of the message after the state folder's path.
  struct {
    const char* name;
    std::function<void(const MCPHome&)> plant;
    std::string why;  // after the state folder's path
  } cases[] = {
      {"a FIFO", [](const MCPHome& fx) { ASSERT_EQ(::mkfifo(fx.reservationsFile().c_str(), 0600), 0); },
       "/reservations.json: is not a regular file"},
      {"a link to /dev/zero",
       [](const MCPHome& fx) { ASSERT_EQ(::symlink("/dev/zero", fx.reservationsFile().c_str()), 0); },
       "/reservations.json: is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MCPHome fx;
    // The state folder is created first so that plant has somewhere to put the file.
    makeDirs(fx.stateDir());
    c.plant(fx);
    const RunResult r = fx.serve(toolCall(1, "reserve", R"({"gb":5,"why":"build"})") +
                                 toolCall(2, "release", R"({"id":"r-1"})") + toolCall(3, "headroom"));
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const toolReply reserved = answerOf(lines[0]), released = answerOf(lines[1]), headroom = answerOf(lines[2]);
    EXPECT_EQ(reserved.text, "Nothing is reserved: " + fx.stateDir() + c.why + ".");
    EXPECT_TRUE(reserved.isError);
    EXPECT_EQ(released.text, "Could not release r-1: " + fx.stateDir() + c.why + ".");
    EXPECT_TRUE(released.isError);
    // Headroom does not mention reservations, because nothing could be read, and this is not an
    // error.
    EXPECT_EQ(headroom.text.find("Reserved by agents"), std::string::npos) << headroom.text;
    EXPECT_FALSE(headroom.isError);
  }
}

// An agent's note is kept to its first kilobyte, whatever it sends.
TEST(MCP, LongWhyIsCut) {
  MCPHome fx;
  // 15,000,000 bytes is shorter than the 20 << 20 (20,971,520) byte line that InputEdges sends
  // past the cap, so this request is still answered.
  const RunResult r = fx.serve(toolCall(1, "reserve", R"({"gb":1,"why":")" + std::string(15'000'000, 'w') + "\"}"));
  ASSERT_EQ(linesOf(r.out).size(), 1u);
  EXPECT_FALSE(answerOf(r.out).isError);
  const json stored = json::parse(readFile(fx.reservationsFile()));
  EXPECT_EQ(stored.at(0).at("why"), std::string(1024, 'w'));
}

TEST(MCP, HeadroomBeforeAndAfterReservationsAndPlan) {
  MCPHome fx;
  fx.floorGB("1000000");
  // A single server answers all five calls in order. The third passes an array as arguments and is
  // still answered without error.
  const RunResult r = fx.serve(toolCall(1, "headroom") + toolCall(2, "reserve", R"({"gb":0.5})") +
                               toolCall(3, "headroom", "[1,2]") + toolCall(4, "plan") + toolCall(5, "headroom"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  for (const std::string& line : lines) EXPECT_FALSE(answerOf(line).isError) << line;

  // These are the three lines every headroom answer starts with. The amounts depend on the disk,
  // so they are matched loosely.
  const std::string head =
      R"(Free: \S+( GB| MB)? of \S+ GB\nFloor the user keeps free: 1000000 GB\nOver the floor by \S+ GB\n)";
  EXPECT_TRUE(std::regex_match(answerOf(lines[0]).text,
                               std::regex(head + "No recent scan: call plan to see what Tarn could free\\.\n")))
      << answerOf(lines[0]).text;
  EXPECT_TRUE(std::regex_match(answerOf(lines[2]).text,
                               std::regex(head + "Reserved by agents: 500 MB in 1 reservation\n"
                                                 "No recent scan: call plan to see what Tarn could free\\.\n")))
      << answerOf(lines[2]).text;
  // An empty home has nothing to free: only the plan's first line.
  EXPECT_TRUE(std::regex_match(answerOf(lines[3]).text,
                               std::regex(R"(\S+( GB| MB)? free, floor 1000000 GB\. tarn free would free 0\.\n)")))
      << answerOf(lines[3]).text;
  // After plan has run, headroom reports the scan instead of the "No recent scan" hint.
  EXPECT_TRUE(std::regex_match(answerOf(lines[4]).text,
                               std::regex(head + "Reserved by agents: 500 MB in 1 reservation\n"
                                                 "tarn free could free 0 without losing work \\(measured 0 minutes "
                                                 "ago\\)\n")))
      << answerOf(lines[4]).text;
  // The floor is stored in bytes: 1,000,000 GB times 10^9 bytes per GB is 10^15.
  const json report = json::parse(readFile(fx.stateDir() + "/report.json"));
  EXPECT_EQ(report.at("floor"), 1000000LL * 1000000000LL);
}

TEST(MCP, ExpiredReservationsCountForNothingAndGoAtTheNextWrite) {
  MCPHome fx;
  fx.floorGB("1000000");
  // The reservation was made 31 minutes ago and expired one minute ago, so its 7000000000 bytes
  // must count for nothing.
  const timestamp at = timestamp::now().add(-std::chrono::minutes(31));
  const std::string text = R"([{"id": "r-old", "bytes": 7000000000, "at": ")" + at.format() + R"(", "expires": ")" +
                           at.add(std::chrono::minutes(30)).format() + "\"}]\n";
  writeFile(fx.reservationsFile(), text);

  const RunResult read = fx.serve(toolCall(1, "headroom") + toolCall(2, "release", R"({"id":"r-old"})"));
  const std::vector<std::string> readLines = linesOf(read.out);
  ASSERT_EQ(readLines.size(), 2u) << read.out;
  EXPECT_EQ(answerOf(readLines[0]).text.find("Reserved by agents"), std::string::npos) << answerOf(readLines[0]).text;
  EXPECT_EQ(answerOf(readLines[1]).text, "No live reservation r-old.");
  // Reading and a release that fails leave the file byte for byte as it was.
  EXPECT_EQ(readFile(fx.reservationsFile()), text) << "nothing was written";

  const RunResult made = fx.serve(toolCall(3, "reserve", R"({"gb":1})"));
  EXPECT_NE(answerOf(linesOf(made.out).at(0)).text.find(", 0 already reserved by others."), std::string::npos)
      << made.out;
  // The next reserve rewrites the file without the expired entry and stores 1 GB as 1000000000
  // bytes.
  const std::string after = readFile(fx.reservationsFile());
  EXPECT_EQ(after.find("r-old"), std::string::npos) << after;
  EXPECT_NE(after.find("\"bytes\": 1000000000"), std::string::npos) << after;
}

TEST(MCP, HeadroomAboveTheFloor) {
  MCPHome fx;
  fx.floorGB("0.000001");  // 1000 bytes: any disk with room is above it
  const RunResult r = fx.serve(toolCall(1, "headroom"));
  const std::string text = answerOf(linesOf(r.out).at(0)).text;
  // A floor below 1 MB shows as <1 MB, and the disk is then reported above the floor rather than
  // over it.
  EXPECT_TRUE(std::regex_search(text, std::regex("\nFloor the user keeps free: <1 MB\nAbove the floor by "))) << text;
}

TEST(MCP, InputEdges) {
  MCPHome fx;
  // The last request needs no line feed.
  EXPECT_EQ(fx.serve(R"({"id":1,"method":"ping"})").out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  // A line past the cap is read to its end and dropped, and the next line
  // is answered.
  const RunResult r = fx.serve(std::string(20 << 20, 'x') + "\n" + R"({"id":3,"method":"ping"})" "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                error("null", -32700, "parse error"),
                                R"({"jsonrpc":"2.0","id":3,"result":{}})",
                            }));
}

TEST(MCP, ClientHangingUpEarlyStillExitsZero) {
  MCPHome fx;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // like `tarn mcp | head -c0`
  std::string input;
  for (int i = 0; i < 200; i++) input += toolCall(i, "headroom");
  const RunResult r = runProgram({tarnBinary(), "mcp"}, fx.environment(), input, fx.home(), fds[1], -1);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Request lines built from valid requests by random byte changes; whatever
// comes in, the server keeps going and every reply is one JSON line.
TEST(MCP, MutatedRequestsGetWellFormedReplies) {
  MCPHome fx;
  const std::vector<std::string> seeds = {
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":"a\"b","method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","id":2.5e3,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":[1,{"x":null}],"method":"tools/call","params":{"name":"headroom"}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"reserve","arguments":{"gb":0.001,"why":"é<>"}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"release","arguments":{"id":"r-1"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
  };
  // A fixed seed makes mt19937 produce the same 10000 lines on every run, so any failure can be
  // reproduced.
  std::mt19937 rng(20240611);
  // These bytes are mixed with fully random ones at the character choice below, to reach the JSON
  // syntax and text-handling paths more often than random bytes alone.
  const std::string special = "{}[]\",:\\ 0-.eEtnul\x7f\xe2\x80\xa8\xc3\xa9\xff\x01";
  std::string input;
  int lines = 0;
  for (int i = 0; i < 10000; i++) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // The loop stops once the string is empty, because rng() % s.size() would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); e++) {
      const size_t at = rng() % s.size();
      const char c = rng() % 2 ? special[rng() % special.size()] : static_cast<char>(rng() % 256);
      // kind 0–2 overwrites a byte (30%), 3–5 inserts one (30%), 6–7 erases 1 to 4 bytes (20%), 8
      // inserts a copy of up to 15 bytes from elsewhere in the string (10%), and 9 cuts the string
      // off at `at` (10%).
      const unsigned kind = rng() % 10;
      if (kind < 3) {
        s[at] = c;
      } else if (kind < 6) {
        s.insert(at, 1, c);
      } else if (kind < 8) {
        s.erase(at, 1 + rng() % 4);
      } else if (kind < 9) {
        s.insert(at, s.substr(rng() % s.size(), rng() % 16));
      } else {
        s.resize(at);
      }
    }
    // Line feeds are turned into spaces so that each mutated string stays exactly one request
    // line.
    for (char& c : s) {
      if (c == '\n') c = ' ';
    }
    input += s + "\n";
    lines++;
  }
  const RunResult r = fx.serve(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> replies = linesOf(r.out);
  // Notifications and blank lines get no reply, so there can be fewer replies than lines but never
  // more.
  EXPECT_LE(replies.size(), static_cast<size_t>(lines));
  int results = 0, errors = 0;
  for (const std::string& line : replies) {
    json reply;
    ASSERT_NO_THROW(reply = json::parse(line)) << line;
    ASSERT_TRUE(reply.is_object()) << line;
    EXPECT_EQ(reply.at("jsonrpc"), "2.0") << line;
    EXPECT_TRUE(reply.contains("id")) << line;
    // Each reply carries exactly one of result or error.
    EXPECT_NE(reply.contains("result"), reply.contains("error")) << line;
    EXPECT_EQ(line.find_first_of("<>&"), std::string::npos) << line;
    (reply.contains("result") ? results : errors)++;
  }
  // The mutations reach both the tools and the error paths.
  EXPECT_GT(results, 300);
  EXPECT_GT(errors, 300);
}

TEST(MCP, ReservationFileText) {
  MCPHome fx;
  // This is a POSIX TZ value with a fixed offset, where "-5:30" means five and a half hours east.
  // The stamps must therefore end in +05:30, not Z.
  fx.env["TZ"] = "<+0530>-5:30";
  const RunResult r = fx.serve(toolCall(1, "reserve", R"({"gb":0.5,"why":""})"));
  ASSERT_EQ(linesOf(r.out).size(), 1u) << r.err;
  const std::string text = readFile(fx.reservationsFile());
  const std::string stamp = R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?\+05:30))";
  std::smatch m;
  // The file is indented by two spaces with its keys in the order id, bytes, at, expires. The
  // empty why is not stored, and 0.5 GB is stored as 500000000 bytes.
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("\\[\n  \\{\n    \"id\": \"r-[0-9a-z]{12}\",\n    \"bytes\": 500000000,\n"
                                          "    \"at\": \"" + stamp + "\",\n    \"expires\": \"" + stamp +
                                          "\"\n  \\}\n\\]\n")))
      << text;
  const auto at = timestamp::parse(m[1].str()), expires = timestamp::parse(m[2].str());
  ASSERT_TRUE(at && expires);
  // The reservation lasts exactly 30 minutes.
  EXPECT_EQ(expires->since(*at), std::chrono::minutes(30));
  // Both the data file and its lock must be readable and writable by the owner only.
  for (const char* name : {"/reservations.json", "/reservations.lock"}) {
    struct stat st;
    ASSERT_EQ(::stat((fx.stateDir() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(MCP, ConcurrentServersLoseNoReservation) {
  MCPHome fx;
  constexpr int kServers = 20;
  std::vector<std::thread> servers;
  std::vector<RunResult> results(kServers);
  for (int i = 0; i < kServers; i++) {
    // All 20 servers reserve at once against the same file. 20 distinct ids stored means no
    // server's write replaced another's entry.
    servers.emplace_back([&, i] { results[i] = fx.serve(toolCall(i, "reserve", R"({"gb":1})")); });
  }
  for (auto& t : servers) t.join();
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(linesOf(r.out).size(), 1u) << r.err;
  }
  const json file = json::parse(readFile(fx.reservationsFile()));
  ASSERT_EQ(file.size(), static_cast<size_t>(kServers));
  std::set<std::string> ids;
  for (const json& e : file) ids.insert(e.at("id").get<std::string>());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kServers));
}

// The ids of reservations a set of reply lines told as made, and as released.
struct toldIds {
  std::set<std::string> reserved, released;
};

toldIds toldIn(const std::string& replies) {
  // These regexes are compiled once and match only 1 GB reservations, which is what these tests
  // make.
  static const std::regex made(R"(^Reserved 1\.0 GB for 30 minutes \(id (r-[0-9a-z]+)\)\.)");
  static const std::regex gone(R"(^Released (r-[0-9a-z]+)\.$)");
  toldIds told;
  for (const std::string& line : linesOf(replies)) {
    const toolReply a = answerOf(line);
    EXPECT_FALSE(a.isError) << a.text;
    std::smatch m;
    // An error reply has already failed the test and is not scanned for ids.
    if (a.isError) continue;
    if (std::regex_search(a.text, m, made)) told.reserved.insert(m[1]);
    if (std::regex_search(a.text, m, gone)) told.released.insert(m[1]);
  }
  return told;
}

std::set<std::string> storedIds(const MCPHome& fx) {
  std::set<std::string> ids;
  // This throws, and so fails the test, if reservations.json is missing or is not JSON.
  for (const json& e : json::parse(readFile(fx.reservationsFile()))) ids.insert(e.at("id").get<std::string>());
  return ids;
}

// What `a` has that `b` has not.
std::vector<std::string> missingFrom(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  // set_difference needs sorted input, which std::set gives, and its output is sorted too.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Another process of the user removes reservations.lock, or puts a new
// file in its place, every few milliseconds while 20 servers reserve and
// release at once: what is told as reserved is stored, and what is told
// as released is gone.
TEST(MCP, ALockFileRemovedOrReplacedMeanwhileLosesNothing) {
  constexpr int kServers = 20;
  constexpr int kCalls = 10;
  for (const meddling how : {meddling::remove, meddling::replace}) {
    SCOPED_TRACE(nameOf(how));
    MCPHome fx;
    makeDirs(fx.stateDir());
    // The meddler starts only after the state folder exists. It stops when it is destroyed at the
    // end of each case.
    const LockFileMeddler meddler(fx.stateDir() + "/reservations.lock", how);
    // Every server's output, one after another, for each server's input.
    const auto serveAll = [&](const std::vector<std::string>& inputs) {
      std::vector<std::string> outputs(inputs.size());
      std::vector<std::thread> servers;
      for (size_t i = 0; i < inputs.size(); i++) servers.emplace_back([&, i] { outputs[i] = fx.serve(inputs[i]).out; });
      for (auto& t : servers) t.join();
      std::string all;
      for (const std::string& out : outputs) all += out;
      return all;
    };

    std::string reserves;
    for (int i = 1; i <= kCalls; i++) reserves += toolCall(i, "reserve", R"({"gb":1,"why":"tests"})");
    // 20 servers each making 10 reservations must give 200 distinct ids, all of them stored.
    const toldIds first = toldIn(serveAll(std::vector<std::string>(kServers, reserves)));
    EXPECT_EQ(first.reserved.size(), static_cast<size_t>(kServers * kCalls));
    const std::vector<std::string> lostFirst = missingFrom(first.reserved, storedIds(fx));
    EXPECT_EQ(lostFirst, std::vector<std::string>{}) << lostFirst.size() << " told as reserved, not stored";

    // Then each server releases half of what one server made and reserves
    // as much again, the two interleaved.
    std::vector<std::string> inputs(kServers);
    // Ids are handed out in the set's sorted order. Each server takes five of them, at calls 1, 3,
    // 5, 7 and 9, and follows each release with a reserve, so 100 ids are released and 100 new
    // ones made.
    auto next = first.reserved.begin();
    for (int i = 0; i < kServers; i++) {
      for (int call = 1; call <= kCalls && next != first.reserved.end(); call += 2, ++next) {
        inputs[i] += toolCall(call, "release", R"({"id":")" + *next + R"("})");
        inputs[i] += toolCall(call + 1, "reserve", R"({"gb":1,"why":"tests"})");
      }
    }
    const toldIds second = toldIn(serveAll(inputs));
    // This is 20 × 10 / 2 = 100 for each kind.
    EXPECT_EQ(second.released.size(), static_cast<size_t>(kServers * kCalls / 2));
    EXPECT_EQ(second.reserved.size(), static_cast<size_t>(kServers * kCalls / 2));
    const std::set<std::string> stored = storedIds(fx);
    const std::vector<std::string> lost = missingFrom(second.reserved, stored);
    EXPECT_EQ(lost, std::vector<std::string>{}) << lost.size() << " told as reserved, not stored";
    std::vector<std::string> lingering;
    // Any id that is both told as released and still stored would be a lost release.
    std::set_intersection(second.released.begin(), second.released.end(), stored.begin(), stored.end(),
                          std::back_inserter(lingering));
    EXPECT_EQ(lingering, std::vector<std::string>{}) << lingering.size() << " told as released, still stored";
    std::set<std::string> kept;
    // kept holds the 100 first-round ids that were never released, and they must all still be
    // stored.
    for (const std::string& id : missingFrom(first.reserved, second.released)) kept.insert(id);
    const std::vector<std::string> dropped = missingFrom(kept, stored);
    EXPECT_EQ(dropped, std::vector<std::string>{}) << dropped.size() << " never released, not stored";
    // This shows the meddler really removed or replaced the lock at least once during the case.
    EXPECT_GT(meddler.times(), 0);
  }
}

// Gives the fixture's whole tree to nobody, who can then reach everything
// in it as its owner.
void giveToNobody(const FixtureHome& fx) {
  // root is the folder above the home. lchown changes links themselves rather than their targets,
  // and uid and gid 65534 are the ones this test treats as nobody.
  const std::string root = fx.home().substr(0, fx.home().rfind('/'));
  ASSERT_EQ(::lchown(root.c_str(), 65534, 65534), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
}

// With reservations.lock unusable, 20 servers making 10 reservations each
// at once: the state folder's lock stands in, and every reservation told
// as made (no isError) is in reservations.json. One of the lock files is
// root's with mode 0600, as a `sudo tarn mcp` leaves it, while the servers
// run as the owner of the state folder, who cannot open it.
TEST(MCP, AnUnusableLockFileLosesNoReservation) {
  constexpr int kServers = 20;
  constexpr int kCalls = 10;
  struct {
    const char* name;
    std::function<void(const MCPHome&, const std::string&)> plant;
    bool asNobody;
  } cases[] = {
      {"a FIFO", [](const MCPHome&, const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, false},
      {"a link",
       [](const MCPHome& fx, const std::string& lock) {
         // The link points at an ordinary empty file, so only the fact that the lock is a link
         // makes it unusable.
         writeFile(fx.tmp() + "/elsewhere", "");
         ASSERT_EQ(::symlink((fx.tmp() + "/elsewhere").c_str(), lock.c_str()), 0);
       },
       false},
      {"a folder", [](const MCPHome&, const std::string& lock) { makeDirs(lock); }, false},
      {"root's file with mode 0600",
       [](const MCPHome& fx, const std::string& lock) {
         // The lock is written after the tree is handed over, so it keeps the test process's owner
         // while everything around it belongs to nobody.
         giveToNobody(fx);
         writeFile(lock, "", 0600);
       },
       true},
  };
  std::string input;
  // Every server in every case gets the same ten 1 GB reserve calls.
  for (int i = 1; i <= kCalls; i++) input += toolCall(i, "reserve", R"({"gb":1,"why":"tests"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MCPHome fx;
    makeDirs(fx.stateDir());
    const std::string lock = fx.stateDir() + "/reservations.lock";
    c.plant(fx, lock);

    // The servers run as nobody from a copy inside the fixture, which
    // nobody owns: the build folder may lie where nobody cannot reach.
    std::string binary = tarnBinary();
    // Only the nobody case needs the copy. It is made 0755 so that nobody can run it.
    if (c.asNobody) {
      binary = fx.tmp() + "/tarn";
      std::filesystem::copy_file(tarnBinary(), binary);
      ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    }
    // Every server's output, one after another.
    const auto serveAll = [&] {
      std::vector<std::string> outputs(kServers);
      std::vector<std::thread> servers;
      for (int i = 0; i < kServers; i++) {
        servers.emplace_back([&, i] { outputs[i] = runProgram({binary, "mcp"}, fx.environment(), input, fx.home()).out; });
      }
      for (auto& t : servers) t.join();
      std::string all;
      for (const std::string& out : outputs) all += out;
      return all;
    };
    std::string replies;
    if (c.asNobody) {
      // runAsNobody returns nullopt when it cannot switch user, and the case is then skipped
      // instead of failed.
      const std::optional<std::string> got = runAsNobody(serveAll);
      if (!got) GTEST_SKIP() << "cannot run as nobody (needs root)";
      replies = *got;
    } else {
      replies = serveAll();
    }

    const std::regex made(R"(^Reserved 1\.0 GB for 30 minutes \(id (r-[0-9a-z]+)\)\.)");
    std::set<std::string> told;
    for (const std::string& line : linesOf(replies)) {
      const toolReply a = answerOf(line);
      EXPECT_FALSE(a.isError) << a.text;
      std::smatch m;
      if (!a.isError && std::regex_search(a.text, m, made)) told.insert(m[1]);
    }
    // 20 servers × 10 calls = 200 reservations, each of which must be told without error.
    EXPECT_EQ(told.size(), static_cast<size_t>(kServers * kCalls));
    std::set<std::string> stored;
    for (const json& e : json::parse(readFile(fx.reservationsFile()))) stored.insert(e.at("id").get<std::string>());
    std::vector<std::string> lost;
    std::set_difference(told.begin(), told.end(), stored.begin(), stored.end(), std::back_inserter(lost));
    EXPECT_EQ(lost, std::vector<std::string>{});

    struct stat st;
    // lstat checks the planted object itself, even when it is a link. In the root case the lock
    // must still be root's with mode 0600, showing the servers worked around it rather than
    // replacing it.
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    if (c.asNobody) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

}  // namespace
}  // namespace tarn::testing
