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

std::string textOf(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A byte count from a JSON number, truncated toward zero; 0 for anything
// else, and the nearest limit for a number no count can hold.
int64_t bytesOf(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
    }
    return it->get<int64_t>();
  }
  if (!it->is_number_float()) return 0;
  const double v = std::trunc(it->get<double>());
  if (!std::isfinite(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

std::string roleNote(std::string_view role) {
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

std::vector<Volume> volumesOfContainer(const json& listing, std::string_view container) {
  std::vector<Volume> out;
  auto containers = listing.find("Containers");
  if (containers == listing.end() || !containers->is_array()) return out;
  for (const json& c : *containers) {
    if (!c.is_object() || textOf(c, "ContainerReference") != container) continue;
    auto volumes = c.find("Volumes");
    if (volumes == c.end() || !volumes->is_array()) continue;
    for (const json& v : *volumes) {
      Volume vol;
      if (v.is_object()) {
        vol.Name = textOf(v, "Name");
        auto roles = v.find("Roles");
        if (roles != v.end() && roles->is_array() && !roles->empty() && roles->front().is_string()) {
          vol.Role = roles->front().get<std::string>();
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
  if (platform::mountPointOf(path, &mountPoint) != 0) return {};
  errorOr<json> info = plistJSON(kInfoTimeout, "diskutil", {"info", "-plist", mountPoint});
  if (!info.ok()) return {};
  const std::string container = textOf(*info, "APFSContainerReference");
  errorOr<json> listing = plistJSON(kListTimeout, "diskutil", {"apfs", "list", "-plist"});
  if (!listing.ok() || container.empty()) return {};
  std::vector<Volume> out = volumesOfContainer(*listing, container);
  std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.Bytes > b.Bytes; });
  return out;
}

}  // namespace tarn
