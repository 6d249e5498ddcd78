// Time from Dashboard::show("#overview") until the page has painted, server
// start included: one fresh Dashboard (window, profile, page and `tarn ui`)
// per run, each in an empty fixture home. Painted means two animation
// frames after the page's load event. Run through bench/dashboard.py.
//
//   bench_dashboard <tarn> <runs>   prints "ms=<run 1> <run 2> ..."

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>

#include "model/engine.h"
#include "dashboard/dashboard.h"
#include "dashboard/dashboard_page.h"

namespace {

constexpr char kPaintedStamp[] =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {"
    " window.paintedAt = performance.timeOrigin + performance.now(); })));";

bool waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(120'000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

double paintedAt(QWebEnginePage* page) {
  double value = 0;
  bool answered = false;
  page->runJavaScript(QStringLiteral("window.paintedAt || 0"), [&](const QVariant& v) {
    value = v.toDouble();
    answered = true;
  });
  waitFor([&] { return answered; });
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_dashboard <tarn> <runs>\n");
    return 2;
  }
  const QString tarn = QString::fromLocal8Bit(argv[1]);
  const int runs = std::atoi(argv[2]);
  std::printf("ms=");
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir root;
    QDir().mkpath(root.filePath("home"));
    QDir().mkpath(root.filePath("tmp"));
    qputenv("HOME", root.filePath("home").toUtf8());
    qputenv("TMPDIR", root.filePath("tmp").toUtf8());
    qputenv("TARN_SYSTEM_TMP", root.filePath("tmp").toUtf8());
    tarn::room::EngineOptions options;
    options.binary = tarn;
    tarn::room::Engine engine(options);
    auto* dashboard = new tarn::room::Dashboard(engine.binary());

    const double start = QDateTime::currentMSecsSinceEpoch();
    dashboard->show(QStringLiteral("#overview"));
    // Nothing of the server has been read yet: the stamp is in place before
    // the dashboard page loads.
    QWebEngineScript stamp;
    stamp.setInjectionPoint(QWebEngineScript::DocumentCreation);
    stamp.setWorldId(QWebEngineScript::MainWorld);
    stamp.setSourceCode(QString::fromLatin1(kPaintedStamp));
    dashboard->page()->scripts().insert(stamp);
    if (!waitFor([&] { return dashboard->base() && paintedAt(dashboard->page()) > 0; })) {
      std::fprintf(stderr, "the page never painted\n");
      return 1;
    }
    std::printf("%s%.1f", run ? " " : "", paintedAt(dashboard->page()) - start);
    std::fflush(stdout);
    dashboard->window()->close();
    delete dashboard;
  }
  std::printf("\n");
  return 0;
}
