/*
 * Runs the dashboard window as a child process started on demand, writes it one command per line
 * on its standard input ("show <hash>", "reload") and turns the lines it prints into signals.
 * start() creates a QProcess whose handlers first check it is still process_, so a process that
 * stop() or ended() already let go of cannot change the link's state. stop() and the warm timer
 * end a running process. ended() decides whether an end the link did not ask for is reported
 * through failed(). Each start() resets the per-process flags.
 */
#include "shell/dashboard_link.h"

#include <QCoreApplication>
#include <QProcess>

#include "model/child_process.h"

namespace tarn::room {

const QString DashboardLink::kCouldNotOpen = QStringLiteral(
    "Tarn Room's dashboard window couldn't open.\n\nOpen the dashboard in your browser instead: run "
    "\u201ctarn ui\u201d in a terminal.");
const QString DashboardLink::kStopped = QStringLiteral(
    "Tarn Room's dashboard window stopped unexpectedly.\n\nOpen it again from the tray, or in your browser: run "
    "\u201ctarn ui\u201d in a terminal.");

// An empty program means tarn-room-dashboard in the folder of the app's executable.
DashboardLink::DashboardLink(QString program, QString tarn, std::chrono::milliseconds keepWarm, QObject* parent)
    : QObject(parent),
      program_(program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/tarn-room-dashboard")
                                 : std::move(program)),
      tarn_(std::move(tarn)) {
  warm_.setSingleShot(true);
  warm_.setInterval(keepWarm);
  // A "closed" line starts this timer and show() stops it, so a process ends keepWarm after its
  // window last closed unless shown again meanwhile.
  connect(&warm_, &QTimer::timeout, this, &DashboardLink::stop);
}

DashboardLink::~DashboardLink() { stop(); }

void DashboardLink::start() {
  auto* process = new QProcess(this);
  process->setProgram(program_);
  process->setArguments({QStringLiteral("--tarn"), tarn_});
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setChildProcessModifier(endWithThisProcess());
  connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
    if (process == process_) read();
  });
  connect(process, &QProcess::finished, this, [this, process] { ended(process); });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // Only FailedToStart, since a process that did start reports its end through finished.
    if (error == QProcess::FailedToStart) ended(process);
  });
  process_ = process;
  pending_.clear();
  visible_ = false;
  everShown_ = false;
  quitting_ = false;
  process->start();
}

void DashboardLink::show(const QString& hash) {
  warm_.stop();
  if (!process_) start();
  // Checked again because ended() clears process_ if a failed start is reported before this line.
  if (process_) send("show " + hash.toUtf8());
}

void DashboardLink::reload() {
  if (process_) send("reload");
}

// Callers make sure process_ is not null.
void DashboardLink::send(const QByteArray& line) { process_->write(line + '\n'); }

void DashboardLink::stop() {
  warm_.stop();
  visible_ = false;
  QProcess* process = process_;
  if (!process) return;
  process_ = nullptr;
  // Drops this link's handlers, so the coming finished signal no longer reaches ended() and raises
  // no failed().
  process->disconnect(this);
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
    return;
  }
  // It ends by itself (its server with it) and is deleted then; unparented,
  // so that this link going meanwhile does not kill it outright.
  process->setParent(nullptr);
  connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // Closing its input ends a child that reads until end of input; terminate() sends SIGTERM as
  // well.
  process->closeWriteChannel();
  process->terminate();
}

void DashboardLink::read() {
  pending_ += process_->readAllStandardOutput();
  qsizetype end;
  // process_ is checked on each pass because a slot connected to an emitted signal may call stop()
  // and clear it.
  while (process_ && (end = pending_.indexOf('\n')) != -1) {
    const QByteArray event = pending_.left(end);
    // An unfinished line stays in pending_: "sho" then "wn\n" gives one "shown".
    pending_.remove(0, end + 1);
    if (event == "shown") {
      visible_ = true;
      everShown_ = true;
      emit shown();
    } else if (event == "closed") {
      visible_ = false;
      warm_.start();
      emit closed();
    } else if (event == "rescan") {
      emit rescanRequested();
    } else if (event == "quit") {
      quitting_ = true;
      emit quitRequested();
    }
  }
}

void DashboardLink::ended(QProcess* process) {
  if (process != process_) return;
  // Output still unread is handled first, so a last "quit" or "shown" counts in the decision
  // below.
  read();
  const bool quitting = quitting_;
  const bool everShown = everShown_;
  // Ending while its window is closed loses nothing: the next show()
  // starts another.
  const bool lost = visible_ || !everShown;
  process_ = nullptr;
  visible_ = false;
  warm_.stop();
  process->disconnect(this);
  process->deleteLater();
  // For example, a crash while the window shows gives kStopped; an exit before any "shown" gives
  // kCouldNotOpen; an end after "closed" gives nothing.
  if (!quitting && lost) emit failed(everShown ? kStopped : kCouldNotOpen);
}

}  // namespace tarn::room
