/*
 * Links the dashboard to the tray over two descriptors. A notifier on input runs readInput(),
 * which buffers bytes and hands each complete line to command(); events go out through tell().
 * "shown" waits until the page has finished a first load. leaving_ keeps a quit caused by the tray
 * from being reported back as the menu's Quit.
 */
#include "dashboard/dashboard_host.h"

#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "dashboard/dashboard.h"
#include "dashboard/dashboard_page.h"
#include "popover/app_menu.h"

namespace tarn::room {

DashboardHost::DashboardHost(Dashboard& dashboard, int input, int output, QObject* parent)
    : QObject(parent),
      dashboard_(dashboard),
      input_(input),
      output_(output),
      notifier_(new QSocketNotifier(input, QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &DashboardHost::readInput);
  connect(&dashboard_, &Dashboard::closed, this, [this] { tell("closed"); });
  AppMenuTarget::shared().setOnRescan([this] { tell("rescan"); });
  // The menu's Quit ends this process through quit(): the whole app goes.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (!leaving_) tell("quit");
  });
}

DashboardHost::~DashboardHost() { AppMenuTarget::shared().setOnRescan({}); }

void DashboardHost::readInput() {
  char buffer[4096];
  const ssize_t got = ::read(input_, buffer, sizeof buffer);
  // Interrupted or empty reads are tried again on the next notification.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input or a read error means the tray let go: stop reading and quit.
  if (got <= 0) {
    notifier_->setEnabled(false);
    leaving_ = true;
    QCoreApplication::quit();
    return;
  }
  // A partial line stays in pending_: "show #la" then "rge\n" run as one "show #large".
  pending_.append(buffer, got);
  qsizetype end;
  while ((end = pending_.indexOf('\n')) != -1) {
    const QByteArray line = pending_.left(end);
    pending_.remove(0, end + 1);
    command(line);
  }
}

void DashboardHost::command(const QByteArray& line) {
  if (line == "reload") {
    dashboard_.reload();
  } else if (line == "show" || line.startsWith("show ")) {
    // mid(5) gives "" for "show" and "#large" for "show #large".
    dashboard_.show(QString::fromUtf8(line.mid(5)));
    watchPage();
    if (pageRuns_) {
      tell("shown");
    } else {
      shownPending_ = true;
    }
  }
}

void DashboardHost::watchPage() {
  // Connected once, and only after show() has built the page.
  if (watching_ || !dashboard_.page()) return;
  watching_ = true;
  connect(dashboard_.page(), &QWebEnginePage::loadFinished, this, [this] {
    pageRuns_ = true;
    if (shownPending_) {
      shownPending_ = false;
      tell("shown");
    }
  });
}

void DashboardHost::tell(const char* event) {
  const QByteArray line = QByteArray(event) + '\n';
  qsizetype written = 0;
  // Loops over short writes; EINTR retries the same write.
  while (written < line.size()) {
    const ssize_t put = ::write(output_, line.constData() + written, line.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the tray is gone
    written += put;
  }
}

}  // namespace tarn::room
