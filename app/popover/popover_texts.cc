/*
 * Turns the engine's figures into the popover's strings. Each function is a small mapping from a
 * byte count, a report, a storage summary or two times to text.
 */
#include "popover/popover_texts.h"

#include "model/saturating.h"
#include "model/sizes.h"

#include <QStringList>

namespace tarn::room {

// Bytes to decimal GB (1e9, not 2^30): 42,549,000,000 gives "42.5".
QString freeNumberText(int64_t free) {
  // QString::number formats in the C locale and rounds like printf.
  return QString::number(static_cast<double>(free) / 1e9, 'f', 1);
}

// Integer division by 10^8: 42,549,000,000 gives 425.
int64_t freeRollKey(int64_t free) { return free / 100'000'000; }

FloorLine floorLine(int64_t free, int64_t floor) {
  // room is negative when free space is below the floor, and saturatingSub(0, room) turns it
  // positive. For example, free 55 GB with floor 60 GB gives room of -5 GB, reported over the
  // floor.
  const int64_t room = saturatingSub(free, floor);
  if (room >= 0) return {fmtGB(room) + QLatin1String(" of room before your floor"), false};
  return {fmtGB(saturatingSub(0, room)) + QLatin1String(" over your floor"), true};
}

QString measuredText(const std::optional<QDateTime>& measuredAt, const QDateTime& now) {
  if (!measuredAt) return QStringLiteral("Not measured yet");
  // A measurement time later than now gives a count of zero or less, which reads as just now.
  const int64_t minutes = measuredAt->msecsTo(now) / 60'000;  // truncated towards zero
  if (minutes <= 0) return QStringLiteral("Updated just now");
  if (minutes < 60) return QStringLiteral("Updated %1 min ago").arg(minutes);
  // Hours go up to 47, since 2880 minutes is 48 hours; from there it counts days, so 2880 minutes
  // gives 2 days.
  if (minutes < 2880) return QStringLiteral("Updated %1 h ago").arg(minutes / 60);
  return QStringLiteral("Updated %1 days ago").arg(minutes / 1440);
}

std::optional<QString> placeValue(int64_t bytes) {
  // Zero or negative sizes give no value, so the row shows none.
  if (bytes < 1) return std::nullopt;
  return fmtGB(bytes);
}

QString largeFilesHelp(const StorageSummary& storage) {
  if (storage.largeCount == 0) return QStringLiteral("Nothing over 100 MB");
  // When any large file is stale, that count is shown instead of the total.
  if (storage.largeStaleCount >= 1) return QStringLiteral("%1 not opened in 6 months").arg(storage.largeStaleCount);
  if (storage.largeCount == 1) return QStringLiteral("1 file over 100 MB");
  return QStringLiteral("%1 files over 100 MB").arg(storage.largeCount);
}

QString systemDataHelp(const StorageSummary& storage) {
  if (storage.systemActionable < 1) return QStringLiteral("Explained part by part");
  return fmtGB(storage.systemActionable) + QLatin1String(" you can act on");
}

QString appsHelp(const StorageSummary& storage) {
  if (storage.unusedApps != 0) return QStringLiteral("%1 not opened in 6 months").arg(storage.unusedApps);
  return QStringLiteral("All opened recently");
}

QString agentsHelp(const std::optional<Report>& report) {
  QStringList running;
  if (report) {
    for (const Report::Agent& agent : report->agents) {
      if (agent.live) running << agent.name;
    }
  }
  if (running.isEmpty()) return QStringLiteral("Worktrees, caches and history");
  if (running.size() == 1) return running.front() + QLatin1String(" is running");
  // Two or more running agents are counted, not named.
  return QStringLiteral("%1 running now").arg(running.size());
}

}  // namespace tarn::room
