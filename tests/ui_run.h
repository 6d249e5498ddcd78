#pragma once

// A real `tarn ui` for black-box tests: started on a fixture home, its
// start-up lines read, its port and token at hand.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "http_client.h"
#include "live_child.h"

namespace tarn::testing {

// A running `tarn ui` and what it printed.
struct uiRun {
  uiRun(const FixtureHome& fx, const std::vector<std::string>& args = {"ui", "--no-open", "--port", "0"}) {
    child = startTarn(fx, args);
    for (int i = 0; i < 4; i++) {
      std::optional<std::string> line = child->readLine(std::chrono::seconds(30));
      if (!line) {
        ADD_FAILURE() << "no start-up line " << i << "; stderr: " << child->errText();
        return;
      }
      banner += *line + "\n";
    }
    std::smatch m;
    const std::regex address("http://127\\.0\\.0\\.1:([0-9]+)/");
    if (std::regex_search(banner, m, address)) port = std::stoi(m[1]);
    EXPECT_GT(port, 0) << banner;
  }

  // The token the served page carries: its one run of 48 hex digits.
  std::string token() const {
    const std::string page = get(port, "/").body;
    const std::regex hex("[0-9a-f]{48}");
    std::string found;
    int count = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), hex); it != std::sregex_iterator(); ++it) {
      found = it->str();
      count++;
    }
    EXPECT_EQ(count, 1) << page;
    return found;
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port); }

  nlohmann::json getJSON(const std::string& path) const { return testing::getJSON(port, path); }
  // Polls /api/scan until `done` holds.
  nlohmann::json waitForScan(const std::function<bool(const nlohmann::json&)>& done) const {
    return pollJSON(port, "/api/scan", done);
  }

  std::unique_ptr<LiveChild> child;
  std::string banner;
  int port = 0;
};

}  // namespace tarn::testing
