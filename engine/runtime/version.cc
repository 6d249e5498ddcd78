#include "runtime/version.h"

namespace tarn {

const char* const kVersion = "0.3.3";

}  // namespace tarn
