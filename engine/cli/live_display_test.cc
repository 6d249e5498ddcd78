/*
 * Tests the live display from its pure pieces upward: the bar and frame bytes, then a liveDrawer
 * driven tick by tick, then liveDisplay on its own thread, then runWithLiveDisplay on a
 * pseudo-terminal and on a pipe. Output is caught on a non-blocking pipe read end or a pty, and it
 * is compared with bytes built from liveFrameBytes and kLiveWipe, so the expectations follow the
 * formatting functions. Tests that depend on timing poll with waitFor. They use 5 ms ticks, or a
 * one-minute tick that is never reached. Colour is global state set by setColorOn, and every test
 * that turns it on sets it back to off.
 */
#include "cli/live_display.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/term.h"
#include "harness.h"
#include "platform/file_io.h"
#include "platform/procs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end collects everything the display wrote.
class Pipe {
 public:
  // The read end is non-blocking, so read() returns what is already in the pipe and never waits
  // for a display that wrote nothing.
  Pipe() {
    int fds[2];
    EXPECT_EQ(platform::makePipe(fds), 0);
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    testing::setNonBlocking(read_.get());
  }
  int writeEnd() const { return write_.get(); }
  std::string read() const {
    std::string out;
    // Stops at EAGAIN: whatever was written so far.
    (void)platform::readUpTo(read_.get(), SIZE_MAX, &out);
    return out;
  }

 private:
  platform::uniqueFd read_, write_;
};

// Six of twelve steps fill 6*32/12 = 16 of the 32 bar cells, exactly half.
liveFrame halfWay() { return liveFrame{"Measuring Claude Code", 6, 12, "6 of 12"}; }

// Waits until `done` holds, for at most five seconds, so a slow machine
// changes how long a test takes and not what it sees.
template <class Pred>
bool waitFor(Pred done) {
  // A steady clock, so a change of wall-clock time cannot move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A frame source that counts its calls.
struct countingSource {
  // Atomic because the drawing thread increments it while the test thread reads it.
  std::atomic<int> calls{0};
  liveFrameSource source() {
    return [this] {
      calls++;
      return halfWay();
    };
  }
};

// Counts how often `piece` occurs in `text`.
size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  // The search resumes one byte past each hit, so every start position of `piece` is counted once.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// The bytes of `frames` drawn frames of `frame` followed by the wipe.
std::string drawnAndWiped(const liveFrame& frame, size_t frames) {
  std::string want;
  // Frame i carries tick i and a cursor-up for every frame but the first. For 3 frames that is
  // ticks 0, 1 and 2 with drawn false, true, true, which matches a drawer whose every tick drew.
  for (size_t i = 0; i < frames; i++) want += liveFrameBytes(frame, static_cast<int64_t>(i), i > 0);
  // With no frame drawn, the drawer's wipe writes nothing, so the expected bytes stay empty.
  return frames > 0 ? want + std::string(kLiveWipe) : want;
}

TEST(LiveDisplay, WantedOnlyOnACharacterDevice) {
  testing::Pty pty;
  Pipe pipe;
  testing::TempDir dir;
  const std::string file = dir / "err";
  platform::uniqueFd fileFd;
  ASSERT_EQ(testing::openForWriting(file, 0644, /*truncate=*/false, &fileFd), 0);
  EXPECT_TRUE(liveDisplayWanted(pty.follower()));
  EXPECT_FALSE(liveDisplayWanted(pipe.writeEnd()));
  EXPECT_FALSE(liveDisplayWanted(fileFd.get()));
  const int closed = fileFd.get();
  fileFd.reset();
  // A descriptor that is already closed makes the device check fail, which counts as not wanted.
  EXPECT_FALSE(liveDisplayWanted(closed));  // a status query that fails
}

TEST(LiveDisplay, BarFillsByWholeCellsOfThirtyTwo) {
  setColorOn(false);
  auto bar = [](int heavy) {
    std::string drawn;
    for (int i = 0; i < 32; i++) drawn += i < heavy ? "━" : "─";
    return drawn;
  };
  // 3*32/12 = 8 cells. Below, 2*32/6 = 10.67 truncates to 10, zero steps yields 0 instead of
  // dividing, and 13 of 12 is clamped to the full 32.
  EXPECT_EQ(liveBar(3, 12), bar(8));
  EXPECT_EQ(liveBar(12, 12), bar(32));
  EXPECT_EQ(liveBar(0, 12), bar(0));
  EXPECT_EQ(liveBar(2, 6), bar(10));
  EXPECT_EQ(liveBar(0, 0), bar(0));
  EXPECT_EQ(liveBar(13, 12), bar(32));

  setColorOn(true);
  // Each cell glyph is three bytes in UTF-8, so substr(0, 16*3) takes 16 cells: half
  // accent-painted heavy cells, half muted light cells.
  EXPECT_EQ(liveBar(6, 12), "\x1b[38;2;94;138;255m" + bar(16).substr(0, 16 * 3) + "\x1b[0m" +
                                "\x1b[38;2;138;138;134m" + bar(0).substr(0, 16 * 3) + "\x1b[0m");
  // A part with zero cells gets no colour sequence of its own.
  EXPECT_EQ(liveBar(0, 12).find("38;2;94;138;255"), std::string::npos);
  EXPECT_EQ(liveBar(12, 12).find("38;2;138;138;134"), std::string::npos);
  setColorOn(false);
}

TEST(LiveDisplay, FrameBytes) {
  setColorOn(false);
  const std::string bar = liveBar(6, 12);
  EXPECT_EQ(liveFrameBytes(halfWay(), 0, /*drawn=*/false),
            "\r\x1b[2K  ⠋ Measuring Claude Code\n\r\x1b[2K  " + bar + "  6 of 12");
  // Tick 12 selects spinner glyph 12 % 10 = 2, the third one.
  EXPECT_EQ(liveFrameBytes(halfWay(), 12, /*drawn=*/true),
            "\x1b[1A\r\x1b[2K  ⠹ Measuring Claude Code\n\r\x1b[2K  " + bar + "  6 of 12");
  const char* spinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  for (int i = 0; i < 10; i++) {
    EXPECT_NE(liveFrameBytes(halfWay(), i, false).find(std::string("  ") + spinner[i] + " "),
              std::string::npos);
  }

  setColorOn(true);
  EXPECT_TRUE(liveFrameBytes(halfWay(), 1, false)
                  .starts_with("\r\x1b[2K  \x1b[38;2;94;138;255m⠙\x1b[0m Measuring"));
  setColorOn(false);
}

TEST(LiveDisplay, DrawerSkipsTicksWithoutStepsAndWipesWhatItDrew) {
  setColorOn(false);
  Pipe pipe;
  int calls = 0;
  // The first call returns a default frame with zero steps. Every later call returns halfWay.
  liveDrawer drawer(pipe.writeEnd(), [&] { return ++calls == 1 ? liveFrame{} : halfWay(); });

  drawer.tick();  // no steps yet: nothing drawn, but the tick counts
  EXPECT_EQ(pipe.read(), "");
  EXPECT_EQ(drawer.ticks(), 1);
  EXPECT_FALSE(drawer.drawn());

  drawer.tick();
  // Tick 1, not 0: the skipped tick still advanced the count. Drawn is false because nothing was
  // on screen yet.
  EXPECT_EQ(pipe.read(), liveFrameBytes(halfWay(), 1, false));
  drawer.tick();
  EXPECT_EQ(pipe.read(), liveFrameBytes(halfWay(), 2, true));
  drawer.wipe();
  EXPECT_EQ(pipe.read(), "\r\x1b[2K\x1b[1A\r\x1b[2K");

  // A drawer that never drew has nothing to wipe.
  liveDrawer idle(pipe.writeEnd(), [] { return liveFrame{}; });
  idle.tick();
  idle.wipe();
  EXPECT_EQ(pipe.read(), "");
}

TEST(LiveDisplay, WithoutColourOnlyControlSequences) {
  setColorOn(false);
  Pipe pipe;
  liveDrawer drawer(pipe.writeEnd(), halfWay);
  drawer.tick();
  drawer.tick();
  drawer.wipe();
  const std::string out = pipe.read();
  // Every escape sequence is either an erase-line or a cursor-up.
  EXPECT_EQ(count(out, "\x1b["), count(out, "\x1b[2K") + count(out, "\x1b[1A"));
  // The halfWay text has no lower-case m, so any 'm' would have to come from a colour sequence.
  EXPECT_EQ(count(out, "m"), 0u);
}

TEST(LiveDisplay, ThreadDrawsFramesThenWipesOnStop) {
  setColorOn(false);
  Pipe pipe;
  countingSource frames3;
  {
    // Leaving this scope runs the destructor, which stops the thread and wipes.
    liveDisplay display(frames3.source(), pipe.writeEnd(), 5ms);
    EXPECT_TRUE(waitFor([&] { return frames3.calls >= 3; }));
  }
  const std::string out = pipe.read();
  // Each frame holds exactly one newline and the wipe holds none, so this is the number of frames
  // drawn.
  const size_t frames = count(out, "\n");
  EXPECT_GE(frames, 3u);
  // Exact equality shows that every tick drew, that ticks started at 0 and that the wipe came
  // last.
  EXPECT_EQ(out, drawnAndWiped(halfWay(), frames));
}

// For the tests of a scan that ends within a tick: longer than any pause a
// busy machine makes between a display's start and its stop.
constexpr std::chrono::milliseconds kUnreachedTick = 1min;

TEST(LiveDisplay, AScanShorterThanATickWritesNothing) {
  Pipe pipe;
  liveDisplay display(halfWay, pipe.writeEnd(), kUnreachedTick);
  // Stopping long before the first one-minute tick leaves no frame to draw or wipe.
  display.stop();
  display.stop();  // stopping twice is harmless
  EXPECT_EQ(pipe.read(), "");
}

TEST(LiveDisplay, WipedWhenTheScanThrows) {
  setColorOn(false);
  Pipe pipe;
  countingSource frames;
  EXPECT_THROW(
      {
        liveDisplay display(frames.source(), pipe.writeEnd(), 5ms);
        EXPECT_TRUE(waitFor([&] { return frames.calls >= 1; }));
        throw std::runtime_error("scan failed");
      },
      std::runtime_error);
  const std::string out = pipe.read();
  EXPECT_GE(count(out, "\n"), 1u);
  EXPECT_EQ(out, drawnAndWiped(halfWay(), count(out, "\n")));
}

TEST(LiveDisplay, AFailingFrameEndsTheDrawingButStillWipes) {
  setColorOn(false);
  Pipe pipe;
  std::atomic<int> calls{0};
  {
    liveDisplay display(
        [&] {
          // The third call throws. runCaught in drawLoop catches it, and the loop ends.
          if (++calls > 2) throw std::runtime_error("no frame");
          return halfWay();
        },
        pipe.writeEnd(), 5ms);
    EXPECT_TRUE(waitFor([&] { return calls >= 3; }));
    // Room for another tick, which would show up as a fourth call if the loop kept going.
    std::this_thread::sleep_for(20ms);  // room for a wrong extra frame to show
  }
  EXPECT_EQ(calls.load(), 3);
  // Only the two frames built before the throw, then the wipe.
  EXPECT_EQ(pipe.read(), drawnAndWiped(halfWay(), 2));
}

TEST(LiveDisplay, StopTellsWhyTheDrawingEndedEarly) {
  setColorOn(false);
  Pipe pipe;
  std::atomic<int> calls{0};
  liveDisplay display(
      [&]() -> liveFrame {
        calls++;
        throw std::runtime_error("no frame");
      },
      pipe.writeEnd(), 5ms);
  EXPECT_TRUE(waitFor([&] { return calls >= 1; }));
  // The error is kept in failed_, so a second stop reports it again.
  EXPECT_EQ(display.stop().message(), "no frame");
  EXPECT_EQ(display.stop().message(), "no frame");
  tellDisplayStopped(pipe.writeEnd(), error("no frame"));
  EXPECT_EQ(pipe.read(), "tarn: the progress display stopped: no frame\n");

  // The default 90 ms tick, with a source that cannot fail, stops with no error.
  liveDisplay fine(halfWay, pipe.writeEnd());
  EXPECT_TRUE(fine.stop().ok());
}

struct fakeProgress {
  int done = 0;
};

liveFrame fakeFrame(const fakeProgress& p) {
  // A default progress (no call yet) has no steps and is not drawn.
  if (p.done == 0) return liveFrame{};
  // Four steps in all, so done values 1 to 4 fill the bar in quarters.
  return liveFrame{"Measuring things", p.done, 4, std::to_string(p.done) + " of 4"};
}

// A pipe is not a character device, so the scan gets an empty listener and no thread starts.
TEST(LiveDisplay, RunWithoutATerminalGivesTheScanNoListenerAndWritesNothing) {
  Pipe pipe;
  bool hadListener = true;
  const int result = runWithLiveDisplay<fakeProgress>(
      [&](std::function<void(const fakeProgress&)> listener) {
        hadListener = static_cast<bool>(listener);
        return 42;
      },
      fakeFrame, pipe.writeEnd(), 5ms);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(hadListener);
  EXPECT_EQ(pipe.read(), "");
}

TEST(LiveDisplay, RunOnATerminalDrawsTheLatestProgressAndEndsOnACleanLine) {
  setColorOn(false);
  testing::Pty pty;
  std::atomic<int> shown{0};
  const std::string result = runWithLiveDisplay<fakeProgress>(
      [&](std::function<void(const fakeProgress&)> listener) {
        EXPECT_TRUE(listener);
        for (int done = 1; done <= 4; done++) {
          listener(fakeProgress{done});
          // Waiting until the frame source has seen this value before storing the next one makes
          // every count reach the screen.
          EXPECT_TRUE(waitFor([&] { return shown == done; }));
        }
        return std::string("report");
      },
      [&](const fakeProgress& p) {
        // Set on the drawing thread, inside the frame source.
        shown = p.done;
        return fakeFrame(p);
      },
      pty.follower(), 5ms);
  const std::string out = pty.read();
  EXPECT_EQ(result, "report");
  EXPECT_TRUE(out.starts_with("\r\x1b[2K  ")) << out;
  EXPECT_NE(out.find("  1 of 4"), std::string::npos);
  EXPECT_NE(out.find("  4 of 4"), std::string::npos);
  EXPECT_TRUE(out.ends_with(kLiveWipe));
  EXPECT_EQ(count(out, "\x1b[1A"), count(out, "\n"));  // one per frame after the first, one wipe
}

TEST(LiveDisplay, RunOnATerminalThatEndsWithinATickWritesNothing) {
  testing::Pty pty;
  const int result = runWithLiveDisplay<fakeProgress>(
      [](std::function<void(const fakeProgress&)> listener) {
        listener(fakeProgress{4});
        return 7;
      },
      fakeFrame, pty.follower(), kUnreachedTick);
  EXPECT_EQ(result, 7);
  // With a one-minute tick, stop comes before any frame, so the stored progress is never drawn.
  EXPECT_EQ(pty.read(20), "");
}

}  // namespace
}  // namespace tarn
