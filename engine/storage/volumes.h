#pragma once

// The APFS volumes of the container that holds the home folder's volume,
// as diskutil lists them.

#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "storage/records.h"

namespace tarn {

// The sentence shown for a volume role ("System", "Data", "VM", "Preboot",
// "Recovery", "Update"); empty for any other role.
std::string roleNote(std::string_view role);

// The volumes of the container holding `path`, largest first: diskutil's
// volume information for the path's mount point (10 seconds) names the
// container, and its APFS listing (15 seconds) holds the volumes, each
// converted by plutil. Empty when any of it fails or the volume belongs to
// no APFS container. Any thread.
std::vector<Volume> apfsVolumes(const std::string& path);

// The volumes of every container in the listing whose reference is
// `container`, in listing order. Values of an unexpected type read as empty.
std::vector<Volume> volumesOfContainer(const jsonValue& listing, std::string_view container);

}  // namespace tarn
