/*
 * Gives agent ids their display names, sums the bytes a plan may free without asking, and defines
 * the JSON of each report record once as a field list. Each list is a generic lambda that calls
 * field(key, member, options) in key order. writeFields and readFields pass it a writer or a
 * reader, so writing and reading a record share the same keys. ScanProgress has only a writer.
 */
#include "core/report.h"

#include <map>

#include "base/json_fields.h"

namespace tarn {

std::string agentName(std::string_view id) {
  // The transparent std::less<> lets find take the string_view without building a string. An
  // unknown id gives "".
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"claude", "Claude Code"}, {"codex", "Codex"},         {"cursor", "Cursor"},
      {"conductor", "Conductor"}, {"squad", "Claude Squad"}, {"vibe", "Vibe Kanban"},
  };
  auto it = kNames.find(id);
  return it == kNames.end() ? "" : it->second;
}

int64_t Report::AutoBytes() const {
  int64_t sum = 0;
  for (const Item& it : Plan) {
    // A skipped item counts nothing even when it is marked Auto. For example, Auto items of 3 GB
    // and 2 GB, with the 2 GB one skipped, sum to 3 GB.
    if (it.Auto && !it.Skip) sum += it.Bytes;
  }
  return sum;
}

// Generic in r, so one list serves const records when writing and mutable ones when reading.
// action is never listed, so it is neither written nor read back.
constexpr auto itemFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("title", r.Title);
  field("why", r.Why);
  field("kind", r.Kind);
  field("bytes", r.Bytes);
  field("shown", r.Shown, omitEmpty);
  field("auto", r.Auto);
  field("skip", r.Skip, omitEmpty);
  field("owner", r.Owner, omitEmpty);
  field("cmd", r.Cmd, omitEmpty);
};
void writeJSON(jsonWriter& w, const Item& v) { writeFields(w, v, itemFields); }
bool readValue(const jsonValue& v, Item& o) { return readFields(v, o, itemFields); }

constexpr auto partFields = [](auto& r, auto&& field) {
  field("label", r.Label);
  field("bytes", r.Bytes);
};
void writeJSON(jsonWriter& w, const Part& v) { writeFields(w, v, partFields); }
bool readValue(const jsonValue& v, Part& o) { return readFields(v, o, partFields); }

constexpr auto agentFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("name", r.Name);
  field("sub", r.Sub);
  field("bytes", r.Bytes);
  field("live", r.Live);
  field("parts", r.Parts, emptyAsNull);
  field("note", r.Note, omitEmpty);
};
void writeJSON(jsonWriter& w, const Agent& v) { writeFields(w, v, agentFields); }
bool readValue(const jsonValue& v, Agent& o) { return readFields(v, o, agentFields); }

constexpr auto worktreeFields = [](auto& r, auto&& field) {
  field("path", r.Path);
  field("name", r.Name);
  field("repo", r.Repo);
  field("repo_name", r.RepoName);
  field("branch", r.Branch);
  field("owner", r.Owner);
  field("bytes", r.Bytes);
  // No worktree field has an option, so every key is always written, including zero sizes, empty
  // strings and a Dirty or Unpushed of -1.
  field("shown", r.Shown);
  field("dep_shown", r.DepShown);
  field("dep_bytes", r.DepBytes);
  field("dirty", r.Dirty);
  field("unpushed", r.Unpushed);
  field("locked", r.Locked);
  field("in_use", r.InUse);
  field("idle_days", r.IdleDays);
  field("status", r.Status);
  field("why", r.Why);
};
void writeJSON(jsonWriter& w, const Worktree& v) { writeFields(w, v, worktreeFields); }
bool readValue(const jsonValue& v, Worktree& o) { return readFields(v, o, worktreeFields); }

constexpr auto setupItemFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("tool", r.Tool);
  field("title", r.Title);
  field("why", r.Why);
  field("measured", r.Measured);
  field("kind", r.Kind);
  field("on", r.On);
  field("note", r.Note, omitEmpty);
  field("tip", r.Tip, omitEmpty);
};
void writeJSON(jsonWriter& w, const SetupItem& v) { writeFields(w, v, setupItemFields); }
bool readValue(const jsonValue& v, SetupItem& o) { return readFields(v, o, setupItemFields); }

constexpr auto resultFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("title", r.Title);
  field("bytes", r.Bytes);
  field("err", r.Err, omitEmpty);
};
void writeJSON(jsonWriter& w, const Result& v) { writeFields(w, v, resultFields); }
bool readValue(const jsonValue& v, Result& o) { return readFields(v, o, resultFields); }

// The six lists go through emptyAsNull, while Failed is left out entirely when it is empty.
constexpr auto reportFields = [](auto& r, auto&& field) {
  field("at", r.At);
  field("took", r.Took);
  field("version", r.Version);
  field("free", r.Free);
  field("capacity", r.Capacity);
  field("floor", r.Floor);
  field("sources", r.Sources, emptyAsNull);
  field("plan", r.Plan, emptyAsNull);
  field("agents", r.Agents, emptyAsNull);
  field("worktrees", r.Worktrees, emptyAsNull);
  field("snapshots", r.Snapshots, emptyAsNull);
  field("setup", r.Setup, emptyAsNull);
  field("failed", r.Failed, omitEmpty);
};
void writeJSON(jsonWriter& w, const Report& v) { writeFields(w, v, reportFields); }
bool readValue(const jsonValue& v, Report& o) { return readFields(v, o, reportFields); }

// Only a writer uses this list; no readValue for ScanProgress exists here.
constexpr auto scanProgressFields = [](auto& r, auto&& field) {
  field("started", r.Started);
  field("free", r.Free);
  field("capacity", r.Capacity);
  field("floor", r.Floor);
  field("steps", r.Steps, emptyAsNull);
  field("done", r.Done, emptyAsNull);
  field("sources", r.Sources, emptyAsNull);
  field("failed", r.Failed, omitEmpty);
};
void writeJSON(jsonWriter& w, const ScanProgress& v) { writeFields(w, v, scanProgressFields); }

}  // namespace tarn
