/*
 * Tests the menu through one MenuWindow per test that adopts the shared bar, then triggers items
 * by menu and title and checks their effect on widgets, on the shared targets and on the
 * application state. The layout makes the window the bar's parent, so destroying the window at the
 * end of a test deletes the bar, and the next test's install() builds a fresh one. Process-wide
 * state that outlives the bar, such as onRescan and the regular-app flag, is reset by the tests
 * that touch it.
 */
#include "popover/app_menu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "testing/fake_tarn.h"

namespace tarn::room {
namespace {

using testing::waitFor;

// Searches only top-level menus whose text matches. A miss records a non-fatal failure and returns
// a dummy action, so the caller's trigger() still has an object.
QAction* item(QMenuBar* bar, const QString& menu, const QString& title) {
  for (QAction* top : bar->actions()) {
    if (top->text() != menu || !top->menu()) continue;
    for (QAction* entry : top->menu()->actions()) {
      if (entry->text() == title) return entry;
    }
  }
  ADD_FAILURE() << "no item " << title.toStdString() << " in " << menu.toStdString();
  // Triggering this static action does nothing, so the test keeps running past the reported
  // failure.
  static QAction none;
  return &none;
}

// A window that takes the menu bar, as the dashboard window does.
class MenuWindow : public QWidget {
 public:
  MenuWindow() {
    auto* layout = new QVBoxLayout(this);
    // setMenuBar puts the bar above the layout's items and makes this window its parent, which is
    // what menuWindow() looks for.
    layout->setMenuBar(AppMenu::install());
    resize(400, 300);
  }
};

// A widget with an Edit command's slot, as the dashboard's web view has.
class CopyResponder : public QWidget {
  Q_OBJECT
 public:
  int copies = 0;
 public slots:
  // Declared as a slot under Q_OBJECT, so the metaobject lists "copy()" and indexOfMethod finds
  // it; the .moc include at the end supplies that metaobject.
  void copy() { ++copies; }
};

TEST(AppMenuTest, MenusItemsAndShortcuts) {
  MenuWindow window;
  QMenuBar* bar = AppMenu::menuBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(AppMenu::install(), bar) << "built once";

  // Renders each menu as "Title: item Key, …" with a dash for separators, so one comparison checks
  // order, titles, separators and shortcuts.
  QStringList menus;
  for (QAction* top : bar->actions()) {
    QStringList items;
    for (QAction* entry : top->menu()->actions()) {
      // PortableText gives forms such as "Ctrl+Shift+Z" whatever the platform's native text is.
      const QString key = entry->shortcut().toString(QKeySequence::PortableText);
      items << (entry->isSeparator() ? QStringLiteral("—") : key.isEmpty() ? entry->text() : entry->text() + " " + key);
    }
    menus << top->text() + ": " + items.join(", ");
  }
  EXPECT_EQ(menus, QStringList({
                       "Tarn Room: About Tarn Room, Check for Updates\u2026, —, Hide Tarn Room Ctrl+H, —, "
                       "Quit Tarn Room Ctrl+Q",
                       "File: Close Window Ctrl+W",
                       "Edit: Undo Ctrl+Z, Redo Ctrl+Shift+Z, —, Cut Ctrl+X, Copy Ctrl+C, Paste Ctrl+V, "
                       "Select All Ctrl+A",
                       "View: Rescan Ctrl+R",
                       "Window: Minimize Ctrl+M, Zoom",
                   }));
}

TEST(AppMenuTest, RescanRunsOnRescanOnceItIsSet) {
  MenuWindow window;
  // Cleared first so that a function left by earlier code cannot count.
  AppMenuTarget::shared().setOnRescan(nullptr);
  QAction* rescan = item(AppMenu::menuBar(), "View", "Rescan");
  rescan->trigger();  // before the shell set it: nothing

  int rescans = 0;
  AppMenuTarget::shared().setOnRescan([&rescans] { ++rescans; });
  rescan->trigger();
  EXPECT_EQ(rescans, 1);
  // Reset because the lambda captures a local that goes away when the test ends.
  AppMenuTarget::shared().setOnRescan(nullptr);
}

TEST(AppMenuTest, CheckForUpdatesSaysTheAppIsUpdatedWithItsPackage) {
  MenuWindow window;
  EXPECT_FALSE(Updates::shared().canCheck());
  item(AppMenu::menuBar(), "Tarn Room", "Check for Updates\u2026")->trigger();
  QMessageBox* shown = Updates::shared().window();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  EXPECT_EQ(shown->text(), "Tarn Room is updated with its package.");

  // A direct second call must reuse the open box rather than make another.
  Updates::shared().checkNow();
  EXPECT_EQ(Updates::shared().window(), shown) << "one window";
  shown->close();
  // With WA_DeleteOnClose, closing defers the deletion, so the test waits until the QPointer
  // clears.
  ASSERT_TRUE(waitFor([] { return Updates::shared().window() == nullptr; })) << "deleted when closed";
}

TEST(AppMenuTest, AboutShowsTheNameAndVersion) {
  MenuWindow window;
  const QString saved = QCoreApplication::applicationVersion();
  // The version is read when the item runs, so it can be restored right after the trigger while
  // the box keeps the text it was built with.
  QCoreApplication::setApplicationVersion("0.3.3");
  item(AppMenu::menuBar(), "Tarn Room", "About Tarn Room")->trigger();
  QCoreApplication::setApplicationVersion(saved);
  QMessageBox* about = AppMenu::aboutWindow();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->text(), "Tarn Room");
  EXPECT_EQ(about->informativeText(), "Version 0.3.3");
  // Closing lets the box delete itself, so a later About builds a fresh one.
  about->close();
}

TEST(AppMenuTest, EditCommandsGoToTheFirstResponder) {
  MenuWindow window;
  auto* field = new QLineEdit("hello", &window);
  window.layout()->addWidget(field);
  // Shown before focus is set, so the field becomes the window's focus widget, where the walk
  // starts.
  window.show();
  field->setFocus();
  QMenuBar* bar = AppMenu::menuBar();
  auto edit = [bar](const char* title) { item(bar, "Edit", title)->trigger(); };

  edit("Select All");
  EXPECT_EQ(field->selectedText(), "hello");
  edit("Cut");
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");
  edit("Paste");
  // Two pastes after the cut give "hellohello".
  edit("Paste");
  EXPECT_EQ(field->text(), "hellohello");
  // The test expects one undo to remove only the second paste, and redo to put it back.
  edit("Undo");
  EXPECT_EQ(field->text(), "hello");
  edit("Redo");
  EXPECT_EQ(field->text(), "hellohello");
  edit("Select All");
  edit("Copy");
  EXPECT_EQ(QApplication::clipboard()->text(), "hellohello");

  // A focus widget without the command passes it up to an ancestor that
  // has it.
  auto* responder = new CopyResponder;
  // inner has no copy slot, so the walk from it climbs to responder.
  auto* inner = new QWidget(responder);
  // StrongFocus lets a plain QWidget take focus at all.
  inner->setFocusPolicy(Qt::StrongFocus);
  window.layout()->addWidget(responder);
  inner->setFocus();
  ASSERT_EQ(window.focusWidget(), inner);
  edit("Copy");
  EXPECT_EQ(responder->copies, 1);
  // Neither inner, responder nor the window has paste(), so the command is dropped, and the field,
  // which no longer has focus, is unchanged.
  edit("Paste");  // no one takes it: nothing happens
  EXPECT_EQ(field->text(), "hellohello");
}

TEST(AppMenuTest, WindowCommandsActOnTheMenusWindow) {
  MenuWindow window;
  window.show();
  QMenuBar* bar = AppMenu::menuBar();
  // Zoom twice turns maximized on and then off.
  item(bar, "Window", "Zoom")->trigger();
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  item(bar, "Window", "Zoom")->trigger();
  EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
  item(bar, "Window", "Minimize")->trigger();
  EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
  // Restored before Hide, so the next checks start from a normal window.
  window.showNormal();

  item(bar, "Tarn Room", "Hide Tarn Room")->trigger();
  EXPECT_FALSE(window.isVisible());
  window.show();
  // Close on this window only hides it, since it has no WA_DeleteOnClose.
  item(bar, "File", "Close Window")->trigger();
  EXPECT_FALSE(window.isVisible());
}

TEST(AppMenuTest, BecomingARegularAppActivatesTheDashboardOnce) {
  // The flag is a process-wide static that earlier code could have set; without this reset, the
  // true call below could return early.
  AppMenu::becomeRegularApp(false);
  MenuWindow dashboard;
  QWidget other;
  dashboard.show();
  other.show();
  other.activateWindow();
  // Activation goes through the window system, so the test waits for it.
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));

  AppMenu::becomeRegularApp(true);
  EXPECT_TRUE(AppMenu::isRegularApp());
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &dashboard; }));

  // Already regular: no activation.
  other.activateWindow();
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
  // A second true returns before raising, so other stays active.
  AppMenu::becomeRegularApp(true);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &other);

  // Going back to false only records the flag.
  AppMenu::becomeRegularApp(false);
  QApplication::processEvents();
  EXPECT_FALSE(AppMenu::isRegularApp());
  EXPECT_EQ(QApplication::activeWindow(), &other);
}

}  // namespace
}  // namespace tarn::room

#include "app_menu_test.moc"
