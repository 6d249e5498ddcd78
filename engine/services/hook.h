#pragma once

// `tarn hook EVENT`: the answers to Claude Code's hooks. At the start of a
// session it notes how much room is left when space is tight; before a
// subagent starts while the disk is under the floor it asks the user; at the
// start and end of a session it appends to sessions.jsonl, and after a
// session it starts one detached watch round. It reads only what is already
// on disk and never waits for the round; the command (cli/hook_cmd.h)
// always exits with status 0.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/timestamp.h"
#include "runtime/config.h"

namespace tarn {

// The keys of the hook's JSON input that tarn reads; the rest is ignored.
struct hookInput {
  std::string SessionID;
  std::string Cwd;
  std::string HookEventName;
  std::string Source;
  std::string ToolName;
  jsonValue ToolInput;  // the tool's input object; null when absent
};

// Decodes what it can: a value of the wrong type leaves its own field
// empty; text that is not one JSON object leaves every field empty.
hookInput decodeHookInput(std::string_view text);

// One line of sessions.jsonl.
struct sessionRecord {
  std::string Event;  // "start" or "end"
  std::string SessionID;
  std::string Cwd;     // omitted when empty
  std::string Source;  // omitted when empty
  int64_t Free = 0;
  timestamp At;
};
void writeJSON(jsonWriter& w, const sessionRecord& r);

// The advice to free: tarn free when the last report's automatic items come
// to more than 0 bytes, else tarn plan (also for -1, no recent report).
std::string freeAdvice(int64_t autoBytes);

// What to print for the event ("" for nothing): for PreToolUse of a
// subagent under the floor, the JSON that asks the user; for SessionStart
// within 10 GB of the floor, the note on the room left. Its own final
// newline included. `autoBytes` (the last hour's report's automatic bytes,
// -1 without one) is called only when the answer carries the advice.
std::string hookOutput(std::string_view event, const hookInput& in, int64_t free, int64_t floor,
                       const std::function<int64_t()>& autoBytes);

// The automatic bytes of report.json when it is at most an hour old, else
// -1. Reads only the report's time and its plan's amounts: a report of a few
// megabytes is read several times faster than whole.
int64_t recentAutoBytes();

// Starts `tarn watch --once` in a process group of its own, with standard
// input from the null device and both outputs appended to watch.log, and
// no other descriptor of ours; it is never waited for. Failures are ignored.
void spawnWatchOnce();

// The hook's input from `fd` when it is a file or a pipe (never a terminal
// or the null device): at most 4 MiB of it and what arrived within 2
// seconds; "" otherwise.
std::string readHookInput(int fd);

// What the hook answers, and what it acts on once the answer is out.
struct hookAnswer {
  std::string event;  // the first word, else the input's hook_event_name
  hookInput in;
  int64_t free = 0;   // free bytes on the home volume
  std::string reply;  // what to print, as hookOutput gives it
};
hookAnswer answerHook(const configSource& config, const std::vector<std::string>& words, std::string_view input);

// After the answer: with a session id, appends to sessions.jsonl at the
// start and end of a session, and after one starts a watch round.
void afterHook(const hookAnswer& answer);

}  // namespace tarn
