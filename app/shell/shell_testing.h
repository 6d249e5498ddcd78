#pragma once

// An AppDelegate in a scratch home: a fake `tarn`, the free space and the
// Full Disk Access answer chosen by the test, a clock the test moves, and
// the launch steps recorded. For the shell's tests (on Xvfb: the dashboard
// is a web view).

#include <errno.h>

#include <memory>
#include <vector>

#include <QDialog>
#include <QMainWindow>
#include <QSettings>
#include <QSystemTrayIcon>

#include "kit/motion.h"
#include "shell/app_delegate.h"
#include "shell/popover_window.h"
#include "testing/engine_state.h"
#include "testing/fake_tarn.h"

namespace tarn::room::testing {

inline constexpr int64_t kGB = 1'000'000'000;

class ShellTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    setReduceMotion(true);
  }
  void TearDown() override {
    if (delegate_) delegate_->willTerminate();
    delegate_.reset();
    setReduceMotion(std::nullopt);
    ScratchHome::TearDown();
  }

  ShellOptions options() {
    ShellOptions made;
    made.engine.binary = fake_.binary();
    made.engine.diskSpace = [this] { return space_; };
    made.engine.listFolder = [this](const QString&) { return access_ ? 0 : EACCES; };
    made.engine.now = [this] { return now_; };
    made.now = [this] { return now_; };
    made.popover.cliFolders = QStringList();  // never the machine's bin folders
    made.trayAvailable = true;
    made.dashboardProgram = qEnvironmentVariable("TARN_TEST_DASHBOARD");
    made.trace = [this](const char* step) { steps_ << QString::fromLatin1(step); };
    return made;
  }

  // Launches a delegate (the app's second launch when one ran before: the
  // first is ended as the app would end it).
  AppDelegate& launch(ShellOptions made) {
    if (delegate_) delegate_->willTerminate();
    delegate_ = std::make_unique<AppDelegate>(std::move(made));
    delegate_->launch();
    return *delegate_;
  }
  AppDelegate& launch() { return launch(options()); }

  static bool setting(const char* key) { return QSettings().value(QLatin1String(key), false).toBool(); }
  static void setSetting(const char* key, bool value) { QSettings().setValue(QLatin1String(key), value); }

  // The launch's own scan (no report.json yet) has ended.
  bool launchScanEnded() { return waitFor([this] { return !delegate_->engine().scanning(); }); }

  std::optional<DiskSpace> space_ = DiskSpace{80 * kGB, 500 * kGB};
  bool access_ = true;
  QDateTime now_ = QDateTime::currentDateTimeUtc();
  QStringList steps_;
  std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace tarn::room::testing
