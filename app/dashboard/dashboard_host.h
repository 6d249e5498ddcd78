#pragma once

// The dashboard's own process. The tray app never loads Qt WebEngine: it
// starts this process (tarn-room-dashboard) the first time the dashboard is
// opened and talks to it in lines over the child's standard input and
// output.
//
//   tray -> here   "show <hash>"  show the window at the hash (may be empty)
//                  "reload"       reload the page
//                  end of input   the tray let go of us: quit
//   here -> tray   "shown"        the window shows and its web view runs
//                  "closed"       the user closed the window (its server
//                                 stopped); the tray rereads storage, scans
//                                 and later ends this process
//                  "rescan"       the main menu's Rescan: the tray scans
//                                 and then sends "reload"
//                  "quit"         the main menu's Quit: the whole app quits
//
// Main thread only.

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tarn::room {

class Dashboard;

class DashboardHost : public QObject {
  Q_OBJECT

 public:
  // Reads commands from `input` and writes events to `output` (file
  // descriptors, kept open by the caller) for `dashboard`.
  DashboardHost(Dashboard& dashboard, int input, int output, QObject* parent = nullptr);
  ~DashboardHost() override;

  // Runs one command line (without its line feed).
  void command(const QByteArray& line);
  // The tray ends this process (a signal): quitting now is not the menu's
  // Quit, so the tray is not told to quit.
  void leave() { leaving_ = true; }

 private:
  void readInput();
  void tell(const char* event);
  void watchPage();

  Dashboard& dashboard_;
  int input_;
  int output_;
  QSocketNotifier* notifier_;
  QByteArray pending_;
  bool watching_ = false;      // following the page's loads
  bool pageRuns_ = false;      // the web view has loaded a page: Chromium runs
  bool shownPending_ = false;  // a show waits for that to say "shown"
  bool leaving_ = false;       // the tray ended our input
};

}  // namespace tarn::room
