#pragma once

// The app's reading of storage.json (the last whole-disk storage scan) and
// the figures the popover shows from it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QString>

namespace tarn::room {

// The subset of storage.json the summary needs. Absent or null lists read as
// empty; other keys of the file are ignored.
struct StorageScan {
  struct Category {
    QString id;
    QString label;
    int64_t bytes = 0;
    std::optional<QString> tab;
  };
  struct LargeFile {
    int64_t bytes = 0;
    std::optional<QString> modified;  // engine times, see parseEngineDate
    std::optional<QString> lastUsed;
  };
  struct Item {
    QString kind;
    int64_t bytes = 0;
  };
  struct System {
    std::optional<int64_t> total;
    std::vector<Item> items;
  };
  struct App {
    int64_t bytes = 0;
    std::optional<QString> lastUsed;
    std::optional<bool> system;
  };

  std::optional<int64_t> capacity;
  std::optional<int64_t> free;
  std::optional<int64_t> used;
  std::vector<Category> categories;
  std::vector<LargeFile> largeFiles;
  std::optional<System> system;
  std::vector<App> apps;
  std::optional<bool> fullDiskAccess;
};

// None when the text is not JSON or breaks a rule (a required key absent or
// null, or any read key of the wrong type): a summary is never built from
// part of a file.
std::optional<StorageScan> decodeStorageScan(std::string_view json);

struct StorageSummary {
  struct Segment {
    QString id;
    QString label;
    int64_t bytes = 0;
  };

  // Files and apps unused this long count as stale: 182 days, half a year.
  static constexpr int64_t kStaleAfterSeconds = 182 * 86400;

  // Pure: `now` is read once, for the stale cut-off. Sums saturate at the
  // int64 limits.
  StorageSummary(const StorageScan& scan, std::optional<QDateTime> measuredAt,
                 const QDateTime& now = QDateTime::currentDateTimeUtc());

  std::optional<QDateTime> measuredAt;  // the engine link passes storage.json's mtime
  std::vector<Segment> segments;        // categories holding anything, in file order
  int64_t largeTotal = 0;
  int largeCount = 0;
  int64_t largeStale = 0;
  int largeStaleCount = 0;
  int64_t systemTotal = 0;
  int64_t systemActionable = 0;  // System Data items that are not "yours"
  int64_t appsTotal = 0;         // apps that are not system apps
  int unusedApps = 0;
};

}  // namespace tarn::room
