#pragma once

// The engine's time stamps: RFC 3339 ("2024-05-01T12:00:00.123456789+01:00"),
// with 0 to 9 fraction digits and "Z" or a ±hh:mm offset. The engine writes
// its zero time (year 1) for a date it does not know.

#include <optional>

#include <QDateTime>
#include <QString>

namespace tarn::room {

// The moment in UTC, to the millisecond (finer digits are dropped); none for
// no text, a year-1 date, or text not in that form or naming no real time.
std::optional<QDateTime> parseEngineDate(const std::optional<QString>& text);

}  // namespace tarn::room
