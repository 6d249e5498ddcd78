// CPU cost of the popover's animated tank: a shown TankGlyph redrawing at
// its 30 frames a second, offscreen, against the same widget drawing an
// empty frame on the same timer. Prints one line:
//   mode=tank seconds=10 frames=300 cpu_ms=123 core_percent=1.23
// Usage: bench_tank tank|empty [seconds]   (QT_SCALE_FACTOR=2 for 2x)

#include "kit/motion.h"
#include "kit/tank_glyph.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

class BenchTank : public tarn::room::TankGlyph {
 public:
  BenchTank(bool empty, QWidget* parent) : TankGlyph(0.55, 0.3, false, false, parent), empty_(empty) {}
  int frames = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++frames;
    if (!empty_) TankGlyph::paintEvent(event);
  }

 private:
  bool empty_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "tank") != 0 && std::strcmp(argv[1], "empty") != 0)) {
    std::fprintf(stderr, "usage: bench_tank tank|empty [seconds]\n");
    return 2;
  }
  const bool empty = std::strcmp(argv[1], "empty") == 0;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tarn::room::setReduceMotion(false);

  // The popover's hero: the tank at 46 by 56 in a 300-wide window.
  QWidget popover;
  popover.resize(300, 200);
  auto* tank = new BenchTank(empty, &popover);
  tank->setGeometry(14, 14, 46, 56);
  popover.show();

  double startMs = 0;
  int startFrames = 0;
  QTimer::singleShot(1000, [&] {  // after a second of warm-up
    startMs = cpuMs();
    startFrames = tank->frames;
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  });
  app.exec();
  const double cpu = cpuMs() - startMs;
  std::printf("mode=%s seconds=%d frames=%d cpu_ms=%.1f core_percent=%.3f\n", argv[1], seconds,
              tank->frames - startFrames, cpu, cpu / (seconds * 1000.0) * 100);
  return 0;
}
