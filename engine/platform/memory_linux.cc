#include "platform/memory.h"

#include <malloc.h>

namespace tarn::platform {

void keepFreedMemory() {
  // glibc trims the heap once 128 KB lie free at its top and serves blocks
  // of 128 KB and more from mappings of their own, unmapped when freed.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace tarn::platform
