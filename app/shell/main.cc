// Tarn Room: the tray app of `tarn`. It lives in the system tray and opens
// no window at launch except the dashboard on the very first run. The
// dashboard's window runs in a process of its own (tarn-room-dashboard), so
// this one never loads Qt WebEngine.

#include <cstdio>

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include "shell/app_delegate.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Settings in ~/.config/tarn/tarn-room.conf, beside the engine's config.
  QCoreApplication::setOrganizationName(QStringLiteral("tarn"));
  QCoreApplication::setApplicationName(QStringLiteral("tarn-room"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarn Room"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TARN_ROOM_VERSION));
  // One copy per user and settings: a second launch opens the first one's
  // popover and ends here.
  tarn::room::SingleInstance guard(tarn::room::SingleInstance::placeFor(QSettings().fileName()));
  switch (guard.claim()) {
    case tarn::room::SingleInstance::Claim::HandedOver:
      return 0;
    case tarn::room::SingleInstance::Claim::Unguarded:
      std::fprintf(stderr, "tarn-room: %s; starting without the one-copy guard\n", qPrintable(guard.error()));
      break;
    case tarn::room::SingleInstance::Claim::First:
      break;
  }
  // A tray app: closing the dashboard (its last window) leaves it running.
  QApplication::setQuitOnLastWindowClosed(false);

  tarn::room::QuitOnSignals quitOnSignals;
  tarn::room::AppDelegate delegate;
  QObject::connect(&guard, &tarn::room::SingleInstance::showRequested, &delegate,
                   &tarn::room::AppDelegate::showPopover);
  // This copy was stopped or hung while a later launch took over; that one
  // has been asked to show itself, and this one quits as its Quit item does.
  QObject::connect(&guard, &tarn::room::SingleInstance::steppedAside, &app, [] {
    std::fprintf(stderr, "tarn-room: a later copy took over while this one did not answer; it shows in its place\n");
    QCoreApplication::quit();
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &tarn::room::AppDelegate::willTerminate);
  QTimer::singleShot(0, &delegate, &tarn::room::AppDelegate::launch);
  return app.exec();
}
