#pragma once

// The state folder: whole JSON documents replaced atomically, JSON-lines
// logs appended one write per line, and lock files. Safe to call from any
// thread; nothing is shared in memory between calls.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/report.h"

namespace tarn {

std::string statePath(std::string_view name);

// Creates the state folder (mode 0700) and sets its mode again; silent.
void ensureStateDir();

// Opens a state file with `flags` plus create and close-on-exec, mode 0600.
// Returns the descriptor or an error.
errorOr<int> openStateFile(std::string_view name, int flags);

// Releases a state lock; empty when there is nothing to release.
using unlockFn = std::function<void()>;

// An exclusive advisory lock on a lock file in the state folder. nullopt
// when the lock is held elsewhere (not waiting) or cannot be taken. When the
// lock file cannot even be opened, the caller proceeds unlocked: the result
// is a do-nothing unlock.
std::optional<unlockFn> stateLock(std::string_view name, bool wait);

// Replaces the document with the encoded value (indented, final newline).
error stateWriteText(std::string_view name, std::string_view text);
template <class T>
error stateWriteJSON(std::string_view name, const T& value) {
  return stateWriteText(name, encodeIndented(value));
}

// Reads and decodes a whole document; false when it cannot be read or
// decoded (a partly filled value must not be used).
std::optional<json> stateReadDocument(std::string_view name);
template <class T>
bool stateReadJSON(std::string_view name, T& out) {
  auto doc = stateReadDocument(name);
  return doc && readValue(*doc, out);
}

// Appends the value as one compact line in a single write; failures are
// silent (the line is lost, the caller goes on).
void stateAppendLine(std::string_view name, std::string_view line);
template <class T>
void stateAppendJSONL(std::string_view name, const T& value) {
  stateAppendLine(name, encodeLine(value));
}

error stateWriteReport(const Report& r);

// The last report when it is readable, stamped, and at most maxAge old (a
// report from the future counts as fresh). Its items have no actions.
std::optional<Report> stateReadReport(duration maxAge);

}  // namespace tarn
