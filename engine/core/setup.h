#pragma once

#include <string>
#include <vector>

#include "core/report.h"

namespace tarn {

// The setup switches and tips as every report shows them.
std::vector<SetupItem> setupItems();

// `setup` with its positional words.
void cmdSetup(const std::vector<std::string>& words);

}  // namespace tarn
