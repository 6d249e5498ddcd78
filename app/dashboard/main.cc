// tarn-room-dashboard: Tarn Room's dashboard window in a process of its own,
// started by the tray app on first use and ended by it a while after the
// window closes (dashboard/dashboard_host.h), so the tray app never holds
// Qt WebEngine's memory while it only waits in the tray.

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>

#include "dashboard/dashboard.h"
#include "dashboard/dashboard_host.h"
#include "kit/palette.h"
#include "shell/quit_signals.h"

int main(int argc, char** argv) {
  // A tray gone before our last word: the write fails instead of ending us.
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  // "--tarn PATH": the tray app's own `tarn`, whose `ui` serves the page.
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  if (arguments.size() != 2 || arguments[0] != QLatin1String("--tarn") || arguments[1].isEmpty()) {
    std::fprintf(stderr, "usage: tarn-room-dashboard --tarn PATH (Tarn Room starts it)\n");
    return 2;
  }
  // The tray app's names: the same settings file, the same window names.
  QCoreApplication::setOrganizationName(QStringLiteral("tarn"));
  QCoreApplication::setApplicationName(QStringLiteral("tarn-room"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarn Room"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TARN_ROOM_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  // Before any web view: the page follows the desktop's appearance.
  tarn::room::setWebAppearance(tarn::room::isDark(QGuiApplication::palette()));

  // SIGTERM (the tray's stop, or the kernel's when the tray died) goes
  // through aboutToQuit, which stops the dashboard's server.
  tarn::room::QuitOnSignals quitOnSignals;
  tarn::room::Dashboard dashboard(arguments[1]);
  tarn::room::DashboardHost host(dashboard, STDIN_FILENO, STDOUT_FILENO);
  QObject::connect(&quitOnSignals, &tarn::room::QuitOnSignals::received, &host, &tarn::room::DashboardHost::leave);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &dashboard, &tarn::room::Dashboard::stopServer);
  return app.exec();
}
