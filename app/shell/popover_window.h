#pragma once

// The window that holds the popover's view. With a tray it is a frameless
// popup beside the tray icon that closes on a click anywhere else (or on
// Escape); without one it is a small ordinary window, the app's only way in.
// Main thread only.

#include <QRect>
#include <QWidget>

namespace tarn::room {

class PopoverView;

class PopoverWindow : public QWidget {
  Q_OBJECT
 public:
  // Takes `view` as its child.
  PopoverWindow(PopoverView* view, bool popup, QWidget* parent = nullptr);

  PopoverView* view() const { return view_; }
  bool isPopup() const { return popup_; }

  // Places the popup beside `icon` (global; empty when unknown) on the
  // screen holding it, shows it and gives it the keyboard.
  void showBeside(const QRect& icon);

 signals:
  // A press on the tray icon closed the popup. The press is not passed on to
  // the icon, and a click on the icon must not open the popup again.
  void closedOnIcon();
  // The ordinary window was closed by the user.
  void closedByUser();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  PopoverView* view_;
  const bool popup_;
  QRect icon_;  // where the tray icon was when the popup opened
};

}  // namespace tarn::room
