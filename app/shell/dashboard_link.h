#pragma once

// The tray app's handle on the dashboard window, which lives in a process
// of its own (tarn-room-dashboard beside the app; dashboard/dashboard_host.h
// has the lines both sides speak). The tray never loads Qt WebEngine: the
// first show() starts that process; a while after the window closes it is
// ended, and its memory with it (the next show() starts a new one). The
// process gets SIGTERM from the kernel when the app dies.
//
// A process that ends by itself, other than by the menu's Quit, while its
// window shows or before it ever showed, is a failure: failed() says so
// (it couldn't open, or it stopped). One that ends while its window is
// closed is only forgotten.
//
// Main thread only.

#include <chrono>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QProcess;

namespace tarn::room {

class DashboardLink : public QObject {
  Q_OBJECT

 public:
  // `program`: the dashboard's executable; empty: tarn-room-dashboard in
  // the folder of the app's own executable. `tarn`: the engine whose `ui`
  // serves the page (the app's own). `keepWarm`: how long a closed
  // window's process is kept for a quick reopening.
  DashboardLink(QString program, QString tarn, std::chrono::milliseconds keepWarm, QObject* parent = nullptr);
  ~DashboardLink() override;

  // Shows the window at `hash` ("#overview", ...; empty keeps the page),
  // starting the process when none runs.
  void show(const QString& hash = QString());
  // Reloads the page, when the process runs.
  void reload();
  // Ends the process, when one runs (the window's server with it).
  void stop();
  // The window shows (as last told).
  bool isVisible() const { return visible_; }
  // The running process; null when none.
  QProcess* process() const { return process_; }

  static const QString kCouldNotOpen;
  static const QString kStopped;

 signals:
  void shown();
  void closed();
  void rescanRequested();
  void quitRequested();
  // The process ended by itself; `why` is for the user.
  void failed(const QString& why);

 private:
  void start();
  void read();
  void ended(QProcess* process);
  void send(const QByteArray& line);

  const QString program_;
  const QString tarn_;
  QProcess* process_ = nullptr;
  QByteArray pending_;
  bool visible_ = false;
  bool everShown_ = false;  // this process's window showed at least once
  bool quitting_ = false;   // it asked the app to quit
  QTimer warm_;
};

}  // namespace tarn::room
