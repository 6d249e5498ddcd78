#include "storage/storage_scan.h"

namespace tarn {

// What deleted apps left in the Library, after setting each app's support
// bytes. Not measured yet: nothing is found and every app keeps Support 0.
std::vector<AppLeftover> storageScan::findLeftovers(std::vector<App>& apps) {
  (void)apps;
  return {};
}

}  // namespace tarn
