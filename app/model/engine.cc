/*
 * Keeps the app's view of the engine. start() reads config.json, free space, report.json and
 * storage.json, then arms the refresh and scan timers. A scan reads `status` output line by line
 * into scanReport_, and finishScan() publishes that report and may start a background `disk` run,
 * after which storage.json is reread. The watcher is restarted after a delay when it exits, and a
 * generation counter drops restarts that a newer start or stop has made obsolete. State changes go
 * through assign() or announce(), so each assigned field emits changed() once.
 */
#include "model/engine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include "model/child_process.h"
#include "model/json_fields.h"
#include "model/saturating.h"

namespace tarn::room {

namespace {

constexpr char kKeepFloorKey[] = "keepFloor";
// "Background" work of the engine runs this much nicer than the app.
constexpr int kBackgroundNice = 10;

// statvfs counts are unsigned; a count above the int64 maximum becomes that maximum rather than
// wrapping to a negative number.
int64_t clampToInt64(unsigned long long value) {
  return value > static_cast<unsigned long long>(kInt64Max) ? kInt64Max
                                                            : static_cast<int64_t>(value);
}

QString environmentOr(const char* name, const QString& fallback) {
  QString value = qEnvironmentVariable(name);
  return value.isEmpty() ? fallback : value;
}

EngineOptions withDefaults(EngineOptions options) {
  if (options.binary.isEmpty()) {
    options.binary = QCoreApplication::applicationDirPath() + QLatin1String("/tarn");
  }
  // A bare name would make QProcess search PATH; the program is always the
  // one at this path.
  options.binary = QFileInfo(options.binary).absoluteFilePath();
  if (!options.now) options.now = [] { return QDateTime::currentDateTimeUtc(); };
  if (!options.diskSpace) options.diskSpace = [] { return diskSpaceOf(QDir::homePath()); };
  if (!options.listFolder) options.listFolder = listFolder;
  return options;
}

std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

std::optional<QDateTime> modificationTime(const QString& path) {
  QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  // UTC, to match options_.now() when ages are compared.
  return info.lastModified().toUTC();
}

std::string_view view(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// mkdir -p with every folder it makes 0700, then 0700 on the last one
// (also when it was there). Failures are left to the open that follows.
void makePrivateFolder(const QString& path) {
  QByteArray native = QFile::encodeName(path);
  // The search starts at index 1, so a leading slash never yields mkdir(""). For example, "/a/b/c"
  // makes "/a" and then "/a/b" here, and "/a/b/c" below; folders that already exist simply fail to
  // be made.
  for (qsizetype slash = native.indexOf('/', 1); slash != -1;
       slash = native.indexOf('/', slash + 1)) {
    ::mkdir(native.left(slash).constData(), 0700);
  }
  ::mkdir(native.constData(), 0700);
  ::chmod(native.constData(), 0700);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void lowerPriority() {
  // getpriority() may legitimately return -1, so only a cleared errno shows whether it failed. The
  // new value is capped at 19, the highest nice value.
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) ::setpriority(PRIO_PROCESS, 0, std::min(current + kBackgroundNice, 19));
}

// A finished process goes at the next turn of the event loop; a running one
// first has to finish, since deleting a QProcess kills its child.
void deleteWhenFinished(QProcess* process) {
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
  } else {
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  }
}

}  // namespace

std::optional<DiskSpace> diskSpaceOf(const QString& folder) {
  struct statvfs volume;
  if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0) return std::nullopt;
  int64_t blockSize = clampToInt64(volume.f_frsize);
  // Available blocks (those open to non-root users) and total blocks, each multiplied by the
  // fragment size with saturation.
  return DiskSpace{saturatingMul(clampToInt64(volume.f_bavail), blockSize),
                   saturatingMul(clampToInt64(volume.f_blocks), blockSize)};
}

Engine::Engine(EngineOptions options, QObject* parent)
    : QObject(parent),
      options_(withDefaults(std::move(options))),
      keepFloor_(QSettings().value(QLatin1String(kKeepFloorKey), false).toBool()) {}

// Child processes that are still running are disconnected so that no handler reaches this
// destroyed Engine, and unparented so that QObject teardown does not delete, and so kill, them.
// Finished ones are deleted along with the Engine.
Engine::~Engine() {
  stopWatch();
  // The app's end does not stop a scan under way: the engine still writes
  // its report.json and storage.json, for the next launch to read.
  for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    if (process->state() == QProcess::NotRunning) continue;
    process->disconnect(this);
    process->setParent(nullptr);
    deleteWhenFinished(process);
  }
}

QString Engine::stateDir() {
  return environmentOr("XDG_STATE_HOME", QDir::homePath() + QLatin1String("/.local/state")) +
         QLatin1String("/tarn");
}

QString Engine::configFile() {
  return environmentOr("XDG_CONFIG_HOME", QDir::homePath() + QLatin1String("/.config")) +
         QLatin1String("/tarn/config.json");
}

// For fields set directly rather than through assign(): emits one changed() per field, after the
// whole group has been written.
void Engine::announce(int assignments) {
  for (int i = 0; i < assignments; ++i) emit changed();
}

void Engine::notifyOnChange() {
  if (onChange_) onChange_();
}

// A missing time never counts as old. For example, an age of exactly 10 minutes is not older than
// 10 minutes.
bool Engine::olderThan(const std::optional<QDateTime>& when, std::chrono::milliseconds age) const {
  return when && when->msecsTo(options_.now()) > age.count();
}

void Engine::setKeepFloor(bool on) {
  assign(keepFloor_, on);
  // The setting is stored even when the value is unchanged, and assign() emits in either case.
  QSettings().setValue(QLatin1String(kKeepFloorKey), on);
  if (on) {
    startWatch();
  } else {
    stopWatch();
  }
}

int64_t Engine::agentsTotal() const {
  int64_t sum = 0;
  if (report_) {
    for (const Report::Agent& agent : report_->agents) sum = saturatingAdd(sum, agent.bytes);
  }
  return sum;
}

TankLevels Engine::slice() const {
  // Slice example: with capacity 500 GB and floor 60 GB, span = 180 GB and base = 320 GB. With 100
  // GB free the water is at (400 − 320) / 180 ≈ 0.44, and the floor line is at (440 − 320) / 180 ≈
  // 0.67.
  if (capacity_ < 1) return {0.5, 0.65};
  const int64_t span = std::max(saturatingMul(3, floor_), int64_t{30'000'000'000});
  const double base = static_cast<double>(capacity_) - static_cast<double>(span);
  auto level = [&](int64_t left) {
    return (static_cast<double>(saturatingSub(capacity_, left)) - base) / static_cast<double>(span);
  };
  return {std::clamp(level(free_), 0.04, 0.98), std::clamp(level(floor_), 0.0, 1.0)};
}

void Engine::start() {
  readFloor();
  refreshFree();
  loadCached();
  loadStorage();
  checkFullDiskAccess();
  // loadCached() must run first, since it sets measuredAt_; a missing report has no time and
  // always triggers a scan.
  if (!measuredAt_ || olderThan(measuredAt_, options_.reportStaleAfter)) scan();
  if (keepFloor_) startWatch();

  // The timers are children of this Engine and stop with it. A second call to start() would add a
  // second pair of timers.
  auto* refreshTimer = new QTimer(this);
  connect(refreshTimer, &QTimer::timeout, this, &Engine::refreshFree);
  refreshTimer->start(options_.refreshFreeEvery);
  auto* scanTimer = new QTimer(this);
  connect(scanTimer, &QTimer::timeout, this, &Engine::scan);
  scanTimer->start(options_.scanEvery);
}

void Engine::readFloor() {
  std::optional<QByteArray> text = readWholeFile(configFile());
  if (!text) return;
  std::optional<nlohmann::json> config = parseJson(view(*text));
  if (!config || !config->is_object()) return;
  auto gb = config->find("floor_gb");
  if (gb == config->end() || !gb->is_number()) return;
  double value = gb->get<double>();
  // Rejects zero and negative values, and NaN as well, since every comparison with NaN is false.
  // For example, 45.5 becomes 45,500,000,000 bytes.
  if (!(value > 0)) return;
  assign(floor_, saturatingFromDouble(value * 1e9));
}

void Engine::refreshFree() {
  if (std::optional<DiskSpace> space = options_.diskSpace()) {
    assign(free_, space->free);
    assign(capacity_, space->capacity);
  }
  // onChange runs even when the space is unknown and the values stay as they were.
  notifyOnChange();
}

void Engine::loadCached() {
  const QString path = stateDir() + QLatin1String("/report.json");
  std::optional<QByteArray> text = readWholeFile(path);
  if (!text) return;
  std::optional<Report> decoded = decodeReport(view(*text));
  if (!decoded) return;
  assign(report_, std::move(decoded));
  assign(measuredAt_, modificationTime(path));
}

void Engine::loadStorage() {
  const QString path = stateDir() + QLatin1String("/storage.json");
  std::optional<QByteArray> text = readWholeFile(path);
  // A missing file and an undecodable one both clear storage.
  std::optional<StorageScan> scan = text ? decodeStorageScan(view(*text)) : std::nullopt;
  if (!scan) {
    assign(storage_, std::nullopt);
    return;
  }
  assign(storage_, StorageSummary(*scan, modificationTime(path), options_.now()));
}

void Engine::checkFullDiskAccess() {
  bool access = hasFullDiskAccess(QDir::homePath(), options_.listFolder);
  // Avoids emitting changed() when the answer is unchanged.
  if (access != fullDiskAccess_) assign(fullDiskAccess_, access);
}

QProcess* Engine::newProcess(const QStringList& arguments) {
  // Parented to this Engine, so the destructor finds it among its direct children.
  auto* process = new QProcess(this);
  process->setProgram(options_.binary);
  process->setArguments(arguments);
  // The engine reads nothing from standard input; it gets the app's own.
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  return process;
}

void Engine::scan() {
  // A scan that is already running keeps going; this call does nothing.
  if (scanning_) return;
  assign(scanning_, true);
  notifyOnChange();

  // Clears leftovers from the previous run, so its partial line or report cannot leak into this
  // one.
  scanBuffer_.clear();
  scanReport_.reset();
  QProcess* process = newProcess(
      {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--progress")});
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, process] { readScanOutput(process); });
  connect(process, &QProcess::finished, this, [this, process] {
    readScanOutput(process);
    finishScan(process);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // Other errors, such as a crash, are still followed by finished, whose handler ends the scan.
    // FailedToStart is not followed by finished, so the scan ends here.
    if (error == QProcess::FailedToStart) finishScan(process);
  });
  process->start();
}

void Engine::readScanOutput(QProcess* process) {
  // Only the new bytes can hold a line feed: the rest was searched before.
  qsizetype searchFrom = scanBuffer_.size();
  scanBuffer_ += process->readAllStandardOutput();
  qsizetype lineStart = 0;
  for (qsizetype end = scanBuffer_.indexOf('\n', searchFrom); end != -1;
       end = scanBuffer_.indexOf('\n', end + 1)) {
    // Example: with "ab" already buffered, reading "c\nd" gives "abc\nd". The search starts at 2
    // and finds the line feed at 3, "abc" is handled, and only "d" is kept.
    handleScanLine(scanBuffer_.constData() + lineStart, end - lineStart);
    lineStart = end + 1;
  }
  scanBuffer_.remove(0, lineStart);
}

void Engine::handleScanLine(const char* line, qsizetype length) {
  std::optional<ScanEvent> event =
      decodeScanEvent(std::string_view(line, static_cast<size_t>(length)));
  if (!event) return;
  // Of several report lines, the last one wins; it is published only when the scan ends.
  if (event->type == QLatin1String("report")) {
    scanReport_ = std::move(event->report);
    return;
  }
  // A line is progress only when it carries both done and total; otherwise it is ignored.
  if (!event->done || !event->total) return;
  progressDone_ = *event->done;
  progressTotal_ = *event->total;
  progressStep_ = event->step.value_or(QString());
  announce(3);
}

void Engine::finishScan(QProcess* process) {
  // Disconnecting first ensures that no later signal from this process runs the end of the scan a
  // second time.
  process->disconnect(this);
  process->deleteLater();
  // Bytes after the last line feed are an unfinished line: dropped.
  scanBuffer_.clear();
  if (scanReport_) {
    floor_ = scanReport_->floor;
    report_ = std::move(scanReport_);
    measuredAt_ = options_.now();
    // One changed() for each of floor, report and measuredAt; the four below cover scanning and
    // the three progress fields.
    announce(3);
  }
  scanReport_.reset();
  scanning_ = false;
  progressDone_ = 0;
  progressTotal_ = 0;
  progressStep_.clear();
  announce(4);
  refreshFree();
  refreshStorageIfStale();
}

void Engine::refreshStorageIfStale() {
  // Never starts `disk` while storage.json is unknown, so the first storage scan has to come from
  // elsewhere.
  if (measuringMac_ || !storage_ || !olderThan(storage_->measuredAt, options_.storageStaleAfter)) {
    return;
  }
  measuringMac_ = true;
  QProcess* process = newProcess({QStringLiteral("disk"), QStringLiteral("--json")});
  // The engine writes storage.json itself; its output is not needed.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setChildProcessModifier(lowerPriority);
  connect(process, &QProcess::finished, this, [this, process] {
    process->disconnect(this);
    process->deleteLater();
    measuringMac_ = false;
    loadStorage();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // Here storage is not reread; the next scan's end tries again.
    if (error != QProcess::FailedToStart) return;
    process->disconnect(this);
    process->deleteLater();
    measuringMac_ = false;
  });
  process->start();
}

void Engine::startWatch() {
  if (watch_) return;
  const QString folder = stateDir();
  makePrivateFolder(folder);
  // Opened without following a link, so no link planted as watch.log can
  // send the watcher's output (or the mode change) elsewhere.
  const QByteArray logPath = QFile::encodeName(folder + QLatin1String("/watch.log"));
  const int log =
      ::open(logPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log >= 0) ::fchmod(log, 0600);

  QProcess* process = newProcess({QStringLiteral("watch")});
  // Without the log, the watcher writes where the app does.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // Taken in the app, because getpid() inside the modifier would give the child's own id.
  const pid_t app = ::getpid();
  process->setChildProcessModifier([log, app] {
    endWithParentInChild(app);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    lowerPriority();
  });
  // The restart is queued only if the generation still matches when it fires; startWatch() and
  // stopWatch() each bump the counter.
  const uint64_t generation = ++watchGeneration_;
  connect(process, &QProcess::finished, this, [this, generation] {
    QTimer::singleShot(options_.watchRestartDelay, this,
                       [this, generation] { restartWatch(generation); });
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // Ignores failures of a watcher this Engine no longer holds.
    if (error != QProcess::FailedToStart || watch_ != process) return;
    // Not retried until startWatch() is called again.
    watch_ = nullptr;
    process->disconnect(this);
    process->deleteLater();
  });
  watch_ = process;
  process->start();
  // The child holds its own copies on stdout and stderr, so the app closes its copy.
  if (log >= 0) ::close(log);
}

void Engine::restartWatch(uint64_t generation) {
  // Only the watcher that exited is replaced; one that stopWatch() let go,
  // or a newer one, stays as it is.
  if (generation != watchGeneration_ || !keepFloor_) return;
  watch_->disconnect(this);
  deleteWhenFinished(watch_);
  watch_ = nullptr;
  startWatch();
}

void Engine::stopWatch() {
  // Bumped even when no watcher is held, so any restart already queued finds a stale generation
  // and does nothing.
  ++watchGeneration_;
  if (!watch_) return;
  watch_->disconnect(this);
  // SIGTERM; the QProcess is freed only once the child has exited.
  watch_->terminate();
  deleteWhenFinished(watch_);
  watch_ = nullptr;
}

}  // namespace tarn::room
