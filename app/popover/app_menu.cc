/*
 * Builds one shared menu bar whose items act on the window holding it, on that window's focus
 * chain, or on the two singletons AppMenuTarget and Updates. The bar, the About box and the
 * regular-app flag live in function-local statics, so each is made on first access. The bar and
 * the boxes are held by QPointer and read as null once Qt deletes them. Until a widget adopts the
 * bar, menuWindow() returns null, and the window and Edit items then do nothing. Note windows come
 * from showNote, which reuses the box in its slot until closing deletes it.
 */
#include "popover/app_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QWidget>

namespace tarn::room {
namespace {

// Held by QPointer, so when the adopting window deletes the bar this reads null and install()
// builds a new one.
QPointer<QMenuBar>& installedBar() {
  static QPointer<QMenuBar> bar;
  return bar;
}

// Starts false; only becomeRegularApp changes it.
bool& regularApp() {
  static bool regular = false;
  return regular;
}

// Cleared by QPointer when the box deletes itself on close, so the next showAbout builds a fresh
// one.
QPointer<QMessageBox>& aboutBox() {
  static QPointer<QMessageBox> box;
  return box;
}

// The window the menu bar is attached to; null while it stands alone.
QWidget* menuWindow() {
  QMenuBar* bar = installedBar();
  // A bar that no widget has adopted has no parent, and bar->window() would then return the bar
  // itself; this check keeps commands from treating the bar as the window.
  if (!bar || !bar->parentWidget()) return nullptr;
  return bar->window();
}

// Runs `slot` (a name such as "copy") on the first widget, from the menu
// window's focus widget up to the window itself, that has a slot or
// invokable method of that name without arguments. True when one did.
bool sendToFirstResponder(const char* slot) {
  QWidget* window = menuWindow();
  if (!window) return false;
  // The lookup needs the full signature, so "copy" becomes "copy()"; only methods without
  // arguments can match.
  const QByteArray signature = QByteArray(slot) + "()";
  // With no focus widget the walk starts at the window, and so also ends there.
  for (QWidget* widget = window->focusWidget() ? window->focusWidget() : window; widget;
       widget = widget->parentWidget()) {
    const int index = widget->metaObject()->indexOfMethod(signature.constData());
    // A method that is found but fails to invoke does not stop the walk; the next ancestor is
    // tried.
    if (index >= 0 && widget->metaObject()->method(index).invoke(widget, Qt::DirectConnection)) return true;
    // Stops at the window rather than climbing into any parent the window itself has.
    if (widget == window) break;
  }
  return false;
}

// Every window command goes through here, so each does nothing while no window holds the bar.
void onWindow(void (*command)(QWidget*)) {
  if (QWidget* window = menuWindow()) command(window);
}

// A small window of text that is not modal (the rest of the app keeps
// working) and is kept in `slot`, so asking twice raises the one window.
void showNote(QPointer<QMessageBox>& slot, const QString& title, const QString& text, const QString& detail) {
  // Only a null slot builds a box; an existing one keeps its first title and text and is just
  // brought forward.
  if (!slot) {
    slot = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    slot->setInformativeText(detail);
    // Deletion on close clears the QPointer slot, so the next call builds again.
    slot->setAttribute(Qt::WA_DeleteOnClose);
    slot->setWindowModality(Qt::NonModal);
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
}

// The default empty key leaves the item with no shortcut. The action is the connection's context,
// so the lambda is disconnected when the action is deleted.
QAction* addItem(QMenu* menu, const QString& title, std::function<void()> action, QKeySequence key = {}) {
  QAction* item = menu->addAction(title);
  item->setShortcut(key);
  QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  return item;
}

QMenu* addMenu(QMenuBar* bar, const QString& title) {
  // The bar parents each menu, so the menus go with it.
  auto* menu = new QMenu(title, bar);
  bar->addMenu(menu);
  return menu;
}

QMenuBar* buildMenuBar() {
  auto* bar = new QMenuBar;
  // Captured by raw pointer in the lambdas below because shared() never deletes it.
  AppMenuTarget* target = &AppMenuTarget::shared();

  // Linux shows no application name of its own over the first menu.
  QMenu* app = addMenu(bar, QStringLiteral("Tarn Room"));
  addItem(app, QStringLiteral("About Tarn Room"), [] { AppMenu::showAbout(); });
  addItem(app, QStringLiteral("Check for Updates\u2026"), [target] { target->checkForUpdates(); });
  app->addSeparator();
  addItem(app, QStringLiteral("Hide Tarn Room"), [] { onWindow([](QWidget* w) { w->hide(); }); },
          QKeySequence(Qt::CTRL | Qt::Key_H));
  app->addSeparator();
  addItem(app, QStringLiteral("Quit Tarn Room"), [] { QCoreApplication::quit(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* file = addMenu(bar, QStringLiteral("File"));
  addItem(file, QStringLiteral("Close Window"), [] { onWindow([](QWidget* w) { w->close(); }); },
          QKeySequence(Qt::CTRL | Qt::Key_W));

  QMenu* edit = addMenu(bar, QStringLiteral("Edit"));
  // Each Edit item only names a slot. Whether anything happens depends on the focus chain, and a
  // false return is ignored.
  addItem(edit, QStringLiteral("Undo"), [] { sendToFirstResponder("undo"); }, QKeySequence(Qt::CTRL | Qt::Key_Z));
  addItem(edit, QStringLiteral("Redo"), [] { sendToFirstResponder("redo"); },
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  edit->addSeparator();
  addItem(edit, QStringLiteral("Cut"), [] { sendToFirstResponder("cut"); }, QKeySequence(Qt::CTRL | Qt::Key_X));
  addItem(edit, QStringLiteral("Copy"), [] { sendToFirstResponder("copy"); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  addItem(edit, QStringLiteral("Paste"), [] { sendToFirstResponder("paste"); }, QKeySequence(Qt::CTRL | Qt::Key_V));
  addItem(edit, QStringLiteral("Select All"), [] { sendToFirstResponder("selectAll"); },
          QKeySequence(Qt::CTRL | Qt::Key_A));

  QMenu* view = addMenu(bar, QStringLiteral("View"));
  addItem(view, QStringLiteral("Rescan"), [target] { target->rescan(); }, QKeySequence(Qt::CTRL | Qt::Key_R));

  QMenu* window = addMenu(bar, QStringLiteral("Window"));
  addItem(window, QStringLiteral("Minimize"), [] { onWindow([](QWidget* w) { w->showMinimized(); }); },
          QKeySequence(Qt::CTRL | Qt::Key_M));
  // Toggles on the current state, so two triggers return the window to its normal size.
  addItem(window, QStringLiteral("Zoom"), [] {
    onWindow([](QWidget* w) { w->isMaximized() ? w->showNormal() : w->showMaximized(); });
  });
  return bar;
}

}  // namespace

// Builds only when the slot is null: on the first call, or after the adopting window deleted the
// bar, in which case a new bar with new menus is made.
QMenuBar* AppMenu::install() {
  QPointer<QMenuBar>& bar = installedBar();
  if (!bar) bar = buildMenuBar();
  return bar;
}

QMenuBar* AppMenu::menuBar() { return installedBar(); }

void AppMenu::becomeRegularApp(bool regular) {
  // Repeating the current value returns at once, so a second true does not raise the window again.
  if (regularApp() == regular) return;
  regularApp() = regular;
  // Turning the flag off only records it.
  if (!regular) return;
  // With no window holding the bar the flag still changes, but nothing is raised.
  if (QWidget* window = menuWindow()) {
    window->raise();
    window->activateWindow();
  }
}

bool AppMenu::isRegularApp() { return regularApp(); }

void AppMenu::showAbout() {
  const QString version = QCoreApplication::applicationVersion();
  // An empty application version leaves the informative text empty rather than showing a bare
  // "Version ".
  showNote(aboutBox(), QStringLiteral("About Tarn Room"), QStringLiteral("Tarn Room"),
           version.isEmpty() ? QString() : QLatin1String("Version ") + version);
}

QMessageBox* AppMenu::aboutWindow() { return aboutBox(); }

AppMenuTarget& AppMenuTarget::shared() {
  // Never deleted: menu items and the shell reach it until the very end.
  static AppMenuTarget* target = new AppMenuTarget;
  return *target;
}

// The menu item reaches Updates only through here.
void AppMenuTarget::checkForUpdates() { Updates::shared().checkNow(); }

void AppMenuTarget::rescan() {
  // An empty function, as after setOnRescan(nullptr), makes Rescan do nothing.
  if (onRescan_) onRescan_();
}

Updates& Updates::shared() {
  // Allocated once and never deleted, like AppMenuTarget.
  static Updates* updates = new Updates;
  return *updates;
}

// Null before the first checkNow and again once the note is closed and deleted.
QMessageBox* Updates::window() const { return window_; }

void Updates::checkNow() {
  // Reuses window_ through showNote, so a second call raises the same box.
  showNote(window_, QStringLiteral("Software Update"), QStringLiteral("Tarn Room is updated with its package."),
           QStringLiteral("New versions of Tarn Room and tarn come through the package manager that installed "
                          "them."));
}

}  // namespace tarn::room
