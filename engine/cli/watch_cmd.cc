/*
 * Runs `tarn watch`: reads the interval from --every, then repeats watch rounds with the saved
 * configuration and scan options, sleeping between rounds. Log lines go to the error stream with a
 * local timestamp. With --once it returns after the first round.
 */
#include "cli/watch_cmd.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <thread>

#include "runtime/files.h"
#include "services/watcher.h"

namespace tarn {
namespace {

constexpr auto kDefaultInterval = std::chrono::minutes(5);
constexpr auto kShortestInterval = std::chrono::seconds(30);

// Prefixes local time as "YYYY-MM-DD HH:MM:SS " (20 characters, well within the 32-byte buffer)
// and writes straight to the descriptor, bypassing the FILE buffer.
void watchLog(int fd, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  line.push_back('\n');
  (void)writeAll(fd, line, "standard error");
}

}  // namespace

std::optional<duration> watchInterval(const flagSet& flags, const std::vector<std::string>& words) {
  std::string value = flags.get("every");
  // With --every given empty, the first positional word is taken as its value.
  if (value.empty() && flags.has("every") && !words.empty()) value = words.front();
  if (value.empty()) return kDefaultInterval;
  auto d = parseDuration(value);
  // Unparsable text or anything under 30 s is refused: "10s" gives nullopt and exit status 2.
  if (!d.ok() || *d < kShortestInterval) return std::nullopt;
  return *d;
}

int cmdWatch(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words, std::FILE* err) {
  const std::optional<duration> interval = watchInterval(flags, words);
  if (!interval) {
    std::fputs("tarn: --every takes a duration of 30s or more, like 5m\n", err);
    return 2;
  }
  const int logFd = ::fileno(err);
  const watchLogger log = [logFd](std::string_view message) { watchLog(logFd, message); };
  const watchSources sources{ctx.config, scanOptionsOf(ctx.env), /*notify=*/!ctx.env.noNotify};
  for (;;) {
    // A round that fails is logged; the watcher keeps its schedule.
    try {
      watchRound(sources, log);
    } catch (const std::exception& e) {
      log(std::string("round failed: ") + e.what());
    }
    // --once returns 0 after a single round, even one that threw.
    if (flags.has("once")) return 0;
    // The sleep starts after each round ends, so rounds begin the interval plus the round's own
    // running time apart.
    std::this_thread::sleep_for(*interval);
  }
}

}  // namespace tarn
