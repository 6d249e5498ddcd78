#pragma once

// Tarn Room's application delegate: the tray icon with the tank and the
// free space, the popover it opens, the engine link, the main menu and the
// dashboard, wired together with callbacks.
//
// launch() runs once after the QApplication exists, in this order: the tray
// icon (clicks run toggle()), the popover and its actions, the engine's
// onChange, the engine's start, the icon's first drawing, the update
// stand-in, the main menu and its Rescan, the did-become-active check, the
// first run's dashboard ("welcomed", saved once it showed) and the Full Disk Access prompt, asked
// once per installation ("askedFullDiskAccess") 0.8 s later. willTerminate()
// (on aboutToQuit) stops the watcher the app started, then the dashboard's
// process (and with it its server).
//
// Without a tray host the icon would be unreachable: the popover's content
// shows in a small ordinary window instead, and stderr says why, once.
//
// Threads: main thread only; every callback handed out runs there.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "model/engine.h"
#include "popover/popover_view.h"

class QSystemTrayIcon;

namespace tarn::room {

class DashboardLink;
class PopoverWindow;

// What the delegate takes from its surroundings; tests replace any of it.
struct ShellOptions {
  EngineOptions engine;
  PopoverOptions popover;
  // Whether a tray host is there; none: ask Qt.
  std::optional<bool> trayAvailable;
  std::function<QDateTime()> now;  // default: the system clock
  std::chrono::milliseconds accessPromptDelay{800};
  // Opening the popover scans when the last measurement is older than this.
  std::chrono::seconds scanWhenOpenedAfter{600};
  // The dashboard's process (empty: tarn-room-dashboard beside the app) and
  // how long it is kept after its window closed.
  QString dashboardProgram;
  std::chrono::milliseconds dashboardKeepWarm{std::chrono::seconds(20)};
  // Why the dashboard's window can't open here, or none; default:
  // webViewRefusal() of this process.
  std::function<std::optional<QString>()> webViewRefusal;
  // Told the name of each launch step as it runs.
  std::function<void(const char* step)> trace;
};

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(ShellOptions options = {}, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The settings keys kept here (QSettings of the app).
  static constexpr char kWelcomed[] = "welcomed";
  static constexpr char kAskedFullDiskAccess[] = "askedFullDiskAccess";

  void launch();
  void willTerminate();
  // A click on the tray icon: closes the popover when it shows; else
  // refreshes the engine link (not the cached report), scans when the last
  // measurement is over 10 minutes old, and opens the popover.
  void toggle();
  // Shows the dashboard at `hash`; where its window can't open, a notice
  // instead that says why and how to reach the dashboard, and false.
  bool openDashboard(const QString& hash);
  // The notice of the last refused or failed dashboard; null when none shows.
  QWidget* notice() const { return notice_; }
  // Opens the popover unless it shows (a second launch asks for it).
  void showPopover();
  // Redraws the tray icon, its tooltip and title from the engine link.
  void updateItem();
  // Shows the Full Disk Access prompt in a centred window of its own (the
  // dashboard's window belongs to another process).
  void askForFullDiskAccess();
  // The app became active: Full Disk Access may have changed meanwhile.
  void didBecomeActive();

  Engine& engine() { return *engine_; }
  // Made on first use; being made starts nothing.
  DashboardLink& dashboard();
  bool hasDashboard() const { return dashboard_ != nullptr; }
  // Null without a tray (and before launch()).
  QSystemTrayIcon* item() const { return item_; }
  PopoverWindow* popover() const { return popover_; }
  QDialog* accessSheet() const { return accessSheet_; }
  // " 123 GB", as last drawn.
  const QString& title() const { return title_; }

 private:
  void step(const char* name) const;
  void closePopover();
  void dismissAccessSheet();
  void showNotice(const QString& why);

  const ShellOptions options_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<DashboardLink> dashboard_;
  bool welcomePending_ = false;  // the first run's dashboard has yet to show
  QSystemTrayIcon* item_ = nullptr;
  PopoverWindow* popover_ = nullptr;
  QPointer<QDialog> accessSheet_;
  QPointer<QWidget> notice_;
  QString title_;
  // What the tray icon last showed.
  struct ItemLook {
    double water = -1;
    double floor = -1;
    bool dark = false;
    bool operator==(const ItemLook&) const = default;
  };
  std::optional<ItemLook> drawn_;
  // Set when a press on the icon closed the popup, so the click that press
  // belongs to does not open it again.
  std::optional<QDeadlineTimer> closedOnIcon_;
};

}  // namespace tarn::room
