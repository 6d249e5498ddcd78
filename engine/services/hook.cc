/*
 * Answers a Claude Code hook about free disk space. readHookInput takes the event's JSON from a
 * descriptor within a short deadline; answerHook decodes it, measures free space in the home
 * folder against the configured floor and builds the reply, reading state but writing none. For
 * PreToolUse of an agent the reply asks the user to confirm when free space is below the floor;
 * for SessionStart it is a text note while free space is within 10 GB of the floor. afterHook,
 * given the same answer, appends start and end records to sessions.jsonl and, on SessionEnd,
 * starts a detached "watch --once".
 */
#include "services/hook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/term.h"
#include "base/utf8.h"
#include "core/report.h"
#include "runtime/config.h"
#include "runtime/files.h"
#include "runtime/size.h"
#include "runtime/state.h"
#include "runtime/task_group.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/procs.h"
#include "platform/signals.h"
#include "services/self_path.h"
#include "storage/records.h"

// Passed as the spawned watch's environment, so it inherits this process's variables.
extern char** environ;

namespace tarn {

namespace {

// readHookInput stops after 4 MiB; what follows is not read.
constexpr size_t kMaxInput = 4 * 1024 * 1024;
// A SessionStart note appears only while free is below the floor plus this margin: with a 20 GB
// floor, 25 GB free gives a note with 5 GB of room, and 35 GB free gives none.
constexpr int64_t kRoomNoteMargin = 10000000000;  // 10 GB above the floor
// An older report gives no byte count, and the advice falls back to tarn plan.
constexpr auto kReportMaxAge = std::chrono::hours(1);
// Claude Code gives the hook 5 s; a writer that never ends its input must
// leave time for the answer.
constexpr auto kInputTime = std::chrono::seconds(2);

std::string stringField(const jsonValue& doc, std::string_view key) {
  std::string out;
  const jsonValue* v = findMember(doc, key);
  // A missing key and a value that is not a string both give "".
  if (v != nullptr && !readValue(*v, out)) out.clear();
  return out;
}

// Isolation only changes the wording of the question, never whether it is asked.
bool isolatedInWorktree(const hookInput& in) {
  const jsonValue* isolation = in.ToolInput.find("isolation");
  return isolation != nullptr && isolation->isString() && isolation->asString() == "worktree";
}

// The PreToolUse answer that hands the decision to the user with `reason` shown; a single JSON
// line ending in a newline.
std::string askReply(const std::string& reason) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.key("hookSpecificOutput");
  w.beginObject();
  w.field("hookEventName", "PreToolUse");
  w.field("permissionDecision", "ask");
  w.field("permissionDecisionReason", reason);
  w.endObject();
  w.endObject();
  return w.take() + "\n";
}

void record(const char* event, const hookInput& in, int64_t free) {
  stateAppendJSONL("sessions.jsonl", sessionRecord{event, in.SessionID, in.Cwd, in.Source, free, timestamp::now()});
}

}  // namespace

// Input that is not valid JSON or not an object gives a hookInput with every field empty;
// tool_input is kept only when it is an object.
hookInput decodeHookInput(std::string_view text) {
  hookInput in;
  auto doc = parseJSON(text);
  if (!doc.ok() || !doc->isObject()) return in;
  in.SessionID = stringField(*doc, "session_id");
  in.Cwd = stringField(*doc, "cwd");
  in.HookEventName = stringField(*doc, "hook_event_name");
  in.Source = stringField(*doc, "source");
  in.ToolName = stringField(*doc, "tool_name");
  if (const jsonValue* v = findMember(*doc, "tool_input"); v != nullptr && v->isObject()) in.ToolInput = *v;
  return in;
}

void writeJSON(jsonWriter& w, const sessionRecord& r) {
  w.beginObject();
  w.field("event", r.Event);
  w.field("session_id", r.SessionID);
  w.fieldOmitEmpty("cwd", r.Cwd);
  w.fieldOmitEmpty("source", r.Source);
  w.field("free", r.Free);
  w.field("at", r.At);
  w.endObject();
}

// A count of zero or less, including the -1 that recentAutoBytes returns without a fresh report,
// gives the plan advice instead.
std::string freeAdvice(int64_t autoBytes) {
  if (autoBytes > 0) return "Tarn can free " + fmtGB(autoBytes) + " without losing work: run tarn free.";
  return "Run tarn plan to see what Tarn can free.";
}

std::string hookOutput(std::string_view event, const hookInput& in, int64_t free, int64_t floor,
                       const std::function<int64_t()>& autoBytes) {
  if (event == "PreToolUse") {
    // Only Agent and Task, or an input with no tool name, are considered; any other tool gets no
    // output.
    if (!in.ToolName.empty() && in.ToolName != "Agent" && in.ToolName != "Task") return "";
    if (free >= floor) return "";
    const std::string subject = isolatedInWorktree(in) ? "this agent in its own worktree" : "this agent";
    // The shortfall is floor minus free: a 20 GB floor with 15 GB free reads as 5 GB over the
    // floor.
    return askReply("Disk is " + fmtGB(subBytes(floor, free)) + " over your " + fmtGBTrim(floor) + " floor (" +
                    fmtGB(free) + " free). " + freeAdvice(autoBytes()) + " Start " + subject + " anyway?");
  }
  if (event == "SessionStart") {
    if (free >= addBytes(floor, kRoomNoteMargin)) return "";
    const std::string head = "Tarn Room reports " + fmtGB(free) + " free on this Mac, ";
    const std::string tail =
        " New worktrees, dependency installs and builds use more; reusing existing worktrees saves space.";
    // Between the floor and the margin the note has no advice; below the floor it adds the advice.
    if (free >= floor) {
      return head + fmtGB(subBytes(free, floor)) + " of room before the " + fmtGBTrim(floor) +
             " floor the user keeps free." + tail + "\n";
    }
    return head + fmtGB(subBytes(floor, free)) + " over the " + fmtGBTrim(floor) + " floor the user keeps free." +
           tail + " " + freeAdvice(autoBytes()) + "\n";
  }
  // Any other event gets no output.
  return "";
}

int64_t recentAutoBytes() {
  std::optional<std::string> text = stateReadText("report.json");
  if (!text) return -1;
  // Keys match without regard to case, as the full reader matches them.
  const auto keep = [](int depth, std::string_view name) {
    // Depth 1 keeps only at and plan; depth 3, the fields of a plan item, keeps only auto, skip
    // and bytes; other depths are kept whole.
    if (depth != 1 && depth != 3) return true;
    const std::string key = lowerASCII(name);
    if (depth == 1) return key == "at" || key == "plan";
    return key == "auto" || key == "skip" || key == "bytes";  // of a plan item
  };
  Report r;
  const errorOr<jsonValue> doc = parseJSON(*text, keep);
  if (!doc.ok() || !readValue(*doc, r)) return -1;
  // A report without a time, or older than kReportMaxAge, gives -1.
  if (r.At.isZero() || timestamp::now().since(r.At) > kReportMaxAge) return -1;
  return r.AutoBytes();
}

void spawnWatchOnce() {
  const std::string exe = selfPath();
  auto log = openStateFile("watch.log", platform::openAccess::append);
  // When the log or the null device cannot be opened, no watch is started.
  if (!log.ok()) return;
  const platform::uniqueFd logFd = std::move(*log);
  platform::uniqueFd devNull;
  if (platform::openNullDevice(platform::openAccess::read, &devNull) != 0) return;
  // The strings live in `args` so the char pointers in argv stay valid until the spawn.
  std::string args[] = {exe, "watch", "--once"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  platform::spawnSpec spec;
  spec.path = exe.c_str();
  spec.argv = argv;
  spec.envp = environ;
  spec.stdinFd = devNull.get();
  spec.stdoutFd = logFd.get();
  spec.stderrFd = logFd.get();
  pid_t pid;
  (void)platform::spawnProcess(spec, &pid);
}

std::string readHookInput(int fd) {
  // Input from a terminal is not read, so a hook run by hand does not wait up to kInputTime.
  if (platform::isCharDevice(fd)) return "";
  std::string text;
  // A read that fails or runs out of time part way keeps what came before.
  (void)platform::readUpToBefore(fd, kMaxInput, std::chrono::steady_clock::now() + kInputTime, &text);
  return text;
}

hookAnswer answerHook(const configSource& config, const std::vector<std::string>& words, std::string_view input) {
  hookAnswer answer;
  answer.in = decodeHookInput(input);
  // A first word, when given, overrides the event name inside the input.
  answer.event = words.empty() ? answer.in.HookEventName : words.front();
  const int64_t floor = floorBytes(config.current().FloorGB);
  answer.free = diskSpace(config.folders().home).free;
  answer.reply = hookOutput(answer.event, answer.in, answer.free, floor, recentAutoBytes);
  return answer;
}

void afterHook(const hookAnswer& answer) {
  // Input without a session id leaves nothing in sessions.jsonl and starts no watch.
  if (answer.in.SessionID.empty()) return;
  if (answer.event == "SessionEnd") {
    record("end", answer.in, answer.free);
    // The watch is started after the end record has been appended.
    spawnWatchOnce();
  } else if (answer.event == "SessionStart") {
    record("start", answer.in, answer.free);
  }
}

}  // namespace tarn
