// The dashboard server in this process, over real loopback connections,
// with the scan and the item actions standing on latches so tests can look
// at the server while a scan or a free is under way. Also run under
// ThreadSanitizer (scripts/sanitize thread).


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/config.h"
#include "runtime/state.h"
#include "runtime/run_context_testing.h"
#include "harness.h"
#include "http_client.h"
#include "platform/fs.h"
#include "platform/ready_poller.h"
#include "platform/tcp.h"
#include "services/guard.h"
#include "services/http_wire.h"
#include "services/served_test.h"
#include "services/ui_server.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::gate;
using testing::get;
using testing::HttpReply;
using testing::post;
using nlohmann::json;

constexpr int64_t GB = 1000000000;
constexpr const char* kToken = testing::kTestToken;

// What the fake scan finds: free 100 GB of 500 GB, and a plan in plan order.
Report fakeReport(const Config& cfg) {
  Report r;
  r.At = timestamp::now();
  r.Version = "0.3.3";
  r.Free = 100 * GB;
  r.Capacity = 500 * GB;
  r.Floor = floorBytes(cfg.FloorGB);
  auto item = [](const char* id, const char* kind, int64_t bytes, bool automatic) {
    Item it;
    it.ID = id;
    it.Title = std::string("Title of ") + id;
    it.Kind = kind;
    it.Bytes = bytes;
    it.Auto = automatic;
    it.action = [] { return error(); };
    return it;
  };
  r.Plan = {item("share-a", "share", 1 * GB, true),     item("leftover-b", "leftover", 2 * GB, true),
            item("rebuild-c", "rebuild", 5 * GB, true),  item("rebuild-d", "rebuild", 4 * GB, true),
            item("rebuild-e", "rebuild", 1 * GB, true),  item("snapshots", "yours", 3 * GB, false),
            item("skipped", "leftover", 1 * GB, true),   item("shown", "yours", 7 * GB, false)};
  r.Plan[6].Skip = true;
  r.Plan[7].action = nullptr;
  return r;
}

class DashboardServer : public ::testing::Test {
 protected:
  static environment envOf(const testing::TempDir& home) {
    environment e = homeEnvironment(home.path());
    e.xdgConfigHome = home / "config";
    e.xdgStateHome = home / "state";
    return e;
  }

  void TearDown() override {
    if (scanGate_) scanGate_->open();
    if (actionGate_) actionGate_->open();
    served_.reset();
  }

  // Starts serving with the fake engine; `capacity` is what the volume
  // reports.
  void start(int64_t capacity = 500 * GB) {
    uiEngine engine = realEngine(run_.ctx.config, scanOptionsOf(run_.ctx.env), storageOptionsFrom(run_.ctx.env));
    engine.scan = [this](const Config& cfg, const progressListener& listener) {
      ScanProgress p;
      p.Steps = {"One", "Two"};
      listener(p);
      if (scanGate_) scanGate_->wait();
      scans_++;
      Report r = fakeReport(cfg);
      if (actionGate_) {
        for (Item& it : r.Plan) {
          if (it.ID == gatedItem_) it.action = [this] { actionGate_->wait(); return error("it failed"); };
        }
      }
      return r;
    };
    engine.space = [capacity] { return platform::volumeSpace{100 * GB, capacity}; };
    engine.followUp = followUp_;
    served_ = std::make_unique<testing::servedServer>(engine, page_);
    port_ = served_->port();
    server_ = &served_->state();
  }

  json getJSON(const std::string& path) { return testing::getJSON(port_, path); }
  HttpReply postJSON(const std::string& path, const std::string& body) { return post(port_, path, kToken, body); }
  json waitForScanState(const std::function<bool(const json&)>& done) {
    return testing::pollJSON(port_, "/api/scan", done, std::chrono::seconds(30));
  }

  void scanOnce() {
    ASSERT_EQ(postJSON("/api/rescan", "").body, "{\"started\":true}\n");
    waitForScanState([](const json& scan) { return scan["gen"] == 1 && scan["scanning"] == false; });
  }

  testing::TempDir home_;
  testing::scopedRunContext run_{envOf(home_)};
  std::unique_ptr<gate> scanGate_, actionGate_;
  std::string gatedItem_;
  std::chrono::milliseconds followUp_{50};
  std::string page_ = "<p>page</p>";
  std::atomic<int> scans_{0};
  std::unique_ptr<testing::servedServer> served_;
  uiServer* server_ = nullptr;
  int port_ = 0;
};

TEST_F(DashboardServer, FreshStateKeysInOrderWithoutLineFeed) {
  start();
  EXPECT_EQ(get(port_, "/api/report").body,
            R"({"capacity":500000000000,"floor_gb":60,"free_now":100000000000,"gen":0,"report":null,)"
            R"("scanning":false,"stale":false,"version":"0.3.3"})");
  EXPECT_EQ(get(port_, "/api/scan").body,
            R"({"capacity":500000000000,"free_now":100000000000,"freeing":null,"gen":0,"progress":null,)"
            R"("scanning":false})");
}

TEST_F(DashboardServer, HeldFreeRefusesASecondAndShowsItsProgress) {
  actionGate_ = std::make_unique<gate>();
  gatedItem_ = "leftover-b";
  start();
  scanOnce();

  auto first = std::async(std::launch::async, [this] {
    return postJSON("/api/free", R"({"ids":["snapshots","leftover-b","share-a","shown","skipped","nope"]})");
  });
  ASSERT_TRUE(actionGate_->arrived());

  json state = getJSON("/api/scan");
  EXPECT_EQ(state["freeing"].dump(), R"({"current":"leftover-b","done":["share-a"],"ids":["share-a","leftover-b","snapshots"]})");
  HttpReply second = postJSON("/api/free", "{}");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "Tarn Room is already freeing space\n");
  for (const char* bad : {"null", "[]", "\"floor\"", "{\"ids\":\"share-a\"}", ""}) {
    EXPECT_EQ(postJSON("/api/free", bad).status, 400) << bad << ": a bad body is refused even now";
  }
  EXPECT_EQ(postJSON("/api/rescan", "").body, "{\"started\":false}\n");

  actionGate_->open();
  HttpReply done = first.get();
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.header("Content-Type"), "application/json");
  EXPECT_EQ(done.body,
            R"({"expected":4000000000,"free_after":100000000000,"free_before":100000000000,"results":[)"
            R"({"id":"share-a","title":"Title of share-a","bytes":1000000000},)"
            R"({"id":"leftover-b","title":"Title of leftover-b","bytes":2000000000,"err":"it failed"},)"
            R"({"id":"snapshots","title":"Title of snapshots","bytes":3000000000}],)"
            R"("snapshot_note":"","snapshots":0})"
            "\n");

  // The follow-up scan is asked for before the free's progress goes away.
  state = waitForScanState([](const json& scan) { return scan["freeing"].is_null(); });
  EXPECT_TRUE(state["gen"] == 2 || state["scanning"] == true) << state.dump();
  waitForScanState([](const json& scan) { return scan["gen"] == 2; });
  EXPECT_EQ(scans_, 2);
}

TEST_F(DashboardServer, FreeFromAReportOfAnEarlierRunScansFirst) {
  scanGate_ = std::make_unique<gate>();
  start();
  {
    Report old = fakeReport(defaultConfig());
    for (Item& it : old.Plan) it.action = nullptr;  // as read back from report.json
    std::lock_guard<std::mutex> lock(server_->mu);
    server_->reclaim.result = std::make_shared<Report>(old);
  }
  ASSERT_EQ(setConfigValue("floor", 110).err.message(), "");  // 10 GB missing to the floor

  auto freeing = std::async(std::launch::async, [this] { return postJSON("/api/free", R"({"mode":"floor"})"); });
  ASSERT_TRUE(scanGate_->arrived());
  json state = getJSON("/api/scan");
  EXPECT_EQ(state["scanning"], true);
  EXPECT_EQ(state["freeing"], nullptr);
  EXPECT_EQ(state["progress"]["steps"].dump(), R"(["One","Two"])");
  EXPECT_EQ(getJSON("/api/report")["stale"], true);
  scanGate_->open();

  HttpReply done = freeing.get();
  ASSERT_EQ(done.status, 200) << done.raw;
  json reply = json::parse(done.body);
  std::vector<std::string> ran;
  for (const json& r : reply["results"]) ran.push_back(r["id"]);
  // Every cheap automatic item, then rebuild items until the need is met.
  EXPECT_EQ(ran, (std::vector<std::string>{"share-a", "leftover-b", "rebuild-c", "rebuild-d"}));
  EXPECT_EQ(reply["expected"], 12 * GB);
  EXPECT_EQ(getJSON("/api/report")["stale"], false);
}

TEST_F(DashboardServer, FreeFollowsAFloorSetMeanwhile) {
  followUp_ = std::chrono::seconds(30);  // no follow-up scan before the count below
  start();
  scanOnce();
  // The fresh report is freed from as it is, with the floor moved to
  // 101 GB: 1 GB missing, which the cheap items already give. The report
  // was served before the floor moved, and is served anew after.
  EXPECT_EQ(getJSON("/api/report")["report"]["floor"], 60 * GB);
  HttpReply set = postJSON("/api/config", R"({"floor_gb": 101})");
  ASSERT_EQ(set.status, 200) << set.raw;
  EXPECT_EQ(getJSON("/api/report")["report"]["floor"], 101 * GB);
  json reply = json::parse(postJSON("/api/free", R"({"mode":"floor"})").body);
  ASSERT_EQ(reply["results"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["results"][1]["id"], "leftover-b");
  EXPECT_EQ(scans_, 1);
}

TEST_F(DashboardServer, NothingChosenAnswersAnEmptyFree) {
  followUp_ = std::chrono::seconds(30);  // the free's progress stays up meanwhile
  start();
  scanOnce();
  HttpReply done = postJSON("/api/free", R"({"ids":["nope"],"mode":"floor"})");
  EXPECT_EQ(json::parse(done.body)["results"].dump(), "[]");
  EXPECT_EQ(json::parse(done.body)["expected"], 0);
  EXPECT_EQ(getJSON("/api/scan")["freeing"].dump(), R"({"current":"","done":[],"ids":null})");
}

TEST_F(DashboardServer, FreeLockHeldElsewhereRefuses) {
  start();
  auto held = stateLockFree();
  ASSERT_TRUE(held.ok() && *held);
  HttpReply refused = postJSON("/api/free", "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "Tarn Room is already freeing space\n");
  (**held)();
  EXPECT_EQ(postJSON("/api/free", "{}").status, 200);
}

// No lock at all (the state folder has become a link): the dashboard
// refuses to free, saying why, and runs nothing.
TEST_F(DashboardServer, FreeWithNoLockAtAllRefuses) {
  start();
  scanOnce();
  const std::string state = home_ / "state/tarn";
  std::filesystem::remove_all(state);
  testing::makeDirs(home_ / "state");
  testing::makeDirs(home_ / "elsewhere");
  ASSERT_EQ(testing::makeSymlink(home_ / "elsewhere", state), 0);
  HttpReply refused = postJSON("/api/free", "{}");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "Tarn Room cannot take free.lock, so nothing is freed: " + state + ": is a symbolic link\n");
  EXPECT_EQ(getJSON("/api/scan")["freeing"], nullptr);
  EXPECT_EQ(scans_, 1);
  EXPECT_TRUE(std::filesystem::is_empty(home_ / "elsewhere"));
}

TEST_F(DashboardServer, FloorWithTheCapacityUnknown) {
  start(/*capacity=*/0);
  scanOnce();
  HttpReply huge = postJSON("/api/config", R"({"floor_gb":1e300})");
  ASSERT_EQ(huge.status, 200) << huge.raw;
  EXPECT_EQ(huge.body, "{\"floor\":9223372036854775807,\"floor_gb\":1e+300}\n");
  EXPECT_EQ(getJSON("/api/report")["report"]["floor"], INT64_MAX);
  EXPECT_EQ(loadConfig().FloorGB, 1e300);
  EXPECT_EQ(postJSON("/api/config", R"({"floor_gb":-1})").status, 400);
}

TEST_F(DashboardServer, SetupSwitchReplacesTheReportsList) {
  start();
  scanOnce();
  const json before = getJSON("/api/report")["report"]["setup"];
  HttpReply on = postJSON("/api/setup", R"({"id":"go-trimpath","on":true})");
  ASSERT_EQ(on.status, 200) << on.raw;
  json setup = json::parse(on.body)["setup"];
  ASSERT_TRUE(setup.is_array() && !setup.empty()) << on.body;
  EXPECT_EQ(setup[0]["id"], "go-trimpath");
  EXPECT_EQ(setup[0]["on"], true);
  EXPECT_NE(before, setup);
  EXPECT_EQ(getJSON("/api/report")["report"]["setup"], setup);
  HttpReply wrongType = postJSON("/api/setup", R"({"id":"go-trimpath","on":"yes"})");
  EXPECT_EQ(wrongType.body, "bad request\n");
}

// Every header a reply carries once the request named us: the security
// headers, with the plain-text refusals' type.
void expectRefusalHeaders(const HttpReply& r, const std::string& context) {
  for (const auto& [name, value] : securityHeaders()) EXPECT_EQ(r.header(name), value) << context << ": " << name;
  EXPECT_EQ(r.header("Content-Type"), std::string("text/plain; charset=utf-8")) << context;
}

// Framing the server cannot bound before reading is refused before a byte
// of the body is read: the client sends the head only and gets its answer,
// with the headers of every other reply.
TEST_F(DashboardServer, UntrustedFramingIsRefusedBeforeTheBody) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
  const std::string token = std::string("X-Tarn-Token: ") + kToken;
  for (const char* framing : {"Transfer-Encoding: chunked", "Transfer-Encoding: identity",
                              "Content-Length: 2\r\nContent-Length: 2", "Content-Length: 2, 2"}) {
    HttpReply r = testing::sendRaw(
        port_, "POST /api/free HTTP/1.1\r\n" + host + "\r\n" + token + "\r\n" + framing + "\r\n\r\n",
        std::chrono::seconds(5));
    EXPECT_EQ(r.status, 400) << framing << "\n" << r.raw;
    EXPECT_EQ(r.body, "bad request\n") << framing;
    EXPECT_EQ(r.header("Connection"), "close") << framing;
    expectRefusalHeaders(r, framing);
  }
  EXPECT_TRUE(getJSON("/api/scan")["freeing"].is_null()) << "no free started";
}

// The head cap counts the whole head, request line to closing blank line:
// a head of exactly the cap is answered; once the cap's worth has come
// without the head's end it is refused there and then, and so is a longer
// head that came whole (its refusal may be lost to the reset that closing
// over its unread rest makes, but it is never answered).
TEST_F(DashboardServer, HeadCapIsTheWholeHead) {
  start();
  const std::string top = "GET /api/scan HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Pad: ";
  const struct {
    const char* name;
    size_t size;
    std::string end;
    int status;
    bool mayBeCut;
  } cases[] = {
      {"a head of exactly the cap", kMaxRequestHead, "\r\n\r\n", 200, false},
      {"the cap's worth of a head that goes on", kMaxRequestHead, "", 400, false},
      {"a head of 70 KiB", 70 * 1024, "\r\n\r\n", 400, true},
  };
  for (const auto& c : cases) {
    const std::string head = top + std::string(c.size - top.size() - c.end.size(), 'p') + c.end;
    ASSERT_EQ(head.size(), c.size);
    HttpReply r = testing::sendRaw(port_, head, std::chrono::seconds(5));
    if (c.mayBeCut && !r.ok) continue;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.raw.substr(0, 300);
    if (c.status == 400) expectRefusalHeaders(r, c.name);
  }
}

long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  char line[256];
  long kib = -1;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  if (f != nullptr) std::fclose(f);
  return kib;
}

// One connection, read reply by reply, as a browser keeps it.
class keptConnection {
 public:
  explicit keptConnection(int port) { EXPECT_EQ(testing::connectLoopback(port, 5, &fd_), 0); }
  int fd() const { return fd_.get(); }
  keptConnection(const keptConnection&) = delete;
  keptConnection& operator=(const keptConnection&) = delete;

  // Sends `request` and returns the next whole reply ("" when the
  // connection ended first).
  std::string exchange(const std::string& request) {
    if (testing::sendSome(fd(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
    return next();
  }
  std::string next() {
    while (true) {
      const size_t head = buf_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = buf_.find("Content-Length: ");
        const size_t length = at < head ? std::stoul(buf_.substr(at + 16)) : 0;
        if (buf_.size() >= head + 4 + length) {
          std::string reply = buf_.substr(0, head + 4 + length);
          buf_.erase(0, head + 4 + length);
          return reply;
        }
      }
      char chunk[65536];
      const ssize_t n = testing::receiveSome(fd(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Whether the server ended the connection (closed, or reset it over a
  // body left unread) with nothing more sent.
  bool ended() {
    char c;
    const ssize_t n = testing::receiveSome(fd(), &c, 1);
    return buf_.empty() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
  }

 private:
  platform::uniqueFd fd_;
  std::string buf_;
};

TEST_F(DashboardServer, ChunkedBodyOf300MBDoesNotGrowMemory) {
  start();
  const long before = residentKiB();
  auto conn = std::make_unique<keptConnection>(port_);
  std::string out = "POST /api/free HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nX-Tarn-Token: " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  int64_t sent = 0;
  while (sent < 300 * 1000 * 1000) {
    const ssize_t n = testing::sendSome(conn->fd(), out.data(), out.size());
    if (n <= 0) break;  // the server closed the connection
    sent += n;
    out.erase(0, static_cast<size_t>(n));
    if (out.empty()) out = chunk;
  }
  conn.reset();
  EXPECT_LT(sent, 300 * 1000 * 1000) << "the server read the whole body";
  EXPECT_LT(residentKiB() - before, 32 * 1024) << "KiB grown";
  EXPECT_EQ(get(port_, "/api/scan").status, 200);
}

TEST_F(DashboardServer, ConnectionStaysOpenWhileEveryBodyIsReadWhole) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
  const std::string token = std::string("X-Tarn-Token: ") + kToken;
  const std::string read = testing::requestText("GET", "/api/scan", {host});
  keptConnection conn(port_);
  EXPECT_EQ(conn.exchange(read).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // A body the route reads, and one it does not but that came whole.
  std::string set = conn.exchange(testing::requestText("POST", "/api/config", {host, token}, R"({"floor_gb":70})"));
  EXPECT_NE(set.find("\"floor_gb\":70"), std::string::npos) << set;
  EXPECT_EQ(conn.exchange(testing::requestText("POST", "/api/rescan", {host, token}, "{}")).rfind("HTTP/1.1 200", 0),
            0u);
  // Two requests sent together are answered in turn.
  EXPECT_EQ(conn.exchange(read + testing::requestText("GET", "/nowhere", {host})).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(conn.next().rfind("HTTP/1.1 404", 0), 0u);
  // A body larger than any route reads is not read, so the connection ends
  // with the reply; the answer comes before the body is sent (sent, the
  // unread body would make the close a reset that can eat the reply).
  const std::string refused = conn.exchange(testing::requestText(
      "POST", "/api/free", {host, token, "Content-Length: " + std::to_string((1 << 20) + 1)}));
  EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(conn.ended());

  keptConnection closing(port_);
  EXPECT_NE(closing.exchange(testing::requestText("GET", "/api/scan", {host, "Connection: close"}))
                .find("Connection: close\r\n"),
            std::string::npos);
  EXPECT_TRUE(closing.ended()) << "the client asked to close";
}

// Connections whose heads come slowly hold no worker: more of them than
// there are workers neither stop another request from being answered at
// once nor lose their own answers when their heads end.
TEST_F(DashboardServer, SlowHeadsHoldNoWorker) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
  const std::string request = testing::requestText("GET", "/api/scan", {host});
  const size_t half = request.size() / 2;
  std::vector<std::unique_ptr<keptConnection>> slow;
  for (int i = 0; i < 40; i++) {
    slow.push_back(std::make_unique<keptConnection>(port_));
    ASSERT_EQ(testing::sendSome(slow.back()->fd(), request.data(), half), static_cast<ssize_t>(half));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(port_, "/api/scan").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (auto& conn : slow) {
    EXPECT_EQ(conn->exchange(request.substr(half)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
}

// Bodies that stop halfway hold one worker each, all but one of the pool's
// sixteen (more than wait for connections at once on any machine but the
// largest): the last is called in and answers a poll at once, and a stop
// ends every body's wait without its ten seconds.
TEST_F(DashboardServer, StalledBodiesLeaveAWorkerAndEndWithTheServer) {
  start();
  // Every worker started and either waiting for connections or parked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string head = "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nX-Tarn-Token: " + kToken + "\r\nContent-Length: 100\r\n\r\n{\"floor";
  std::vector<std::unique_ptr<keptConnection>> stalled;
  for (int i = 0; i < 15; i++) {
    stalled.push_back(std::make_unique<keptConnection>(port_));
    ASSERT_EQ(testing::sendSome(stalled.back()->fd(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
  }
  // Every stalled request has reached a worker once the poll below is
  // answered after them on a connection of its own.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(port_, "/api/scan").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get(port_, "/api/scan").status, 200);

  const auto stopping = std::chrono::steady_clock::now();
  served_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  for (auto& conn : stalled) EXPECT_EQ(conn->next(), "") << "a stalled body is never answered as if whole";
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

// How many times over the processors are asked for, by the load of the
// last minute: 1 on a machine with room, at most 4.
double oversubscription() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  const double processors = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(load / processors, 1.0, 4.0);
}

// Clients of our own user that pipeline the page, most never reading it
// and some reading it slowly, all at once: a reply the socket cannot take
// waits for room in the ready set, not in a worker, so a fresh poll is
// answered at once throughout. Each holds at most a reply's worth in the
// server, the one that takes nothing for ten seconds is cut while the slow
// readers go on, and a stop ends with them open.
TEST_F(DashboardServer, RepliesThatCannotBeSentWaitOutsideTheWorkers) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using steady = std::chrono::steady_clock;
  // Two clients' and the server's ends of some 260 connections.
  platform::raiseOpenFileLimit();
  page_ = std::string(64 * 1024, 'p');
  start();
  // The promise is an answer within two seconds: with room for the
  // sanitizers' slower server, and for a machine asked for more than its
  // processors give, as when the whole suite runs at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double kSlowdown = 3;
#else
  constexpr double kSlowdown = 1;
#endif
  const auto answerWithin = milliseconds(static_cast<int64_t>(2000 * kSlowdown * oversubscription()));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
  const auto pipelined = [&](int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += testing::requestText("GET", "/", {host});
    return out;
  };
  // 160 pages (10 MiB) are far more than the socket buffers of a client that
  // never reads hold; 400 (26 MiB) outlast the test at the slow readers' pace.
  const std::string stalling = pipelined(160), slowlyRead = pipelined(400);
  // Small segments keep the server's send buffers small, so that a client
  // that never reads stops taking within its first reply, and one that
  // reads slowly asks for more several times a second: the server, not the
  // kernel, holds what they have not taken.
  const auto open = [&](std::vector<platform::uniqueFd>& conns, size_t n, const std::string& requests,
                        int receiveBuffer) {
    for (size_t i = 0; i < n; i++) {
      platform::uniqueFd fd;
      ASSERT_EQ(testing::connectLoopback(port_, 5, &fd, receiveBuffer, /*maxSegment=*/1024), 0);
      ASSERT_EQ(testing::sendSome(fd.get(), requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
      conns.push_back(std::move(fd));
    }
    // Each has been taken and its first reply begun.
    const auto until = steady::now() + seconds(20);
    for (platform::uniqueFd& fd : conns) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - steady::now()).count();
      if (platform::waitReadable(fd.get(), static_cast<int>(std::max<int64_t>(left, 0))) != 0) {
        ADD_FAILURE() << "a client was not answered in 20 s";
        return;
      }
    }
  };

  ASSERT_EQ(get(port_, "/api/scan").status, 200);
  const long residentBefore = residentKiB();

  // A fresh connection's poll, five times a second, from before the clients
  // come to the end.
  std::mutex probeMu;
  std::vector<double> probeMs;  // guarded by probeMu
  int unanswered = 0;           // guarded by probeMu
  std::atomic<bool> probing{true};
  std::thread prober([&] {
    const std::string probe = testing::requestText("GET", "/api/scan", {host, "Connection: close"});
    while (probing) {
      const auto sent = steady::now();
      const HttpReply r = testing::sendRaw(port_, probe, answerWithin);
      const std::chrono::duration<double, std::milli> took = steady::now() - sent;
      {
        std::lock_guard<std::mutex> lock(probeMu);
        probeMs.push_back(took.count());
        if (r.status != 200) unanswered++;
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
  });

  const auto begun = steady::now();
  std::vector<platform::uniqueFd> stalled, drainers, lateStalled;
  open(stalled, 200, stalling, /*receiveBuffer=*/4096);
  open(drainers, 32, slowlyRead, /*receiveBuffer=*/0);
  const size_t descriptorsOpen = openDescriptors();
  // Each slow reader takes 400 KB a second.
  std::vector<std::atomic<int64_t>> drained(drainers.size());
  std::atomic<bool> draining{true};
  std::thread reader([&] {
    const auto from = steady::now();
    std::vector<char> chunk(65536);
    while (draining) {
      const std::chrono::duration<double> elapsed = steady::now() - from;
      for (size_t i = 0; i < drainers.size(); i++) {
        int64_t budget = static_cast<int64_t>(elapsed.count() * 400000) - drained[i];
        size_t got = 0;
        while (budget > 0 &&
               platform::receive(drainers[i].get(), chunk.data(), std::min<size_t>(budget, chunk.size()), &got) == 0 &&
               got > 0) {
          drained[i] += static_cast<int64_t>(got);
          budget -= static_cast<int64_t>(got);
        }
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  // More that never read, still within their ten seconds at the stop.
  std::this_thread::sleep_until(begun + seconds(8));
  open(lateStalled, 30, stalling, /*receiveBuffer=*/4096);

  // The first 200 are cut once they took nothing for ten seconds: their
  // server ends close, and those of the others stay (the room is for a
  // probe's two ends and the workers' own sockets).
  const size_t afterCut = descriptorsOpen + 2 * lateStalled.size() - stalled.size() + 20;
  while (openDescriptors() > afterCut && steady::now() < begun + seconds(40)) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  const auto cut = steady::now();
  EXPECT_LE(openDescriptors(), afterCut) << "the clients that took nothing were not cut";
  std::vector<int64_t> drainedAtCut;
  for (const auto& n : drained) drainedAtCut.push_back(n);
  std::this_thread::sleep_until(std::max(begun + seconds(15), cut + seconds(1)));
  probing = false;
  prober.join();
  draining = false;
  reader.join();

  {
    std::lock_guard<std::mutex> lock(probeMu);
    ASSERT_FALSE(probeMs.empty());
    std::vector<double> sorted = probeMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%zu probes: median %.1f ms, max %.1f ms (limit %lld ms)\n", sorted.size(), sorted[sorted.size() / 2],
                sorted.back(), static_cast<long long>(answerWithin.count()));
    EXPECT_EQ(unanswered, 0) << "of " << sorted.size() << " probes";
    const double limitMs = std::chrono::duration<double, std::milli>(answerWithin).count();
    EXPECT_LT(sorted.back(), limitMs);
  }
  for (size_t i = 0; i < drainers.size(); i++) {
    EXPECT_GT(drained[i], drainedAtCut[i]) << "slow reader " << i << " was cut, or starved, after "
                                            << drainedAtCut[i] << " bytes";
  }
  const long grownKiB = residentKiB() - residentBefore;
  std::printf("resident size grew %ld KiB\n", grownKiB);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers hold freed memory back or shadow it, so the plain build
  // checks the resident size.
  EXPECT_LT(grownKiB, 64 * 1024) << "KiB grown";
#endif

  const auto stopping = steady::now();
  auto stopped = std::async(std::launch::async, [this] { served_.reset(); });
  // A stop that waited for the clients would wait for ever: they are cut
  // after a while, so that the test ends either way.
  if (stopped.wait_for(seconds(20)) != std::future_status::ready) {
    lateStalled.clear();
    drainers.clear();
  }
  stopped.get();
  const auto stopTook = std::chrono::duration_cast<milliseconds>(steady::now() - stopping);
  std::printf("the stop took %lld ms\n", static_cast<long long>(stopTook.count()));
  EXPECT_LT(stopTook, answerWithin);
}

}  // namespace
}  // namespace tarn
