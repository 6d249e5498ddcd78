#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`) quit the app the way its
// Quit item does. By default these signals end the process at once: no
// aboutToQuit, so the watcher and the dashboard's server the app started
// would be left running. The handler only writes a byte to a pipe; the
// event loop reads it and calls QCoreApplication::quit().

#include <QObject>

class QSocketNotifier;

namespace tarn::room {

class QuitOnSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers. One at a time: a second one replaces the first's
  // pipe. Main thread, after the QCoreApplication exists.
  explicit QuitOnSignals(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~QuitOnSignals() override;

  // Whether the pipe and the handlers are in place.
  bool installed() const { return notifier_ != nullptr; }

 signals:
  // Emitted on the event loop for each signal that came, before quit().
  void received(int signal);

 private:
  void drain();

  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarn::room
