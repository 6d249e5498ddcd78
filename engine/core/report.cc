#include "core/report.h"

#include <map>

#include "base/json_fields.h"

namespace tarn {

const char* const kVersion = "0.3.3";

const std::vector<std::string> kindOrder = {"share", "leftover", "redownload", "rebuild", "yours"};

std::string kindTitle(std::string_view kind) {
  if (kind == kinds::share) return "Shared without deleting";
  if (kind == kinds::leftover) return "Leftovers";
  if (kind == kinds::redownload) return "Comes back on its own";
  if (kind == kinds::rebuild) return "Rebuilds when needed";
  return "Yours";
}

std::string kindCost(std::string_view kind) {
  if (kind == kinds::share) return "every file stays where it is";
  if (kind == kinds::leftover) return "nothing to get back";
  if (kind == kinds::redownload) return "downloads again if ever needed";
  if (kind == kinds::rebuild) return "costs build time, never work";
  return "never touched without you";
}

int kindRank(std::string_view kind) {
  for (size_t i = 0; i < kindOrder.size(); i++) {
    if (kindOrder[i] == kind) return static_cast<int>(i);
  }
  return static_cast<int>(kindOrder.size());
}

std::string agentName(std::string_view id) {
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
    if (it.Auto && !it.Skip) sum += it.Bytes;
  }
  return sum;
}

constexpr auto sourceFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("label", r.Label);
  field("owner", r.Owner, omitEmpty);
  field("path", r.Path);
  field("bytes", r.Bytes);
  field("shown", r.Shown, omitEmpty);
  field("kind", r.Kind);
  field("note", r.Note, omitEmpty);
};
void writeJSON(jsonWriter& w, const Source& v) { writeFields(w, v, sourceFields); }
bool readValue(const jsonValue& v, Source& o) { return readFields(v, o, sourceFields); }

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

constexpr auto snapshotFields = [](auto& r, auto&& field) {
  field("name", r.Name);
  field("at", r.At);
};
void writeJSON(jsonWriter& w, const Snapshot& v) { writeFields(w, v, snapshotFields); }
bool readValue(const jsonValue& v, Snapshot& o) { return readFields(v, o, snapshotFields); }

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

constexpr auto stepFailureFields = [](auto& r, auto&& field) {
  field("step", r.Step);
  field("err", r.Err);
};
void writeJSON(jsonWriter& w, const StepFailure& v) { writeFields(w, v, stepFailureFields); }
bool readValue(const jsonValue& v, StepFailure& o) { return readFields(v, o, stepFailureFields); }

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
