#pragma once

// Size texts for people, in decimal units (1 GB = 1e9 bytes). Every size the
// app shows goes through these. They always write "." as the decimal point
// and no thousands separators, whatever the locale.

#include <cstdint>

#include <QString>

namespace tarn::room {

// "123.5 GB", "250 MB", "<1 MB", or "0 GB" for zero and negative counts.
QString fmtGB(int64_t bytes);
// GB without a decimal when the count is a whole number of GB ("60 GB"),
// else with one ("60.5 GB"); for floors.
QString fmtWholeGB(int64_t bytes);

}  // namespace tarn::room
