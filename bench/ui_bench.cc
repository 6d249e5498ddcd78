// The dashboard server under load, for bench/ui.py.
//
//   bench_ui tarn PORT TOKEN   the dashboard server with a report of 150
//                              worktrees and 200 plan items; a rescan runs
//                              the real reclaim scan of $HOME and keeps
//                              that plan, and freeing the item "slow" takes
//                              BENCH_SLOW_SECONDS (default 20)
//   bench_ui bare PORT         a bare cpp-httplib server sending the bytes
//                              the first one sends for /api/scan and
//                              /api/report when idle
//   bench_ui bare1 PORT        the same, with one request per connection as
//                              the dashboard server has
//
// Each prints "ready" once it accepts connections.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/term.h"
#include "runtime/run_context.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "platform/memory.h"
#include "services/dashboard_http.h"
#include "services/routes.h"
#include "services/ui_server.h"

namespace tarn {
namespace {

Report benchReport() {
  Report r;
  r.At = timestamp::now();
  r.Took = "4.2s";
  r.Version = kVersion;
  const platform::volumeSpace space = diskSpace(homeDir());
  r.Free = space.free;
  r.Capacity = space.capacity;
  r.Floor = 60000000000;
  for (int i = 0; i < 150; i++) {
    Worktree w;
    w.Path = "/home/ana/src/repo" + std::to_string(i % 12) + "/.claude/worktrees/task-" + std::to_string(i);
    w.Name = "task-" + std::to_string(i);
    w.Repo = "/home/ana/src/repo" + std::to_string(i % 12);
    w.RepoName = "repo" + std::to_string(i % 12);
    w.Branch = "agent/task-" + std::to_string(i);
    w.Owner = i % 3 == 0 ? "Claude Code" : "Codex";
    w.Bytes = 1500000000LL + i * 7919;
    w.Shown = w.Bytes + 4096;
    w.DepBytes = w.Bytes / 2;
    w.DepShown = w.DepBytes;
    w.IdleDays = i % 30;
    w.Status = i % 4 == 0 ? "finished" : "recent";
    w.Why = "merged into main " + std::to_string(i % 30) + " days ago";
    r.Worktrees.push_back(w);
  }
  const char* kinds[] = {"share", "leftover", "redownload", "rebuild", "yours"};
  for (int i = 0; i < 200; i++) {
    Item it;
    it.ID = i == 0 ? "slow" : "item-" + std::to_string(i);
    it.Title = "Worktree task-" + std::to_string(i % 150) + " dependency folders";
    it.Why = "Idle for " + std::to_string(i % 30) + " days; node_modules comes back with npm install.";
    it.Kind = kinds[i % 5];
    it.Bytes = 800000000LL - i * 1000;
    it.Auto = i % 2 == 0;
    it.Owner = "Claude Code";
    it.Cmd = "rm -rf /home/ana/src/repo/.claude/worktrees/task-" + std::to_string(i) + "/node_modules";
    if (i == 0) {
      const int seconds = std::atoi(std::getenv("BENCH_SLOW_SECONDS") ? std::getenv("BENCH_SLOW_SECONDS") : "20");
      it.action = [seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return error();
      };
    } else {
      it.action = [] { return error(); };
    }
    r.Plan.push_back(it);
  }
  return r;
}

uiEngine benchEngine() {
  // The benchmark's run context, as main would make it; it lives as long as
  // the program.
  static const runContext ctx(readEnvironment());
  uiEngine e = realEngine(ctx.config, scanOptionsOf(ctx.env), storageOptionsFrom(ctx.env));
  e.scan = [](const Config& cfg, const progressListener& listener) {
    Report scanned = BuildReportProgress(cfg, scanOptionsOf(ctx.env), listener);
    Report big = benchReport();
    scanned.Plan = std::move(big.Plan);
    scanned.Worktrees = std::move(big.Worktrees);
    return scanned;
  };
  return e;
}

int serveTarn(int port, const std::string& token) {
  platform::keepFreedMemory();  // as tarn ui does
  dashboardHTTP http;
  errorOr<int> bound = http.listen(port);
  if (!bound.ok() || *bound != port) {
    std::fprintf(stderr, "bench_ui: cannot listen on %d\n", port);
    return 1;
  }
  uiServer s(token, port, "<p>bench</p>", benchEngine());
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.reclaim.publish(std::make_shared<Report>(benchReport()));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return http.serve(s) ? 1 : 0;
}

int serveBare(int port, bool oneRequestPerConnection) {
  uiServer s("", port, "", benchEngine());
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.reclaim.publish(std::make_shared<Report>(benchReport()));
  }
  const std::string scanBytes = handleScan(s, {}).body;
  const std::string reportBytes = handleReport(s, {}).body;
  httplib::Server http;
  http.set_tcp_nodelay(true);  // as the dashboard server: no wait for the ack of the headers
  if (oneRequestPerConnection) http.set_keep_alive_max_count(1);
  http.Get("/api/scan", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(scanBytes, "application/json");
  });
  http.Get("/api/report", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reportBytes, "application/json");
  });
  if (!http.bind_to_port("127.0.0.1", port)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return http.listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "tarn" && argc == 4) return tarn::serveTarn(std::atoi(argv[2]), argv[3]);
  if ((mode == "bare" || mode == "bare1") && argc == 3) return tarn::serveBare(std::atoi(argv[2]), mode == "bare1");
  std::fprintf(stderr, "usage: bench_ui tarn PORT TOKEN | bench_ui bare PORT | bench_ui bare1 PORT\n");
  return 2;
}
