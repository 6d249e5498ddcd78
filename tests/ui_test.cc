// `tarn ui` as the page, Tarn Room and strangers meet it: a real server on
// a fixture home, reached over loopback connections with requests written
// byte by byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "http_client.h"
#include "ledger_lines.h"
#include "live_child.h"
#include "ui_run.h"

namespace tarn::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Headers that every reply past the host check carries; the case loop checks that each is present
// exactly when a case is marked secured.
const char* const kSecurityHeaders[] = {"Cache-Control", "X-Content-Type-Options", "X-Frame-Options",
                                        "Referrer-Policy", "Content-Security-Policy"};

// A tmutil that holds the scan until the test lets it go (the scan kills it
// after 10 seconds at the latest).
void holdScans(const FixtureHome& fx) {
  // The fake tool loops until the release file exists and then fails, so a scan that runs it stays
  // in progress until releaseScans writes that file; the path is put in single quotes for the
  // shell.
  fx.fakeTool("tmutil", "#!/bin/sh\nwhile [ ! -e '" + fx.tmp() + "/release' ]; do sleep 0.05; done\nexit 1\n");
}
void releaseScans(const FixtureHome& fx) { writeFile(fx.tmp() + "/release", ""); }

TEST(Ui, StartUpLinesAndAddress) {
  FixtureHome fx;
  uiRun ui(fx);
  // uiRun reads exactly four start-up lines, so the banner is a blank line, the address with the
  // port the server picked, a notice, and another blank line.
  EXPECT_EQ(ui.banner, "\n  tarn ui  http://127.0.0.1:" + std::to_string(ui.port) +
                           "/\n  measuring in the background · ctrl-c to stop\n\n");
  EXPECT_EQ(ui.child->errText(), "");
}

// The cases show the order of the checks: the Host header first, even with a good token; then the
// token and the Origin of writes; and only then routing, so an unknown path or method without a
// token is refused as 403, not 404 or 405.
TEST(Ui, GuardRefusesStrangersBeforeRouting) {
  FixtureHome fx;
  uiRun ui(fx);
  const std::string p = std::to_string(ui.port);
  const std::string token = ui.token();
  const std::string host = ui.host();
  const std::string tokenLine = "X-Tarn-Token: " + token;
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
    bool secured;  // carries the security headers
  } cases[] = {
      {"other name", requestText("GET", "/", {"Host: evil.test:" + p}), 403,
       "tarn only answers on its own loopback address\n", false},
      {"no port", requestText("GET", "/api/scan", {"Host: 127.0.0.1"}), 403,
       "tarn only answers on its own loopback address\n", false},
      {"other port", requestText("GET", "/", {"Host: 127.0.0.1:1"}), 403,
       "tarn only answers on its own loopback address\n", false},
      {"IPv6 loopback", requestText("GET", "/", {"Host: [::1]:" + p}), 403,
       "tarn only answers on its own loopback address\n", false},
      {"two hosts", requestText("GET", "/", {host, host}), 403, "tarn only answers on its own loopback address\n",
       false},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 403, "tarn only answers on its own loopback address\n",
       false},
      {"foreign host with token", requestText("POST", "/api/rescan", {"Host: evil.test:" + p, tokenLine}), 403,
       "tarn only answers on its own loopback address\n", false},
      {"no token", requestText("POST", "/api/rescan", {host}), 403, "missing or wrong token\n", true},
      {"token one short", requestText("POST", "/api/rescan", {host, tokenLine.substr(0, tokenLine.size() - 1)}),
       403, "missing or wrong token\n", true},
      {"token one long", requestText("POST", "/api/rescan", {host, tokenLine + "0"}), 403,
       "missing or wrong token\n", true},
      {"origin of the other name",
       requestText("POST", "/api/rescan", {host, "Origin: http://localhost:" + p, tokenLine}), 403,
       "cross-origin request refused\n", true},
      {"origin null", requestText("POST", "/api/rescan", {host, "Origin: null", tokenLine}), 403,
       "cross-origin request refused\n", true},
      {"guard before 404", requestText("POST", "/nowhere", {host}), 403, "missing or wrong token\n", true},
      {"guard before 405", requestText("POST", "/", {host}), 403, "missing or wrong token\n", true},
      {"no route", requestText("POST", "/nowhere", {host, tokenLine}), 404, "404 page not found\n", true},
      {"no route for a read", requestText("GET", "/api", {host}), 404, "404 page not found\n", true},
      {"by name", requestText("GET", "/api/scan", {"Host: localhost:" + p}), 200, "", true},
      {"own origin", requestText("POST", "/api/rescan", {host, "Origin: http://127.0.0.1:" + p, tokenLine}), 200,
       "", true},
  };
  for (const auto& c : cases) {
    // Each case is sent as raw bytes, so doubled, missing or malformed headers reach the server as
    // written.
    HttpReply r = sendRaw(ui.port, c.request);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.raw;
    // Bodies are checked only for refusals; the cases that pass carry an empty body here because
    // their replies vary.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
    for (const char* h : kSecurityHeaders) {
      // The plain-text refusal carries nosniff of its own.
      if (!c.secured && std::string(h) == "X-Content-Type-Options") continue;
      // The security headers are all present or all absent for a case: refusals at the host check
      // have none of the others, and every other reply has all five.
      EXPECT_EQ(r.header(h).has_value(), c.secured) << c.name << ": " << h;
    }
  }
  // With a valid token, POST / gets past the guard and reaches routing, which allows only GET and
  // HEAD there; the same request without the token was refused as 403.
  HttpReply wrongMethod = sendRaw(ui.port, requestText("POST", "/", {host, tokenLine}));
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.body, "Method Not Allowed\n");
  EXPECT_EQ(wrongMethod.header("Allow"), "GET, HEAD");
  // A read needs no token, so a GET of a write-only route reaches routing and names POST as the
  // allowed method.
  EXPECT_EQ(sendRaw(ui.port, requestText("GET", "/api/free", {host})).header("Allow"), "POST");
  // An API reply's policy has no script-src at all; only the page's policy adds one with a nonce.
  EXPECT_EQ(get(ui.port, "/api/report").header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(Ui, PageScriptsRunOnlyWithTheNonceOfTheirReply) {
  FixtureHome fx;
  uiRun ui(fx);
  // The page's policy adds a script-src holding one nonce of 32 hex digits, captured as group 1.
  const std::regex policy(
      "default-src 'none'; script-src 'nonce-([0-9a-f]{32})'; style-src 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  std::vector<std::string> nonces;
  // Two fetches, so the nonces of separate replies can be compared.
  for (int i = 0; i < 2; i++) {
    HttpReply page = get(ui.port, "/");
    ASSERT_EQ(page.status, 200);
    std::smatch m;
    const std::string header = page.header("Content-Security-Policy").value_or("");
    ASSERT_TRUE(std::regex_match(header, m, policy)) << header;
    nonces.push_back(m[1]);
    // Both script elements carry it, and no script element goes without.
    const std::string tag = "<script nonce=\"" + nonces.back() + "\">";
    size_t tagged = 0;
    // Counts every occurrence of the tag, searching again one character past each hit.
    for (size_t at = page.body.find(tag); at != std::string::npos; at = page.body.find(tag, at + 1)) tagged++;
    EXPECT_EQ(tagged, 2u);
    // No bare script tag and no unfilled nonce placeholder may remain.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("{{NONCE}}"), std::string::npos);
  }
  EXPECT_NE(nonces[0], nonces[1]) << "a nonce is never served twice";
}

TEST(Ui, RefusedBodyNeverReadsAsTheNextRequest) {
  FixtureHome fx;
  uiRun ui(fx);
  // A refused POST whose body looks like a request, and a GET behind it on
  // the same connection: one answer, then the connection closes.
  const std::string smuggled = requestText("GET", "/api/report", {ui.host()});
  // The POST carries the smuggled GET as its body and then again after it; refused for the missing
  // token, it must be answered once and the connection closed, so neither copy of the GET is ever
  // read as a request.
  const std::string both = requestText("POST", "/api/free", {ui.host()}, smuggled) + smuggled;
  HttpReply r = sendRaw(ui.port, both);
  EXPECT_EQ(r.status, 403) << r.raw;
  EXPECT_EQ(r.responses(), 1) << r.raw;
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(get(ui.port, "/api/report").status, 200);
}

TEST(Ui, OtherUsersAreStrangers) {
  FixtureHome fx;
  uiRun ui(fx);
  const int port = ui.port;
  // runAsNobody gives no value when it cannot run the function as another user, and the test then
  // skips; otherwise the reply's raw size comes back as text.
  std::optional<std::string> seen = runAsNobody([port] {
    HttpReply r = get(port, "/");
    return std::to_string(r.raw.size()) + " bytes";
  });
  if (!seen) GTEST_SKIP() << "cannot run as nobody here";
  // The owner's connection still works after the other user's was closed.
  EXPECT_EQ(*seen, "0 bytes") << "another user's connection is closed before anything is read or written";
  EXPECT_EQ(get(port, "/").status, 200);
}

// Another user holds 250 connections, each sending a byte of a request
// head a second; the owner's requests meanwhile are answered within a
// second, and every one of the other user's connections is closed at once.
TEST(Ui, OtherUsersSlowConnectionsNeitherStallTheOwnerNorStay) {
  FixtureHome fx;
  uiRun ui(fx);
  const int port = ui.port;
  constexpr int kConnections = 250;
  constexpr auto kAttack = std::chrono::seconds(4);

  std::atomic<bool> attacking{true};
  // Written only by the owner thread and read only after that thread is joined.
  std::vector<std::chrono::milliseconds> waits;
  // The owner sends a request every 100 ms, each with a 5 second limit, until the other user's run
  // returns.
  std::thread owner([&] {
    while (attacking) {
      const auto start = std::chrono::steady_clock::now();
      HttpReply r = sendRaw(port, requestText("GET", "/api/scan", {ui.host()}), std::chrono::seconds(5));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      EXPECT_EQ(r.status, 200) << r.raw;
      waits.push_back(took);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Opens all 250 connections first; any failing socket or connect ends the run with a message
  // that cannot match the expected result.
  std::optional<std::string> closed = runAsNobody([port, kAttack] {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> conns;
    for (int i = 0; i < kConnections; i++) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return "connect: " + std::string(std::strerror(errno));
      }
      // POLLIN makes poll report a connection the server closed or reset, as well as any data.
      conns.push_back({fd, POLLIN, 0});
    }
    const std::string head = "GET /api/scan HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    int ended = 0;
    const auto until = std::chrono::steady_clock::now() + kAttack;
    // Each pass sends the next byte of the head to every open connection; the index wraps through
    // the head, and the run ends after four seconds or once every connection has ended.
    for (size_t byte = 0; std::chrono::steady_clock::now() < until && ended < kConnections; byte++) {
      for (pollfd& p : conns) {
        // MSG_NOSIGNAL keeps a send on a closed connection from raising SIGPIPE and MSG_DONTWAIT
        // keeps it from blocking; the result is ignored, as closes are found by the receive below.
        if (p.fd >= 0) (void)::send(p.fd, head.data() + byte % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      // A second until the next byte; a connection the server ended reads
      // as closed or reset meanwhile.
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < next && ended < kConnections) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        // The timeout is the milliseconds left plus one, so rounding down never gives a zero wait
        // before the second is up; a timeout or error just rechecks the clock.
        if (::poll(conns.data(), conns.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
        for (pollfd& p : conns) {
          if (p.fd < 0 || p.revents == 0) continue;
          char c;
          // A receive of 0 (closed) or -1 (reset) counts the connection as ended by the server; a
          // received byte leaves it open.
          if (::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
            ::close(p.fd);
            p.fd = -1;
            ended++;
          }
        }
      }
    }
    // Connections the server never ended are closed here, and show in the count as not closed.
    for (pollfd& p : conns) {
      if (p.fd >= 0) ::close(p.fd);
    }
    return std::to_string(ended) + " of " + std::to_string(kConnections) + " closed by the server";
  });
  // Stops the owner only after the other user's run returns, so its samples cover the whole run.
  attacking = false;
  owner.join();
  // The skip comes after the join so no thread is left running.
  if (!closed) GTEST_SKIP() << "cannot run as nobody here";
  EXPECT_EQ(*closed, "250 of 250 closed by the server");
  ASSERT_FALSE(waits.empty());
  // Each owner request must finish within a second, well under its 5 second limit.
  for (std::chrono::milliseconds w : waits) EXPECT_LT(w.count(), 1000) << "an owner's request waited";
}

TEST(Ui, PageRoutesAndFilling) {
  FixtureHome fx;
  // A config folder with & and " in its name checks that the page escapes them as &amp; and &#34;,
  // and shows the home as ~.
  fx.env["XDG_CONFIG_HOME"] = fx.home() + "/c&o\"nf";
  uiRun ui(fx);
  HttpReply page = get(ui.port, "/?from=room");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // Every placeholder of the page is filled.
  for (const char* placeholder : {"{{TOKEN}}", "{{VERSION}}", "{{CONFIG}}", "{{STORAGE_CSS}}", "{{STORAGE_JS}}"}) {
    EXPECT_EQ(page.body.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(page.body.find("Settings in ~/c&amp;o&#34;nf/tarn/config.json"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("0.3.3"), std::string::npos);
  const std::string token = ui.token();
  // The token found in the page is accepted by a write route.
  EXPECT_EQ(post(ui.port, "/api/rescan", token).status, 200) << "the page's token passes the guard";

  HttpReply head = sendRaw(ui.port, requestText("HEAD", "/", {ui.host()}));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD has no body but the same Content-Length as the GET of the page.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_EQ(sendRaw(ui.port, requestText("HEAD", "/api/report", {ui.host()})).status, 200);
}

TEST(Ui, RepliesGoUncompressedWhateverTheBrowserAccepts) {
  FixtureHome fx;
  uiRun ui(fx);
  const std::string plainPage = get(ui.port, "/").body;
  for (const char* target : {"/", "/api/report", "/api/storage"}) {
    // Asking for gzip, deflate or br changes nothing: no Content-Encoding, and the page comes back
    // at the same size as without the header.
    HttpReply r = sendRaw(ui.port, requestText("GET", target, {ui.host(), "Accept-Encoding: gzip, deflate, br"}));
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_FALSE(r.header("Content-Encoding").has_value()) << target;
    if (std::string(target) == "/") {
      EXPECT_EQ(r.body.size(), plainPage.size());
    }
  }
}

TEST(Ui, PortFallsBackWhenTaken) {
  FixtureHome fx;
  // A port another program listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves port 0, so bind picks a free port, which getsockname reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int busy = ntohs(addr.sin_port);
  // The listener stays open until the server has started, so the asked-for port is taken and the
  // server must pick another.
  uiRun taken(fx, {"ui", "--no-open", "--port", std::to_string(busy)});
  EXPECT_NE(taken.port, busy);
  EXPECT_EQ(get(taken.port, "/api/scan").status, 200);
  ::close(fd);

  // A second server asking for the first one's port gets a port of its own.
  const int wanted = freePort();
  // The --port=N form is accepted too; the port is free, so the first server gets exactly it.
  uiRun first(fx, {"ui", "--no-open", "--port=" + std::to_string(wanted)});
  EXPECT_EQ(first.port, wanted);
  uiRun second(fx, {"ui", "--no-open", "--port", std::to_string(wanted)});
  EXPECT_NE(second.port, wanted);
  EXPECT_EQ(get(second.port, "/api/scan").status, 200);

  // A port that is not a number, is above 65535 or is negative still leaves the server listening
  // on some port.
  for (const char* text : {"abc", "70000", "-1"}) {
    uiRun any(fx, {"ui", "--no-open", "--port", text});
    EXPECT_GT(any.port, 0) << text;
    EXPECT_EQ(get(any.port, "/api/scan").status, 200) << text;
  }
}

TEST(Ui, OpensTheAddressUnlessAskedNotTo) {
  FixtureHome fx;
  // The fake opener writes its arguments to a file; without --no-open the test expects the server
  // to call it with its address.
  fx.fakeTool("xdg-open", "#!/bin/sh\necho \"$@\" > '" + fx.tmp() + "/opened'\n");
  uiRun ui(fx, {"ui", "--port", "0"});
  const std::string opened = fx.tmp() + "/opened";
  // Waits up to 600 times 50 ms, 30 seconds in all, for the file to have content.
  for (int i = 0; i < 600 && readFile(opened).empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(opened), "http://127.0.0.1:" + std::to_string(ui.port) + "/\n");
}

TEST(Ui, FreshStateWhileTheFirstScanRuns) {
  FixtureHome fx;
  // Held before start, so the first scan is still running when the report is read.
  holdScans(fx);
  uiRun ui(fx);
  HttpReply report = get(ui.port, "/api/report");
  ASSERT_EQ(report.status, 200);
  EXPECT_EQ(report.header("Content-Type"), "application/json");
  // With no scan done yet the report is null, the generation 0, scanning true and stale false,
  // with the keys in this order and nothing else.
  const std::regex shape(
      R"(\{"capacity":[0-9]+,"floor_gb":60,"free_now":[0-9]+,"gen":0,"report":null,"scanning":true,)"
      R"("stale":false,"version":"0\.3\.3"\})");
  EXPECT_TRUE(std::regex_match(report.body, shape)) << report.body;
  json scan = ui.getJSON("/api/scan");
  EXPECT_FALSE(scan.contains("report_at")) << scan.dump();
  // A rescan asked for while the first scan runs is not started.
  EXPECT_EQ(post(ui.port, "/api/rescan", ui.token()).body, "{\"started\":false}\n");
  releaseScans(fx);
  // Generation 1 marks the first finished scan; after it a rescan does start.
  ui.waitForScan([](const json& s) { return s["gen"] == 1; });
  EXPECT_EQ(post(ui.port, "/api/rescan", ui.token()).body, "{\"started\":true}\n");
}

TEST(Ui, ReportOfAnEarlierRunIsStaleUntilTheFirstScan) {
  FixtureHome fx;
  // A report left by an earlier run, of an older version, is served but marked stale with
  // generation 0 until the first scan of this run replaces it.
  writeFile(fx.stateDir() + "/report.json",
            R"({"at":"2019-05-01T10:00:00Z","took":"2s","version":"0.3.2","free":1,"capacity":2,"floor":3})");
  holdScans(fx);
  uiRun ui(fx);
  json report = ui.getJSON("/api/report");
  EXPECT_EQ(report["stale"], true);
  EXPECT_EQ(report["gen"], 0);
  EXPECT_EQ(report["report"]["at"], "2019-05-01T10:00:00Z");
  EXPECT_EQ(ui.getJSON("/api/scan")["report_at"], "2019-05-01T10:00:00Z");
  releaseScans(fx);
  ui.waitForScan([](const json& s) { return s["gen"] == 1; });
  report = ui.getJSON("/api/report");
  EXPECT_EQ(report["stale"], false);
  EXPECT_NE(report["report"]["at"], "2019-05-01T10:00:00Z");
}

TEST(Ui, ConfigRouteChecksTheFloor) {
  FixtureHome fx;
  uiRun ui(fx);
  const std::string token = ui.token();
  const int64_t capacity = ui.getJSON("/api/scan")["capacity"];
  ASSERT_GT(capacity, 0);
  // One gigabyte past the disk, in gigabytes of 10^9 bytes: a capacity of 500,107,862,016 bytes
  // gives 500 + 1 = 501.
  const std::string pastDisk = std::to_string(capacity / 1000000000 + 1);
  const std::string floorText = "the floor must be more than 0 and less than the disk\n";
  // 55.5 is stored as 55,500,000,000 bytes; a missing, zero, negative, too large or overflowing
  // floor gets the floor message; a wrong type, an empty or null body, or 4096 spaces before valid
  // JSON gets bad request; a key in other case followed by junk is accepted.
  const struct {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"floor_gb": 55.5})", 200, "{\"floor\":55500000000,\"floor_gb\":55.5}\n"},
      {R"({"floor_gb": 0})", 400, floorText},
      {R"({"floor_gb": -3})", 400, floorText},
      {"{}", 400, floorText},
      {"{\"floor_gb\": " + pastDisk + "}", 400, floorText},
      {R"({"floor_gb": 1e300})", 400, floorText},
      {R"({"floor_gb": "60"})", 400, "bad request\n"},
      {"", 400, "bad request\n"},
      {"null", 400, "bad request\n"},
      {std::string(4096, ' ') + R"({"floor_gb": 50})", 400, "bad request\n"},
      {R"({"FLOOR_GB": 70} and then some junk)", 200, "{\"floor\":70000000000,\"floor_gb\":70}\n"},
  };
  // The cases run in order, so the last accepted value, 70, is the one left in the config file and
  // in the report.
  for (const auto& c : cases) {
    HttpReply r = post(ui.port, "/api/config", token, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 60);
  }
  EXPECT_EQ(json::parse(readFile(fx.configDir() + "/config.json"))["floor_gb"], 70);
  EXPECT_EQ(ui.getJSON("/api/report")["floor_gb"], 70);
}

TEST(Ui, SetupRouteRefusesWhatIsNoSwitch) {
  FixtureHome fx;
  uiRun ui(fx);
  const std::string token = ui.token();
  // pnpm is refused the same way as a made-up id.
  for (const char* id : {"bogus", "pnpm"}) {
    HttpReply r = post(ui.port, "/api/setup", token, std::string(R"({"id":")") + id + R"(","on":true})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string("unknown setting \"") + id + "\"\n");
  }
  // A JSON array instead of an object is a bad request.
  EXPECT_EQ(post(ui.port, "/api/setup", token, "[]").body, "bad request\n");
}

TEST(Ui, FreeingAnOldTempFolder) {
  FixtureHome fx;
  // The system temp points at a separate folder, so only the old build in the fixture's temp is
  // found.
  fx.env["TARN_SYSTEM_TMP"] = fx.path("system-tmp");
  const std::string old = fx.tmp() + "/go-build4242";
  writeFile(old + "/b001/_pkg_.a", std::string(20000, 'o'));
  ageTree(old, 10 * 3600);
  uiRun ui(fx);
  const std::string token = ui.token();
  // The plan is read only after the first scan finishes.
  ui.waitForScan([](const json& s) { return s["gen"] == 1; });
  const json report = ui.getJSON("/api/report");
  bool planned = false;
  for (const json& it : report["report"]["plan"]) planned |= it["id"] == "temp-leftovers";
  ASSERT_TRUE(planned) << report.dump();

  // An unknown id frees nothing and writes no ledger line, yet the test then waits for generation
  // 2, so the server scans again after these requests.
  HttpReply none = post(ui.port, "/api/free", token, R"({"ids":["nope"]})");
  ASSERT_EQ(none.status, 200) << none.raw;
  EXPECT_EQ(json::parse(none.body)["results"].dump(), "[]");
  EXPECT_EQ(post(ui.port, "/api/free", token, "null").body, "bad request\n");
  EXPECT_TRUE(pathExists(old));
  EXPECT_TRUE(ledgerLines(fx).empty());
  ui.waitForScan([](const json& s) { return s["freeing"].is_null() && s["gen"] == 2; });

  // The real free, in floor mode, deletes the folder and writes one ledger line for it.
  HttpReply freed = post(ui.port, "/api/free", token, R"({"ids":["temp-leftovers"],"mode":"floor"})");
  ASSERT_EQ(freed.status, 200) << freed.raw;
  json reply = json::parse(freed.body);
  ASSERT_EQ(reply["results"].size(), 1u) << freed.body;
  EXPECT_EQ(reply["results"][0]["id"], "temp-leftovers");
  EXPECT_FALSE(reply["results"][0].contains("err"));
  EXPECT_FALSE(pathExists(old));
  const auto lines = ledgerLines(fx);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], "temp-leftovers");

  // The page sees the follow-up scan start before the free's progress goes.
  json state = ui.getJSON("/api/scan");
  // If the free's progress is still shown, it lists the id as done with nothing current.
  if (!state["freeing"].is_null()) {  // else the follow-up came already
    EXPECT_EQ(state["freeing"]["done"].dump(), R"(["temp-leftovers"])") << state.dump();
    EXPECT_EQ(state["freeing"]["current"], "");
  }
  state = ui.waitForScan([](const json& s) { return s["freeing"].is_null(); });
  // Once the progress clears, the follow-up scan is already running or finished as generation 3,
  // so the page never sees a gap between them.
  EXPECT_TRUE(state["scanning"] == true || state["gen"] == 3) << state.dump();
  ui.waitForScan([](const json& s) { return s["gen"] == 3; });

  // An empty object frees nothing and adds no ledger line.
  HttpReply rest = post(ui.port, "/api/free", token, "{}");
  ASSERT_EQ(rest.status, 200);
  EXPECT_EQ(json::parse(rest.body)["results"].dump(), "[]");
  EXPECT_EQ(ledgerLines(fx).size(), 1u);
}

}  // namespace
}  // namespace tarn::testing
