#pragma once

// ledger.jsonl of a fixture home, read back as its lines.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace tarn::testing {

// The raw lines of the ledger, without their line feeds; none when the file
// is missing.
inline std::vector<std::string> ledgerText(const FixtureHome& fx) {
  const std::string path = fx.stateDir() + "/ledger.jsonl";
  if (!pathExists(path)) return {};
  return linesOf(readFile(path));
}

inline std::vector<nlohmann::json> ledgerLines(const FixtureHome& fx) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : ledgerText(fx)) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace tarn::testing
