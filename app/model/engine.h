#pragma once

// Tarn Room's one link to the `tarn` engine. The app never links the
// engine's code: Engine runs the `tarn` program that ships beside the app
// with fixed argument lists, reads what it prints, and reads report.json,
// storage.json and config.json itself. From these it keeps the state every
// view of the app draws from, and announces each assignment with changed().
//
// It runs three commands:
//   status --json --progress  the reclaim scan: on start when the cached
//                             report is missing or stale, every 30 minutes,
//                             and on request; progress and report come from
//                             its output lines;
//   disk --json               the storage scan, in the background after a
//                             reclaim scan once storage.json is 12 hours
//                             old; storage.json is reread when it ends;
//   watch                     the background watcher, kept running while
//                             keepFloor is on, output appended to watch.log.
//
// Threads: an Engine lives on the main thread, and every call, signal and
// callback is made there. Child processes are read through the event loop;
// nothing blocks on them. A running `status` or `disk` outlives the Engine
// (and the app); a running watcher is asked to stop when the Engine goes,
// and gets SIGTERM from the kernel when the app's process dies.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "model/full_disk_access.h"
#include "model/report.h"
#include "model/storage.h"

class QProcess;

namespace tarn::room {

struct DiskSpace {
  int64_t free = 0;      // bytes available to the user
  int64_t capacity = 0;  // bytes of the whole volume
};
// statvfs of the volume holding `folder`; none when it cannot be examined.
std::optional<DiskSpace> diskSpaceOf(const QString& folder);

// What an Engine takes from its surroundings; tests replace any of it. An
// empty function or path means the real one.
struct EngineOptions {
  // The `tarn` program; default: "tarn" in the folder of the app's own
  // executable (standing in for the app bundle's helpers folder). It is
  // never looked up on PATH.
  QString binary;
  std::function<QDateTime()> now;                       // default: the system clock
  std::function<std::optional<DiskSpace>()> diskSpace;  // default: diskSpaceOf(home)
  FolderLister listFolder;                              // the Full Disk Access probe
  std::chrono::milliseconds refreshFreeEvery{std::chrono::seconds(20)};
  std::chrono::milliseconds scanEvery{std::chrono::minutes(30)};
  std::chrono::milliseconds watchRestartDelay{std::chrono::seconds(30)};
  // start() scans when the cached report is older than this.
  std::chrono::milliseconds reportStaleAfter{std::chrono::minutes(10)};
  // The end of a scan starts `disk` when storage.json is older than this.
  std::chrono::milliseconds storageStaleAfter{std::chrono::hours(12)};
};

// The tank's levels as fractions of its height.
struct TankLevels {
  double water = 0;
  double floor = 0;
};

class Engine : public QObject {
  Q_OBJECT

 public:
  explicit Engine(EngineOptions options = {}, QObject* parent = nullptr);
  ~Engine() override;

  // The engine's state folder: $XDG_STATE_HOME/tarn, else
  // $HOME/.local/state/tarn. Read from the environment on every call.
  static QString stateDir();
  // $XDG_CONFIG_HOME/tarn/config.json, else $HOME/.config/tarn/config.json.
  static QString configFile();

  // The published state. Each assignment emits changed(), also when the
  // value is the same; groups of assignments (a progress line, the end of a
  // scan) emit after the whole group, so no handler sees half of one.
  const std::optional<Report>& report() const { return report_; }
  // report.json's mtime when read from the file; the end of the scan when
  // this Engine ran it.
  const std::optional<QDateTime>& measuredAt() const { return measuredAt_; }
  bool scanning() const { return scanning_; }  // a scan started here runs
  int64_t progressDone() const { return progressDone_; }
  int64_t progressTotal() const { return progressTotal_; }
  const QString& progressStep() const { return progressStep_; }
  int64_t free() const { return free_; }          // of the home volume
  int64_t capacity() const { return capacity_; }  // of the home volume
  int64_t floor() const { return floor_; }        // bytes; 60 GB until read
  const std::optional<StorageSummary>& storage() const { return storage_; }
  bool fullDiskAccess() const { return fullDiskAccess_; }
  // The keep-the-floor switch, kept in QSettings under "keepFloor". Setting
  // it (to any value) stores it, then starts or stops the watcher.
  bool keepFloor() const { return keepFloor_; }
  void setKeepFloor(bool on);

  const QString& binary() const { return options_.binary; }

  // Sum of the report's agents' bytes (saturating); 0 without a report.
  int64_t agentsTotal() const;
  // The tank's levels: it shows the top max(3 × floor, 30 GB) of the volume,
  // water at the used bytes (0.04 to 0.98), the floor line where the used
  // bytes would leave exactly `floor` free (0 to 1). (0.5, 0.65) while no
  // capacity is known.
  TankLevels slice() const;

  // Called after every free-space refresh and when a scan starts; the shell
  // redraws its tray icon from it.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // The launch sequence, once: read floor, free space, cached report and
  // storage; check Full Disk Access; scan when the report is missing or
  // stale; start the watcher when keepFloor is on; then refresh free space
  // every 20 s and scan every 30 minutes.
  void start();
  // floor from config.json's "floor_gb" when that is a number above 0.
  void readFloor();
  // free and capacity of the home volume (unchanged when unknown), then
  // onChange.
  void refreshFree();
  // report and measuredAt from report.json; unchanged when it is missing or
  // does not decode.
  void loadCached();
  // storage from storage.json; none when it is missing or does not decode.
  void loadStorage();
  // fullDiskAccess, assigned only when the answer differs.
  void checkFullDiskAccess();
  // Starts `status --json --progress` unless a scan runs (the call is
  // dropped, not queued). Returns at once; the end of the scan publishes the
  // report (when one came), resets progress, refreshes free space and calls
  // refreshStorageIfStale().
  void scan();
  // Starts `disk --json` when storage.json is known, is older than 12 hours
  // and no `disk` started here runs; storage is reread when it ends.
  void refreshStorageIfStale();
  // Starts `watch` unless one is held. When it exits by itself it is
  // started again 30 s later if keepFloor is still on.
  void startWatch();
  // Sends the held watcher SIGTERM, with no restart, and forgets it.
  void stopWatch();

 signals:
  void changed();

 private:
  // Views' tests set the published state directly (testing/engine_state.h).
  friend class EngineStateForTesting;

  template <class T, class V>
  void assign(T& field, V&& value) {
    field = std::forward<V>(value);
    emit changed();
  }
  void announce(int assignments);
  void notifyOnChange();
  bool olderThan(const std::optional<QDateTime>& when, std::chrono::milliseconds age) const;

  QProcess* newProcess(const QStringList& arguments);
  void readScanOutput(QProcess* process);
  void handleScanLine(const char* line, qsizetype length);
  void finishScan(QProcess* process);
  void restartWatch(uint64_t generation);

  const EngineOptions options_;  // every default filled in

  std::optional<Report> report_;
  std::optional<QDateTime> measuredAt_;
  bool scanning_ = false;
  int64_t progressDone_ = 0;
  int64_t progressTotal_ = 0;
  QString progressStep_;
  int64_t free_ = 0;
  int64_t capacity_ = 0;
  int64_t floor_ = 60'000'000'000;
  std::optional<StorageSummary> storage_;
  bool fullDiskAccess_ = true;
  bool keepFloor_ = false;

  // The running scan's unread output (no line feed in it) and the last
  // report line it printed.
  QByteArray scanBuffer_;
  std::optional<Report> scanReport_;
  bool measuringMac_ = false;  // a `disk` started here runs
  QProcess* watch_ = nullptr;  // the held watcher
  // Bumped whenever the held watcher changes, so that the delayed restart
  // of a watcher that exited never replaces a newer one.
  uint64_t watchGeneration_ = 0;
  std::function<void()> onChange_;
};

}  // namespace tarn::room
