/*
 * Stores, reads and sums the reservation notes kept in reservations.json. Readers go through
 * loadReservations, which takes a cached decode of the file and keeps only the live entries. The
 * writers reserve and release take the reservations lock first and read with loadForChange, so an
 * unreadable file stops them; they then change the live list and write it back whole, which drops
 * expired entries on every write. reserveAnswer and its helpers build the agent's sentence from
 * bytes, free space, floor and others' reservations.
 */
#include "services/reservations.h"

#include <algorithm>
#include <optional>

#include "base/json_fields.h"
#include "base/utf8.h"
#include "base/term.h"
#include "runtime/config.h"
#include "runtime/size.h"
#include "core/report_file.h"
#include "runtime/state.h"
#include "storage/records.h"

namespace tarn {

// One field list serves both writeJSON and readValue, so the written and read names cannot drift
// apart; why is left out of the JSON when empty.
constexpr auto reservationFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("bytes", r.Bytes);
  field("why", r.Why, omitEmpty);
  field("at", r.At);
  field("expires", r.Expires);
};
void writeJSON(jsonWriter& w, const reservation& r) { writeFields(w, r, reservationFields); }
bool readValue(const jsonValue& v, reservation& out) { return readFields(v, out, reservationFields); }

bool isLive(const reservation& r, const timestamp& now) { return now < r.Expires; }

namespace {

// Keeps file order, and asks timestamp::now() afresh for each entry.
std::vector<reservation> liveOf(const std::vector<reservation>& all) {
  std::vector<reservation> live;
  for (const reservation& r : all) {
    if (isLive(r, timestamp::now())) live.push_back(r);
  }
  return live;
}

}  // namespace

std::vector<reservation> loadReservations() {
  // A function-local static, so one cache is shared by every call of loadReservations.
  static fileCache<std::vector<reservation>> kept;
  const std::shared_ptr<const std::vector<reservation>> all = stateReadJSONKept(kReservationsFile, kept);
  if (all == nullptr) return {};
  return liveOf(*all);
}

int64_t reservedBytes(const std::vector<reservation>& list) {
  int64_t sum = 0;
  // addBytes saturates: kMax + kMax + 5 stays kMax instead of wrapping negative.
  for (const auto& r : list) sum = addBytes(sum, r.Bytes);
  return sum;
}

int64_t liveReservedBytes() { return reservedBytes(loadReservations()); }

std::string reservationID(const timestamp& now) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Nanoseconds since the epoch; for example, 0 s and 35 ns gives 35, whose one base-36 digit is
  // 'z', so the id is "r-z".
  const int64_t nanos = now.unixSeconds() * 1000000000 + now.nanos();
  // Counted as unsigned so that even the most negative value has digits.
  uint64_t n = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  std::string digits;
  // do/while so that zero still yields the single digit '0', giving "r-0".
  do {
    digits.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  if (nanos < 0) digits.push_back('-');
  // Digits come out least significant first, so they are reversed; a '-' pushed last ends up in
  // front.
  std::reverse(digits.begin(), digits.end());
  return "r-" + digits;
}

reservation newReservation(double gb, std::string_view why, const timestamp& now) {
  reservation r;
  r.ID = reservationID(now);
  // floorBytes truncates GB times 1e9: 2.0000000019 GB becomes 2000000001 bytes.
  r.Bytes = floorBytes(gb);
  r.Why = std::string(prefixAtRune(why, kMaxWhy));
  r.At = now;
  // Shown in the offset that applies when it expires, as its own time.
  r.Expires = now.add(kReservationTime).local();
  return r;
}

bool fitsBeforeFloor(int64_t bytes, int64_t free, int64_t floor, int64_t others) {
  // Subtracted in two saturating steps so that a huge others cannot wrap into room; free 100,
  // floor 60, others 30 leaves 10, so 10 bytes fit and 11 do not.
  return bytes <= subBytes(subBytes(free, floor), others);
}

std::string reserveAnswer(const reservation& made, int64_t free, int64_t floor, int64_t others,
                          const std::function<int64_t()>& freeable) {
  const std::string head = "Reserved " + fmtGB(made.Bytes) + " for 30 minutes (id " + made.ID + ").";
  const std::string room =
      fmtGB(free) + " free, floor " + fmtGBTrim(floor) + ", " + fmtGB(others) + " already reserved by others.";
  if (fitsBeforeFloor(made.Bytes, free, floor, others)) {
    return head + " It fits: " + room + " Release it when done.";
  }
  // An empty function counts as 0; a positive amount names tarn free with its size, otherwise the
  // general hint is given.
  const int64_t autoBytes = freeable ? freeable() : 0;
  const std::string hint = autoBytes > 0 ? "tarn free could free " + fmtGB(autoBytes) + "; suggest the user run it."
                                         : "The user can run tarn free to make room.";
  return head + " It would go over the floor: " + room + " Nothing is blocked. " + hint;
}

namespace {

// The reservations lock for one read-modify-write, waited for and held
// until the unlock goes. An error when no lock can be had: a change made
// unlocked could write over another's.
errorOr<std::optional<unlockFn>> lockReservations() { return stateLock(kReservationsLock, /*wait=*/true); }

// The live reservations for a change. A file that is there but cannot be
// read is an error: writing over it would drop reservations nobody saw. A
// missing or damaged one holds none.
errorOr<std::vector<reservation>> loadForChange() {
  // A file that is there but cannot be read comes back as an error, so the caller stops before
  // overwriting it; a missing file is an empty optional.
  auto text = stateReadExisting(kReservationsFile);
  if (!text.ok()) return text.err();
  std::vector<reservation> all;
  if (!text->has_value()) return all;
  auto doc = parseJSON(**text);
  // A damaged file gives an empty list rather than an error, so the next write replaces it.
  if (!doc.ok() || !readValue(*doc, all)) return std::vector<reservation>();
  return liveOf(all);
}

// An empty list is written as null.
error writeReservations(const std::vector<reservation>& list) {
  return stateWriteJSON(kReservationsFile, nullWhenEmpty(list));
}

}  // namespace

errorOr<std::string> reserve(const configSource& config, double gb, std::string_view why) {
  // The lock is taken before free space and the file are read and stays in scope until return, so
  // no other writer slips between this read and the write.
  const auto lock = lockReservations();
  if (!lock.ok()) return lock.err();
  const int64_t floor = floorBytes(config.current().FloorGB);
  const int64_t free = diskSpace(config.folders().home).free;
  auto live = loadForChange();
  if (!live.ok()) return live.err();
  // others is summed before the new reservation is appended, so the fit test counts only earlier
  // live reservations.
  const int64_t others = reservedBytes(*live);
  reservation made = newReservation(gb, why, timestamp::now());
  live->push_back(made);
  // On a failed write an error is returned, so no answer says Reserved.
  if (error err = writeReservations(*live)) return err;
  // The lambda reads a report at most 10 minutes old only if reserveAnswer calls it; with no such
  // report it offers 0.
  return reserveAnswer(made, free, floor, others, [] {
    const auto recent = stateRecentReport(std::chrono::minutes(10));
    return recent ? recent->AutoBytes() : 0;
  });
}

errorOr<bool> release(std::string_view id) {
  const auto lock = lockReservations();
  if (!lock.ok()) return lock.err();
  auto live = loadForChange();
  if (!live.ok()) return live.err();
  // remove_if moves every match to the tail; with no match dropped is end() and false is returned
  // before any write, so even expired entries stay in the file.
  const auto dropped = std::remove_if(live->begin(), live->end(), [&](const reservation& r) { return r.ID == id; });
  if (dropped == live->end()) return false;
  live->erase(dropped, live->end());
  if (error err = writeReservations(*live)) return err;
  return true;
}

}  // namespace tarn
