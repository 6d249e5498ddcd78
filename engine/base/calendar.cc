#include "base/calendar.h"

#include <time.h>

namespace tarn {

timestamp calendarDaysBefore(const timestamp& t, int days) {
  const time_t secs = static_cast<time_t>(t.unixSeconds());
  struct tm fields;
  if (::localtime_r(&secs, &fields) == nullptr) return t;
  fields.tm_mday -= days;
  fields.tm_isdst = -1;  // let the date decide whether summer time applies
  const time_t moved = ::mktime(&fields);
  if (moved == static_cast<time_t>(-1)) return t;
  return timestamp::fromUnix(moved, t.nanos());
}

}  // namespace tarn
