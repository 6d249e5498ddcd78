#include "cli/live_display.h"

#include <algorithm>

#include "base/term.h"
#include "runtime/files.h"
#include "platform/fs.h"

namespace tarn {
namespace {

constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::string_view kLineStart = "\r\x1b[2K";  // carriage return, erase line
constexpr std::string_view kCursorUp = "\x1b[1A";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out.append(piece);
  return out;
}

}  // namespace

bool liveDisplayWanted(int fd) {
  return platform::isCharDevice(fd);
}

std::string currentStep(const std::vector<std::string>& steps,
                        const std::vector<std::string>& done, std::string_view fallback) {
  for (const std::string& step : steps) {
    if (std::find(done.begin(), done.end(), step) == done.end()) return step;
  }
  return std::string(fallback);
}

std::string liveBar(int done, int steps) {
  int filled = steps > 0 ? static_cast<int>(int64_t{done} * kLiveBarCells / steps) : 0;
  filled = std::clamp(filled, 0, kLiveBarCells);
  return accent(repeat("━", filled)) + muted(repeat("─", kLiveBarCells - filled));
}

std::string liveFrameBytes(const liveFrame& frame, int64_t tick, bool drawn) {
  std::string out;
  // The cursor-up goes out in the same write as the frame, so a terminal
  // never shows the cursor parked between the two.
  if (drawn) out.append(kCursorUp);
  out.append(kLineStart);
  out.append("  ");
  out.append(accent(kSpinner[tick % 10]));
  out.push_back(' ');
  out.append(frame.phrase);
  out.push_back('\n');
  out.append(kLineStart);
  out.append("  ");
  out.append(liveBar(frame.done, frame.steps));
  out.append("  ");
  out.append(frame.counter);
  return out;
}

liveDrawer::liveDrawer(int fd, liveFrameSource source) : fd_(fd), source_(std::move(source)) {}

void liveDrawer::tick() {
  const liveFrame frame = source_();
  if (frame.steps > 0) {
    (void)writeAll(fd_, liveFrameBytes(frame, ticks_, drawn_), "standard error");
    drawn_ = true;
  }
  ticks_++;
}

void liveDrawer::wipe() {
  if (drawn_) (void)writeAll(fd_, kLiveWipe, "standard error");
}


liveDisplay::liveDisplay(liveFrameSource source, int fd, std::chrono::milliseconds tick)
    : drawer_(fd, std::move(source)), tick_(tick), onInterrupt_([this] { wipeOnInterrupt(); }) {
  // No thread, no display: the scan beside it runs just the same.
  (void)drawing_.tryStart([this] { drawLoop(); });
}

liveDisplay::~liveDisplay() { (void)stop(); }

error liveDisplay::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  (void)drawing_.wait();  // drawLoop throws nothing
  return failed_;
}

void liveDisplay::wipeOnInterrupt() {
  std::unique_lock<std::timed_mutex> lock(drawMu_, std::chrono::milliseconds(200));
  if (!lock.owns_lock() || wiped_) return;
  drawer_.wipe();
  wiped_ = true;
}

void liveDisplay::draw(bool last) {
  std::lock_guard<std::timed_mutex> lock(drawMu_);
  if (wiped_) return;
  if (last) {
    drawer_.wipe();
    wiped_ = true;
  } else {
    drawer_.tick();
  }
}

void liveDisplay::drawLoop() noexcept {
  const error err = runCaught([this] {
    std::unique_lock<std::mutex> lock(mu_);
    // A fresh full wait after every frame: drawing time is not subtracted.
    while (!wake_.wait_for(lock, tick_, [this] { return stopping_; })) {
      lock.unlock();
      draw(/*last=*/false);
      lock.lock();
    }
  });
  // A frame that could not be built ends the drawing: the lines already on
  // screen are wiped, and stop() tells why.
  draw(/*last=*/true);
  failed_ = err;
}

void tellDisplayStopped(int fd, const error& err) {
  (void)runCaught([&] {
    (void)writeAll(fd, "tarn: the progress display stopped: " + err.message() + "\n", "standard error");
  });
}

}  // namespace tarn
