/*
 * Reads APFS volume records from diskutil's property-list output after conversion to JSON.
 * apfsVolumes finds the path's mount point and asks diskutil info for its container reference. It
 * then fetches the full APFS listing and hands it to volumesOfContainer, which turns each volume
 * entry into a Volume with its role note. Malformed pieces read as empty text or zero bytes
 * instead of failing, and the result is sorted largest first, ties kept in listing order.
 */
#include "storage/volumes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/fs.h"
#include "storage/plist.h"

namespace tarn {

namespace {

constexpr duration kInfoTimeout = std::chrono::seconds(10);
constexpr duration kListTimeout = std::chrono::seconds(15);

// Empty when the key is missing or its value is not a string, so a numeric reference never matches
// a container.
std::string textOf(const jsonValue& obj, std::string_view key) {
  const jsonValue* v = obj.find(key);
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

// A byte count from a JSON number, truncated toward zero; 0 for anything
// else, and the nearest limit for a number no count can hold.
int64_t bytesOf(const jsonValue& obj, std::string_view key) {
  const jsonValue* n = obj.find(key);
  if (n == nullptr) return 0;
  if (n->isUnsigned()) return std::numeric_limits<int64_t>::max();  // beyond the signed range
  if (n->isSigned()) return n->asSigned();
  if (!n->isFloat()) return 0;
  // Truncation happens before the range checks: 12345.9 becomes 12345.
  const double v = std::trunc(n->asDouble());
  // NaN and the infinities read as 0 rather than being clamped.
  if (!std::isfinite(v)) return 0;
  // 2^63 itself does not fit in int64, hence >=. −2^63 does fit, so <= merely maps it to exactly
  // the minimum.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

std::string roleNote(std::string_view role) {
  // A linear scan over six fixed pairs with an exact, case-sensitive match; any other role gives
  // an empty note.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNotes = {{
      {"System", "macOS itself, sealed and read-only. Updates replace it as a whole."},
      {"Data", "Your files, apps, caches and settings. The other parts of Tarn Room break it down."},
      {"VM", "Swap and the sleep image. It grows with memory pressure and shrinks after a restart."},
      {"Preboot", "Startup files for macOS and its pending updates."},
      {"Recovery", "macOS Recovery."},
      {"Update", "Software updates waiting to install."},
  }};
  for (const auto& [r, note] : kNotes) {
    if (r == role) return std::string(note);
  }
  return "";
}

std::vector<Volume> volumesOfContainer(const jsonValue& listing, std::string_view container) {
  std::vector<Volume> out;
  const jsonValue* containers = listing.find("Containers");
  if (containers == nullptr || !containers->isArray()) return out;
  for (const jsonValue& c : containers->items()) {
    // Every container with a matching reference contributes, so a repeated reference appends its
    // volumes after the earlier ones.
    if (!c.isObject() || textOf(c, "ContainerReference") != container) continue;
    const jsonValue* volumes = c.find("Volumes");
    if (volumes == nullptr || !volumes->isArray()) continue;
    for (const jsonValue& v : volumes->items()) {
      Volume vol;
      // A non-object entry still yields an empty Volume, so the output keeps one record per listed
      // entry.
      if (v.isObject()) {
        vol.Name = textOf(v, "Name");
        const jsonValue* roles = v.find("Roles");
        // Only the first role counts. An empty roles array or a non-string first role leaves Role
        // empty, and so the note too.
        if (roles != nullptr && roles->isArray() && roles->size() > 0 && roles->items().front().isString()) {
          vol.Role = roles->items().front().asString();
        }
        vol.Bytes = bytesOf(v, "CapacityInUse");
        vol.Note = roleNote(vol.Role);
      }
      out.push_back(std::move(vol));
    }
  }
  return out;
}

std::vector<Volume> apfsVolumes(const std::string& path) {
  std::string mountPoint;
  // A nonzero result means no mount point was found, and then no tool is run.
  if (platform::mountPointOf(path, &mountPoint) != 0) return {};
  errorOr<jsonValue> info = plistJSON(kInfoTimeout, "diskutil", {"info", "-plist", mountPoint});
  if (!info.ok()) return {};
  const std::string container = textOf(*info, "APFSContainerReference");
  // The listing is fetched even when the container text came back empty; only after that is the
  // empty container rejected.
  errorOr<jsonValue> listing = plistJSON(kListTimeout, "diskutil", {"apfs", "list", "-plist"});
  if (!listing.ok() || container.empty()) return {};
  std::vector<Volume> out = volumesOfContainer(*listing, container);
  std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.Bytes > b.Bytes; });
  return out;
}

}  // namespace tarn
