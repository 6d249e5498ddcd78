#pragma once

// The popover's texts, worked out from the engine link's state. Pure: no
// widgets, no clock of their own.

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "model/report.h"
#include "model/storage.h"

namespace tarn::room {

// The hero's number: free space in GB with one decimal, no unit ("42.5").
QString freeNumberText(int64_t free);
// What the number's roll is keyed to: free space in whole tenths of a GB,
// so it rolls only when the shown digits change.
int64_t freeRollKey(int64_t free);

// The line under the number: the room left above the floor, or how far
// below it free space has fallen (then `over`, drawn in coral).
struct FloorLine {
  QString text;
  bool over = false;
};
FloorLine floorLine(int64_t free, int64_t floor);

// How long ago the engine link last measured, in whole minutes, hours or
// days: "Updated 5 min ago"; "Not measured yet" without a time.
QString measuredText(const std::optional<QDateTime>& measuredAt, const QDateTime& now);

// The place rows' value: the size when there is one, else none.
std::optional<QString> placeValue(int64_t bytes);
QString largeFilesHelp(const StorageSummary& storage);
QString systemDataHelp(const StorageSummary& storage);
QString appsHelp(const StorageSummary& storage);
// Which coding agents run now, from the report's agents.
QString agentsHelp(const std::optional<Report>& report);

}  // namespace tarn::room
