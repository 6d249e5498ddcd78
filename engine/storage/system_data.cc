#include "storage/storage_scan.h"

namespace tarn {

// The System Data phase: temporary and cache folders, system folders outside
// the home folder, APFS volumes and local snapshots. Not measured yet: an
// empty breakdown and no category credits.
systemPhase storageScan::systemParts() { return {}; }

// The System Data parts found by the home walk in the user's Library, and
// the purgeable space. Not measured yet: the breakdown is left as it is.
void storageScan::systemItemsFromHome(SystemData& data, int64_t purgeable) {
  (void)data;
  (void)purgeable;
}

}  // namespace tarn
