/*
 * Writes ledger lines: each variant value goes to the writeJSON for its held type, and the whole
 * entry is appended to ledger.jsonl.
 */
#include "core/ledger.h"

#include "runtime/state.h"

namespace tarn {

void writeJSON(jsonWriter& w, const ledgerValue& v) {
  std::visit([&w](const auto& value) { writeJSON(w, value); }, v);
}

void ledger(const ledgerEntry& entry) { stateAppendJSONL("ledger.jsonl", entry); }

}  // namespace tarn
