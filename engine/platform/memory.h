#pragma once

// How the process's allocator gives memory back to the system.

namespace tarn::platform {

// For a long-lived server that builds large replies again and again: freed
// memory stays with the process for the next reply instead of going back
// to the system at once. Returning it and faulting it in again costs more
// than building the reply (on a virtual machine, a 100 KB report took 2 ms
// instead of 0.15 ms). Call once, before other threads start.
void keepFreedMemory();

}  // namespace tarn::platform
