#include "storage/storage_scan.h"

namespace tarn {

// The apps phase: bundles in the application folders with their identity,
// size, last use and running state. Not measured yet: no app is listed.
std::vector<App> storageScan::scanApps() { return {}; }

}  // namespace tarn
