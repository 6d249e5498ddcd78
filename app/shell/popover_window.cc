#include "shell/popover_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "popover/popover_view.h"
#include "shell/status_item.h"

namespace tarn::room {

PopoverWindow::PopoverWindow(PopoverView* view, bool popup, QWidget* parent)
    : QWidget(parent, popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window), view_(view), popup_(popup) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // exactly as large as the view
  layout->addWidget(view_);
}

void PopoverWindow::showBeside(const QRect& icon) {
  icon_ = icon;
  adjustSize();
  QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) move(popoverPosition(icon, size(), screen->availableGeometry()));
  show();
  raise();
  activateWindow();
  view_->setFocus(Qt::PopupFocusReason);
}

void PopoverWindow::mousePressEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  const bool onIcon = popup_ && !rect().contains(event->position().toPoint()) && icon_.contains(global);
  // Qt may hand a press that closes a popup on to the window under it; on
  // the icon that would open the popup again at once.
  setAttribute(Qt::WA_NoMouseReplay, onIcon);
  QWidget::mousePressEvent(event);  // a popup closes on a press outside it
  if (onIcon) emit closedOnIcon();
}

void PopoverWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!popup_ && event->spontaneous()) emit closedByUser();
}

}  // namespace tarn::room
