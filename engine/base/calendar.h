#pragma once

#include "base/timestamp.h"

namespace tarn {

// `t` moved back `days` days on the local calendar, keeping its clock time
// (so across a daylight-saving change the gap is not a multiple of 24
// hours). `t` itself when the local calendar cannot place it.
timestamp calendarDaysBefore(const timestamp& t, int days);

}  // namespace tarn
