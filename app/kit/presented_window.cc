/*
 * Wraps a view in a dialog sized to that view, which deletes itself when closed. Given a parent,
 * it is shown at once as a window-modal sheet; otherwise it is sized first, centred on the primary
 * screen's free area, and raised and activated.
 */
#include "kit/presented_window.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tarn::room {

QDialog* presentWindow(QWidget* content, QWidget* sheetOn) {
  // CustomizeWindowHint with only WindowTitleHint keeps a title bar but asks for no close,
  // minimise or maximise buttons.
  auto* dialog = new QDialog(sheetOn, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // as large as its content, not resizable
  layout->addWidget(content);
  // The sheet path returns before sizing and centring, leaving placement to the window system
  // relative to sheetOn.
  if (sheetOn) {
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
  }
  // The dialog is sized first so that size() below is the content's size; otherwise a default size
  // would be centred.
  dialog->adjustSize();
  // primaryScreen() can be null when no screen is attached; the dialog is then shown wherever the
  // window system puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect placed(QPoint(), dialog->size());
    placed.moveCenter(screen->availableGeometry().center());
    dialog->move(placed.topLeft());
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

}  // namespace tarn::room
