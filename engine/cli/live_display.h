#pragma once

// The two-line live display that runs beside a long scan on standard error:
// a spinner with what is being measured, and below it a 32-cell bar with a
// counter. A drawing thread redraws both lines every 90 ms from the latest
// progress the scan handed over, and wipes them when the scan has returned,
// so the page printed next starts on a clean line. The reclaim scan and the
// storage scan each say what goes on the lines; the mechanism is this one.
//
// Typical use (the scan's listener runs under the scan's own lock and only
// stores a copy, so the lock order is always scan lock, then display lock):
//
//   return runWithLiveDisplay<ScanProgress>(
//       [&](auto listener) { return buildReportProgress(cfg, listener); },
//       [](const ScanProgress& p) { return scanFrame(p); });

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/interrupt.h"
#include "runtime/progress_pump.h"
#include "platform/file_io.h"
#include "runtime/task_group.h"

namespace tarn {

// What one frame shows, in the owner's words.
struct liveFrame {
  std::string phrase;   // line 1 after the spinner; may carry painted extras
  int done = 0;         // finished steps, for the bar
  int steps = 0;        // all steps; a frame without steps is not drawn
  std::string counter;  // line 2 after the bar
};

// Builds the current frame. Runs on the drawing thread at every tick; it
// must take no lock other than the one guarding the owner's latest progress.
using liveFrameSource = std::function<liveFrame()>;

inline constexpr std::chrono::milliseconds kLiveTick{90};
inline constexpr int kLiveBarCells = 32;
// Wipes line 2, then line 1, leaving the cursor at the start of line 1.
inline constexpr std::string_view kLiveWipe = "\r\x1b[2K\x1b[1A\r\x1b[2K";

// Whether a display should be drawn on `fd`: it can be examined and is a
// character device. Colour inside the display follows colorOn() instead.
bool liveDisplayWanted(int fd = platform::kStandardError);

// The first of `steps` not in `done`, or `fallback` when all are done.
std::string currentStep(const std::vector<std::string>& steps,
                        const std::vector<std::string>& done, std::string_view fallback);

// accent of done*32/steps heavy cells, then muted light cells up to 32.
std::string liveBar(int done, int steps);

// The bytes written at one drawn tick: cursor up when a frame is already on
// screen, then both lines, the cursor left at the end of line 2.
std::string liveFrameBytes(const liveFrame& frame, int64_t tick, bool drawn);

// The drawing state of one display: the tick count and whether anything is
// on screen. Used by one thread at a time (the display's drawing thread, or
// a test that drives ticks itself). Write errors are ignored.
class liveDrawer {
 public:
  liveDrawer(int fd, liveFrameSource source);

  // One expired wait: draws a frame unless the source has no steps yet;
  // the tick count grows either way.
  void tick();
  // Wipes the two lines when anything was drawn; writes nothing otherwise.
  void wipe();

  int64_t ticks() const { return ticks_; }
  bool drawn() const { return drawn_; }

 private:
  int fd_;
  liveFrameSource source_;
  int64_t ticks_ = 0;
  bool drawn_ = false;
};

// A running display: its drawing thread starts in the constructor and has
// wiped its lines and ended when stop() or the destructor returns, also when
// the scan beside it returns early or throws. The first frame comes one tick
// after the start, so a scan shorter than that writes nothing. When the
// thread cannot be started there is simply no display. A process ended by
// an interrupt (interrupt.h) wipes the lines too, and draws no more.
class liveDisplay {
 public:
  explicit liveDisplay(liveFrameSource source, int fd = platform::kStandardError,
                       std::chrono::milliseconds tick = kLiveTick);
  ~liveDisplay();
  liveDisplay(const liveDisplay&) = delete;
  liveDisplay& operator=(const liveDisplay&) = delete;

  // Raises the stop signal and waits for the wipe; the error of a frame
  // that could not be built, which ended the drawing early. Idempotent;
  // call from the thread that made the display.
  error stop();

 private:
  void drawLoop() noexcept;
  // One tick, or the wipe; nothing once the lines were wiped for good.
  void draw(bool last);
  // The wipe of an interrupted process, which waits only briefly for a
  // frame being written (a terminal paused with Ctrl-S blocks that write).
  void wipeOnInterrupt();

  // Guards drawer_ and wiped_: the drawing thread and an interrupt share them.
  std::timed_mutex drawMu_;
  liveDrawer drawer_;
  bool wiped_ = false;
  std::chrono::milliseconds tick_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  error failed_;           // the drawing thread's until it ends
  taskGroup drawing_;
  interruptCleanup onInterrupt_;
};

// "tarn: the progress display stopped: <error>" on its own line.
void tellDisplayStopped(int fd, const error& err);

// Runs `scan(listener)` on the calling thread and returns its result. When
// `fd` is a terminal, the listener stores each Progress for the display,
// which draws `frameOf` of the latest one (a default Progress until the
// first call) and has wiped itself before this returns; otherwise the
// listener is empty and nothing is written. `scan` receives a
// std::function<void(const Progress&)>.
template <class Progress, class Scan>
auto runWithLiveDisplay(Scan&& scan, std::function<liveFrame(const Progress&)> frameOf,
                        int fd = platform::kStandardError, std::chrono::milliseconds tick = kLiveTick) {
  using listener = std::function<void(const Progress&)>;
  if (!liveDisplayWanted(fd)) return scan(listener());
  // The drawing thread is this slot's writer: it reads the latest progress
  // at each tick, outside the scan's locks.
  latestValue<Progress> latest;
  liveDisplay display([&] { return frameOf(latest.copy()); }, fd, tick);
  auto result = scan(listener([&](const Progress& p) { latest.store(p); }));
  if (error err = display.stop()) tellDisplayStopped(fd, err);
  return result;
}

}  // namespace tarn
