/*
 * Backs fileCache with a stat-based version of a regular file, the clock reading taken before a
 * read, and the one-second rule deciding whether a value read then may be kept.
 */
#include "runtime/file_cache.h"

#include <chrono>

namespace tarn {

std::optional<fileVersion> regularFileVersion(int dirfd, const std::string& name) {
  platform::fileStat st;
  if (platform::statAt(dirfd, name.c_str(), &st) != 0 || st.kind != platform::fileKind::regular) return std::nullopt;
  return fileVersion{st.dev, st.ino, st.size, st.mtime, st.ctime};
}

platform::fileTime fileClockNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto sec = std::chrono::floor<std::chrono::seconds>(since);
  return {sec.count(), static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - sec).count())};
}

bool settledBefore(const fileVersion& v, platform::fileTime readAt) {
  const platform::fileTime latest = v.ctime < v.mtime ? v.mtime : v.ctime;
  // Example: for a read at 1000.500 the cut-off is 999.500, so a file last changed at 999.500 is
  // not settled and one at 999.499 is.
  const platform::fileTime settled{readAt.sec - 1, readAt.nsec};
  return latest < settled;
}

}  // namespace tarn
