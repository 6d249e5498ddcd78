/*
 * Implements the shell around the engine. launch() builds the tray icon when a tray host exists,
 * the popover window with its actions, and the engine's change callback. It then adds the menu and
 * activation hooks and the first-run and Full Disk Access prompts, in a fixed order that step()
 * reports. A tray click reaches toggle(), which refreshes the engine's floor, free space, storage
 * and access before showing the popover. Engine changes come back through updateItem(). The
 * dashboard link is made lazily, and its signals feed back into the engine. Callbacks handed to
 * other objects capture a QPointer to the delegate and check it before use.
 */
#include "shell/app_delegate.h"

#include <cstdio>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include "kit/full_disk_access_view.h"
#include "kit/palette.h"
#include "kit/presented_window.h"
#include "kit/tank_glyph.h"
#include "model/full_disk_access.h"
#include "popover/app_menu.h"
#include "shell/dashboard_link.h"
#include "shell/popover_window.h"
#include "shell/status_item.h"
#include "shell/web_sandbox.h"

namespace tarn::room {

namespace {

// A key that was never written reads as false. setSetting only ever writes true, so these flags
// only turn on.
bool setting(const char* key) { return QSettings().value(QLatin1String(key), false).toBool(); }
void setSetting(const char* key) { QSettings().setValue(QLatin1String(key), true); }

// Qt's X11 tray icon is a window of its own, named after the app. Naming it
// by the tooltip's text puts the free space where window lists and
// accessibility tools read it.
void nameTrayWindow(const QString& name) {
  // Matched by class name, so every tray window found is renamed; when none exists yet, nothing
  // happens.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) widget->setWindowTitle(name);
  }
}

}  // namespace

// engine_ reads options_.engine. This works only because options_ is declared before engine_ and
// so is built first.
AppDelegate::AppDelegate(ShellOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), engine_(std::make_unique<Engine>(options_.engine)) {}

AppDelegate::~AppDelegate() {
  // Both are QPointers, so a window that already closed and deleted itself reads as null here, and
  // deleting null does nothing.
  delete accessSheet_;
  delete notice_;
  delete popover_;  // a top-level window: not our child
}

DashboardLink& AppDelegate::dashboard() {
  // The first call makes the link; later calls return the same one.
  if (dashboard_) return *dashboard_;
  dashboard_ = std::make_unique<DashboardLink>(options_.dashboardProgram, engine_->binary(),
                                               options_.dashboardKeepWarm);
  // welcomePending_ is cleared before the setting is saved, so kWelcomed is written once, and only
  // for the first run's dashboard.
  connect(dashboard_.get(), &DashboardLink::shown, this, [this] {
    if (!welcomePending_) return;
    welcomePending_ = false;
    setSetting(kWelcomed);
  });
  // When the dashboard closes, storage is reloaded and a scan is started.
  connect(dashboard_.get(), &DashboardLink::closed, this, [this] {
    engine_->loadStorage();
    engine_->scan();
  });
  connect(dashboard_.get(), &DashboardLink::rescanRequested, this, [this] {
    engine_->scan();
    dashboard_->reload();
  });
  connect(dashboard_.get(), &DashboardLink::quitRequested, this, [] { QCoreApplication::quit(); });
  // A dashboard that fails gets the same notice as one that is refused.
  connect(dashboard_.get(), &DashboardLink::failed, this, &AppDelegate::showNotice);
  return *dashboard_;
}

void AppDelegate::step(const char* name) const {
  if (options_.trace) options_.trace(name);
}

void AppDelegate::launch() {
  // An option set by a test overrides Qt's own answer.
  const bool tray = options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  // Captured by the callbacks below. After the delegate is gone, they do nothing that needs it.
  QPointer<AppDelegate> self(this);

  step("item");
  if (tray) {
    item_ = new QSystemTrayIcon(this);
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only a plain click toggles; other activation reasons are ignored.
      if (reason == QSystemTrayIcon::Trigger) toggle();
    });
  } else {
    std::fprintf(stderr,
                 "tarn-room: no system tray found; showing Tarn Room in a window instead "
                 "(a tray host such as the desktop's panel or trayer gives it its icon)\n");
  }

  step("popover");
  PopoverActions actions;
  actions.openDashboard = [self](const QString& hash) {
    if (!self) return;
    self->closePopover();
    self->openDashboard(hash);
  };
  actions.grantAccess = [self] {
    if (self) self->closePopover();
    // Opens the settings even when the delegate is already gone.
    openFullDiskAccessSettings();
  };
  actions.quit = [] { QCoreApplication::quit(); };
  // The tray flag decides whether the window acts as a popup; without a tray, isPopup() is false.
  popover_ = new PopoverWindow(new PopoverView(*engine_, std::move(actions), options_.popover), tray);
  // Marks a 500 ms window. A toggle within it belongs to the same click as the press that closed
  // the popup.
  connect(popover_, &PopoverWindow::closedOnIcon, this, [this] { closedOnIcon_ = QDeadlineTimer(500); });
  // Without a tray the window is the only way to the app: closing it quits.
  connect(popover_, &PopoverWindow::closedByUser, this, [] { QCoreApplication::quit(); });

  step("onChange");
  engine_->setOnChange([self] {
    if (self) self->updateItem();
  });
  step("start");
  engine_->start();
  step("updateItem");
  // Drawn before item_->show(), so the icon never appears empty.
  updateItem();
  if (item_) {
    item_->show();
    nameTrayWindow(item_->toolTip());  // its window exists only now
  }

  step("updates");
  Updates::shared();
  step("menu");
  AppMenu::install();
  step("onRescan");
  AppMenuTarget::shared().setOnRescan([self] {
    if (!self) return;
    self->engine_->scan();
    self->dashboard().reload();
  });
  step("becomeActive");
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) didBecomeActive();
  });

  step("firstRun");
  // Welcomed once the dashboard really showed.
  if (!setting(kWelcomed)) welcomePending_ = openDashboard(QStringLiteral("#overview"));
  step("fullDiskAccess");
  if (!engine_->fullDiskAccess() && !setting(kAskedFullDiskAccess)) {
    // Saved before the delay runs, so quitting during the delay still counts as asked.
    setSetting(kAskedFullDiskAccess);
    QTimer::singleShot(options_.accessPromptDelay, this, &AppDelegate::askForFullDiskAccess);
  }

  // Without a tray, the window shows at once, with no icon to sit beside.
  if (!tray) popover_->showBeside(QRect());
}

void AppDelegate::willTerminate() {
  // Only a dashboard already made is stopped; a new one is not created here.
  engine_->stopWatch();
  if (dashboard_) dashboard_->stop();
}

void AppDelegate::closePopover() {
  // A non-popup window, used when there is no tray, is left open.
  if (popover_ && popover_->isPopup()) popover_->close();
}

void AppDelegate::toggle() {
  if (!popover_) return;
  // Read before the reset, so the mark covers one click only.
  const bool pressClosedIt = closedOnIcon_ && !closedOnIcon_->hasExpired();
  closedOnIcon_.reset();
  if (popover_->isVisible()) {
    closePopover();
    return;
  }
  // For example, a press on the icon closes the popup and marks closedOnIcon_. The click's
  // activation arrives within 500 ms and finds the popover hidden. It returns here instead of
  // reopening it.
  if (pressClosedIt) return;  // the press of this click closed it

  engine_->readFloor();
  engine_->refreshFree();
  engine_->loadStorage();
  engine_->checkFullDiskAccess();
  const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
  const std::optional<QDateTime>& measuredAt = engine_->measuredAt();
  // With the default 600 s, the limit is 600000 ms. A measurement 11 minutes old (660000 ms)
  // scans. One exactly 10 minutes old does not, because the test is strict. Nothing measured means
  // no scan.
  if (measuredAt && measuredAt->msecsTo(now) > std::chrono::milliseconds(options_.scanWhenOpenedAfter).count()) {
    engine_->scan();
  }

  popover_->showBeside(item_ ? item_->geometry() : QRect());
}

bool AppDelegate::openDashboard(const QString& hash) {
  // A test may supply the refusal; otherwise this process is asked.
  const std::optional<QString> refusal = options_.webViewRefusal ? options_.webViewRefusal() : webViewRefusal();
  if (!refusal) {
    dashboard().show(hash);
    return true;
  }
  showNotice(*refusal);
  return false;
}

void AppDelegate::showNotice(const QString& why) {
  std::fprintf(stderr, "tarn-room: %s\n", qPrintable(why));
  // One notice is reused. WA_DeleteOnClose deletes it when closed, and notice_ then reads null, so
  // the next call builds a new one.
  if (!notice_) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tarn Room"),
                                QStringLiteral("The dashboard can't open here"), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the notice must not count as closing the app's last window.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_ = box;
  }
  // notice_ only ever holds the QMessageBox made above.
  auto* box = static_cast<QMessageBox*>(notice_.data());
  box->setInformativeText(why);
  box->show();
  box->raise();
  box->activateWindow();
}

void AppDelegate::showPopover() {
  if (!popover_) return;
  closedOnIcon_.reset();
  if (popover_->isVisible()) {
    popover_->raise();
    popover_->activateWindow();
  } else {
    toggle();
  }
}

void AppDelegate::updateItem() {
  const TankLevels levels = engine_->slice();
  title_ = itemTitle(engine_->free());
  const QString toolTip = itemToolTip(engine_->free(), engine_->floor());
  if (item_) {
    // Free space is refreshed every 20 s and mostly unchanged: an icon is
    // drawn (at three sizes) and sent to the tray only when it would look
    // different.
    const QPalette palette = QGuiApplication::palette();
    const ItemLook look{levels.water, levels.floor, isDark(palette)};
    // drawn_ starts empty, so the first call always draws. ItemLook also compares dark, so a theme
    // switch redraws too.
    if (look != drawn_) {
      item_->setIcon(tankTrayIcon(levels.water, levels.floor, palette));
      drawn_ = look;
    }
    if (toolTip != item_->toolTip()) item_->setToolTip(toolTip);
    // Renamed on every update, so the tray window's name follows the tooltip.
    nameTrayWindow(toolTip);
  } else if (popover_) {
    // title_ carries a leading space, such as " 80 GB"; trimmed, it becomes "80 GB free".
    popover_->setWindowTitle(title_.trimmed() + QStringLiteral(" free"));  // Qt adds " — Tarn Room"
  }
}

void AppDelegate::dismissAccessSheet() {
  if (QDialog* sheet = accessSheet_) {
    // Cleared before close(), so accessSheet() reads null at once, even while the window's
    // deletion is still pending.
    accessSheet_.clear();
    sheet->close();  // ends the sheet, or puts the window away; either deletes it
  }
}

void AppDelegate::askForFullDiskAccess() {
  QPointer<AppDelegate> self(this);
  auto later = [self] {
    if (self) self->dismissAccessSheet();
  };
  // Either button puts the prompt away; this one also opens the settings, even after the delegate
  // is gone.
  auto open = [self] {
    openFullDiskAccessSettings();
    if (self) self->dismissAccessSheet();
  };
  accessSheet_ = presentWindow(new FullDiskAccessView(std::move(open), std::move(later)));
  accessSheet_->setWindowTitle(QStringLiteral("Tarn Room"));
}

// Rechecked on each activation, since access can change while the app is in the background.
void AppDelegate::didBecomeActive() { engine_->checkFullDiskAccess(); }

}  // namespace tarn::room
