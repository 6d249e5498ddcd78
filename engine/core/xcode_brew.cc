#include "core/scanner.h"

namespace tarn {

void scanner::derivedData() {}
void scanner::homebrew() {}

}  // namespace tarn
