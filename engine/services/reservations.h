#pragma once

// Room reserved by coding agents: notes in reservations.json (state folder)
// asking that this much room be kept free on top of the floor for the next
// 30 minutes. A reservation blocks nothing and frees nothing; the watcher
// adds the live total to the floor.
//
// Several processes share the notes. Writers (reserve, release) hold the
// state lock reservations.lock (stateLock: the state folder stands in for
// an unusable lock file), waiting for it, from before their read to after
// their write, and replace the file whole; readers
// (loadReservations, liveReservedBytes) take no lock and see the old or the
// new list, never a mixture. Every call may come from any thread; the
// decoded file stays in memory only while a stat shows it unchanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/timestamp.h"
#include "runtime/config.h"

namespace tarn {

struct reservation {
  std::string ID;     // "r-" + the creation time in nanoseconds, base 36
  int64_t Bytes = 0;  // the reserved GB times 1e9, truncated
  std::string Why;    // stored only, at most kMaxWhy bytes; omitted when empty
  timestamp At;       // local time with its offset
  timestamp Expires;  // At + kReservationTime
};

void writeJSON(jsonWriter& w, const reservation& r);
bool readValue(const jsonValue& v, reservation& out);

inline constexpr std::chrono::minutes kReservationTime{30};
// The most of an agent's `why` that is kept, cut at a character boundary:
// it is a note for the user, and the file every reader parses should not
// grow with it.
inline constexpr size_t kMaxWhy = 1024;
inline constexpr std::string_view kReservationsFile = "reservations.json";
inline constexpr std::string_view kReservationsLock = "reservations.lock";

// Live while `now` is strictly before Expires.
bool isLive(const reservation& r, const timestamp& now);

// The live reservations in file order, read without the lock. A missing,
// unreadable or damaged file (even partly decodable) or one holding null
// gives none; nothing is reported.
std::vector<reservation> loadReservations();

// The sum of Bytes over the live reservations, 0 when there are none. Read
// without the lock; meant to be added to the floor once per watcher round.
int64_t liveReservedBytes();

// The sum of Bytes, saturating at the int64 limits instead of wrapping.
int64_t reservedBytes(const std::vector<reservation>& list);

// Records a reservation of `gb` GB for 30 minutes (also when it goes over
// the floor) and returns the answer for the agent: the head sentence with
// its id and whether it fits before the floor. The caller has refused a gb
// that is not above 0 or whose byte count does not fit 64 bits. An error
// when nothing was stored: no lock could be had (neither reservations.lock
// nor the state folder), reservations.json could not be written, or it is
// there but cannot be read (a link, a FIFO, a device), so that rewriting it
// would drop what others reserved.
errorOr<std::string> reserve(const configSource& config, double gb, std::string_view why);

// Drops the live reservation(s) with this id; false when none is live
// (unknown, expired or released). Writes nothing when none matched; writes
// null when the last live one goes. An error, as for reserve, when the file
// could not be read or the change could not be stored.
errorOr<bool> release(std::string_view id);

// The parts of reserve that read nothing of the machine, for tests.
//
// A new reservation made at `now`, its `why` cut to kMaxWhy bytes.
reservation newReservation(double gb, std::string_view why, const timestamp& now);
// "r-" + nanoseconds since the Unix epoch in base 36 (0-9, a-z).
std::string reservationID(const timestamp& now);
// The fit test: bytes fit when they are at most free - floor - others.
bool fitsBeforeFloor(int64_t bytes, int64_t free, int64_t floor, int64_t others);
// reserve's answer for `made`, with `others` bytes already reserved.
// `freeable` (the automatic bytes of a report at most 10 minutes old, 0
// without one) is called only when the reservation goes over the floor.
std::string reserveAnswer(const reservation& made, int64_t free, int64_t floor, int64_t others,
                          const std::function<int64_t()>& freeable);

}  // namespace tarn
