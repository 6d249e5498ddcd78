#pragma once

// For the in-process tests of the dashboard server: a server serving on a
// loopback port for as long as the value lives, and a gate that holds a
// scan, a free or a tool until the test opens it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "services/dashboard_http.h"
#include "services/ui_server.h"

namespace tarn::testing {

inline constexpr char kTestToken[] = "5e1f00d5e1f00d5e1f00d5e1f00d5e1f00d5e1f00d5e1f00d";

// A door that tests open; whoever waits at it stands still until then, and
// the test can wait until someone arrived.
class gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    arrived_++;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` callers have arrived in all; false after 30 seconds.
  bool arrived(int n = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// A uiServer with the test token and a stand-in page, served on a free
// loopback port until the value goes away.
class servedServer {
 public:
  explicit servedServer(uiEngine engine, std::string page = "<p>page</p>") {
    errorOr<int> listening = http_.listen(0);
    EXPECT_TRUE(listening.ok()) << listening.err().message();
    port_ = listening.ok() ? *listening : 0;
    server_ = std::make_unique<uiServer>(kTestToken, port_, std::move(page), std::move(engine));
    serving_ = std::thread([this] { EXPECT_FALSE(http_.serve(*server_)); });
  }
  ~servedServer() {
    http_.stop();
    serving_.join();
  }
  servedServer(const servedServer&) = delete;
  servedServer& operator=(const servedServer&) = delete;

  uiServer& state() { return *server_; }
  int port() const { return port_; }

 private:
  dashboardHTTP http_;
  int port_ = 0;
  std::unique_ptr<uiServer> server_;
  std::thread serving_;
};

}  // namespace tarn::testing
