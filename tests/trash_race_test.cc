// The dashboard's move to the Trash against a folder swapped for a link
// while it runs. The listed file is immutable, so it can never move: any
// file that lands in the Trash came from behind the link.

#include <fcntl.h>
#include <stdio.h>  // renameat2

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "http_client.h"
#include "immutable.h"
#include "ledger_lines.h"
#include "ui_run.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

TEST(TrashRace, AFolderSwappedForALinkNeverSendsAnotherFileToTheTrash) {
  FixtureHome fx;
  fx.env["TARN_STORAGE_HOME"] = fx.home();
  const std::string sub = fx.path("Downloads/sub");
  const std::string listed = sub + "/big.mov";
  const std::string victim = fx.path("Other/big.mov");
  writeFile(listed, "listed");
  writeFile(victim, "victim");
  Immutable pinned(listed);
  if (!pinned.set()) GTEST_SKIP() << "making a file immutable needs root";
  const std::string swap = fx.path("Downloads/swap");
  ASSERT_EQ(::symlink(fx.path("Other").c_str(), swap.c_str()), 0);
  const json listing = {{"at", "2025-01-01T00:00:00Z"},
                        {"large_files", json::array({{{"path", listed}}})},
                        {"apps", json::array()},
                        {"leftovers", json::array()},
                        {"folders", json::array()}};
  writeFile(fx.stateDir() + "/storage.json", listing.dump(2) + "\n");
  uiRun ui(fx);
  const std::string token = ui.token();

  // Swaps sub and the link back and forth as fast as it can.
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) swaps++;
    }
  });
  // Every request is refused: at the check, or at the move (the link seen
  // on the way, or the listed file itself, which cannot move).
  int refused = 0, tried = 0;
  for (int i = 0; i < 300; i++) {
    HttpReply r = post(ui.port, "/api/files/trash", token, json{{"paths", {listed}}}.dump());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json reply = json::parse(r.body);
    EXPECT_EQ(reply["trashed"], json::array()) << reply.dump();
    const std::string error = reply.value("error", "");
    if (!error.empty()) refused++;
    if (error.starts_with("Finder didn't move them: ")) tried++;
  }
  stop = true;
  swapper.join();
  // Put sub back where it was if the loop ended mid-swap.
  if (std::filesystem::is_symlink(sub)) {
    ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
  }

  EXPECT_GT(swaps.load(), 300);
  EXPECT_EQ(refused, 300);
  EXPECT_GT(tried, 0) << "the race never reached the move";
  EXPECT_EQ(readFile(victim), "victim");
  EXPECT_EQ(readFile(listed), "listed");
  const std::string files = fx.home() + "/.local/share/Trash/files";
  EXPECT_TRUE(!pathExists(files) || std::filesystem::is_empty(files));
  EXPECT_TRUE(ledgerText(fx).empty());
}

}  // namespace
}  // namespace tarn::testing
