#pragma once

// ledger.jsonl in the state folder: the user's record of what tarn freed.
// Every engine process that frees or trashes something appends to it, each
// line in one write and without a lock, so lines from different processes
// may interleave but a line is never split. Nothing in the engine reads it
// back, truncates or rotates it.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace tarn {

// A value of a ledger line: a text, a whole number or a list of texts.
using ledgerValue = std::variant<std::string, int64_t, std::vector<std::string>>;
// One ledger line; written with its keys sorted.
using ledgerEntry = std::map<std::string, ledgerValue>;

void writeJSON(jsonWriter& w, const ledgerValue& v);

// Appends the entry as one compact JSON line, creating the file (mode 0600)
// and the state folder (mode 0700) when missing. Failures are silent: the
// line is lost and the caller goes on. Any thread may call it.
void ledger(const ledgerEntry& entry);

}  // namespace tarn
