#pragma once

// Tarn Room's main menu, the software-update stand-in and the target of the
// app's own menu commands. Everything here runs on the main thread, after
// the QApplication exists; the two shared() objects are made on first use
// (once, whichever thread asks first) and live as long as the process.

#include <functional>

#include <QObject>
#include <QPointer>

class QMenuBar;
class QMessageBox;
class QWidget;

namespace tarn::room {

// The main menu. Tarn Room lives in the tray and shows its menu only in the
// dashboard window, which attaches the bar that install() builds (Linux has
// no application-wide menu bar).
//
//   Tarn Room  About Tarn Room, Check for Updates…, Hide Tarn Room (Ctrl+H),
//              Quit Tarn Room (Ctrl+Q)
//   File       Close Window (Ctrl+W)
//   Edit       Undo (Ctrl+Z), Redo (Ctrl+Shift+Z), Cut, Copy, Paste,
//              Select All (Ctrl+X, C, V, A)
//   View       Rescan (Ctrl+R)
//   Window     Minimize (Ctrl+M), Zoom
//
// The window commands (hide, close, minimize, zoom) act on the window the
// bar is attached to. An Edit command goes to the first responder, as on the
// Mac: the first of that window's focus widget and its ancestors with a slot
// of the command's name (undo, redo, cut, copy, paste, selectAll) runs it.
// Qt's text fields have these slots; the dashboard gives its web view slots
// that trigger the page's own actions.
class AppMenu {
 public:
  AppMenu() = delete;

  // Builds the bar once; later calls return the same bar while it exists.
  // The bar has no parent until a window takes it (QMainWindow::setMenuBar
  // or QLayout::setMenuBar), which then owns it.
  static QMenuBar* install();
  // The installed bar; null before install() or after its window deleted it.
  static QMenuBar* menuBar();

  // There is no Dock and no activation policy here: the app only notes
  // whether it acts as a regular app. Becoming one raises and activates the
  // window holding the menu bar; staying one, or going back, does nothing.
  static void becomeRegularApp(bool regular);
  static bool isRegularApp();

  // The About window: the app's name and version (one window, raised again
  // when asked twice). Null until first shown.
  static void showAbout();
  static QMessageBox* aboutWindow();
};

// The target of "Check for Updates…" and "Rescan". The app shell sets
// onRescan at launch; a rescan asked for before that does nothing.
class AppMenuTarget : public QObject {
  Q_OBJECT
 public:
  static AppMenuTarget& shared();

  void setOnRescan(std::function<void()> onRescan) { onRescan_ = std::move(onRescan); }

 public slots:
  void checkForUpdates();
  void rescan();

 private:
  AppMenuTarget() = default;
  std::function<void()> onRescan_;
};

// Software updates. Debian has no update framework and Tarn Room no update
// feed: it is updated with its package. No check can start here, and
// checkNow() shows a small window that says so.
class Updates {
 public:
  static Updates& shared();

  bool canCheck() const { return false; }
  // One window, raised again when asked twice.
  void checkNow();
  QMessageBox* window() const;

 private:
  Updates() = default;
  QPointer<QMessageBox> window_;
};

}  // namespace tarn::room
