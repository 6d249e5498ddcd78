#include "core/report.h"

#include <map>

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

void writeJSON(jsonWriter& w, const Source& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("label", v.Label);
  w.fieldOmitEmpty("owner", v.Owner);
  w.field("path", v.Path);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("shown", v.Shown);
  w.field("kind", v.Kind);
  w.fieldOmitEmpty("note", v.Note);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Item& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("title", v.Title);
  w.field("why", v.Why);
  w.field("kind", v.Kind);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("shown", v.Shown);
  w.field("auto", v.Auto);
  w.fieldOmitEmpty("skip", v.Skip);
  w.fieldOmitEmpty("owner", v.Owner);
  w.fieldOmitEmpty("cmd", v.Cmd);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Part& v) {
  w.beginObject();
  w.field("label", v.Label);
  w.field("bytes", v.Bytes);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Agent& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("name", v.Name);
  w.field("sub", v.Sub);
  w.field("bytes", v.Bytes);
  w.field("live", v.Live);
  w.listOrNull("parts", v.Parts);
  w.fieldOmitEmpty("note", v.Note);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Worktree& v) {
  w.beginObject();
  w.field("path", v.Path);
  w.field("name", v.Name);
  w.field("repo", v.Repo);
  w.field("repo_name", v.RepoName);
  w.field("branch", v.Branch);
  w.field("owner", v.Owner);
  w.field("bytes", v.Bytes);
  w.field("shown", v.Shown);
  w.field("dep_shown", v.DepShown);
  w.field("dep_bytes", v.DepBytes);
  w.field("dirty", v.Dirty);
  w.field("unpushed", v.Unpushed);
  w.field("locked", v.Locked);
  w.field("in_use", v.InUse);
  w.field("idle_days", v.IdleDays);
  w.field("status", v.Status);
  w.field("why", v.Why);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Snapshot& v) {
  w.beginObject();
  w.field("name", v.Name);
  w.field("at", v.At);
  w.endObject();
}

void writeJSON(jsonWriter& w, const SetupItem& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("tool", v.Tool);
  w.field("title", v.Title);
  w.field("why", v.Why);
  w.field("measured", v.Measured);
  w.field("kind", v.Kind);
  w.field("on", v.On);
  w.fieldOmitEmpty("note", v.Note);
  w.fieldOmitEmpty("tip", v.Tip);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Result& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("title", v.Title);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("err", v.Err);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Report& v) {
  w.beginObject();
  w.field("at", v.At);
  w.field("took", v.Took);
  w.field("version", v.Version);
  w.field("free", v.Free);
  w.field("capacity", v.Capacity);
  w.field("floor", v.Floor);
  w.listOrNull("sources", v.Sources);
  w.listOrNull("plan", v.Plan);
  w.listOrNull("agents", v.Agents);
  w.listOrNull("worktrees", v.Worktrees);
  w.listOrNull("snapshots", v.Snapshots);
  w.listOrNull("setup", v.Setup);
  w.endObject();
}

void writeJSON(jsonWriter& w, const ScanProgress& v) {
  w.beginObject();
  w.field("started", v.Started);
  w.field("free", v.Free);
  w.field("capacity", v.Capacity);
  w.field("floor", v.Floor);
  w.listOrNull("steps", v.Steps);
  w.listOrNull("done", v.Done);
  w.listOrNull("sources", v.Sources);
  w.endObject();
}

bool readValue(const json& v, Source& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "label", o.Label) &&
         readField(v, "owner", o.Owner) && readField(v, "path", o.Path) &&
         readField(v, "bytes", o.Bytes) && readField(v, "shown", o.Shown) &&
         readField(v, "kind", o.Kind) && readField(v, "note", o.Note);
}

bool readValue(const json& v, Item& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "title", o.Title) &&
         readField(v, "why", o.Why) && readField(v, "kind", o.Kind) &&
         readField(v, "bytes", o.Bytes) && readField(v, "shown", o.Shown) &&
         readField(v, "auto", o.Auto) && readField(v, "skip", o.Skip) &&
         readField(v, "owner", o.Owner) && readField(v, "cmd", o.Cmd);
}

bool readValue(const json& v, Part& o) {
  return objectOrNull(v) && readField(v, "label", o.Label) && readField(v, "bytes", o.Bytes);
}

bool readValue(const json& v, Agent& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "name", o.Name) &&
         readField(v, "sub", o.Sub) && readField(v, "bytes", o.Bytes) &&
         readField(v, "live", o.Live) && readField(v, "parts", o.Parts) &&
         readField(v, "note", o.Note);
}

bool readValue(const json& v, Worktree& o) {
  return objectOrNull(v) && readField(v, "path", o.Path) && readField(v, "name", o.Name) &&
         readField(v, "repo", o.Repo) && readField(v, "repo_name", o.RepoName) &&
         readField(v, "branch", o.Branch) && readField(v, "owner", o.Owner) &&
         readField(v, "bytes", o.Bytes) && readField(v, "shown", o.Shown) &&
         readField(v, "dep_shown", o.DepShown) && readField(v, "dep_bytes", o.DepBytes) &&
         readField(v, "dirty", o.Dirty) && readField(v, "unpushed", o.Unpushed) &&
         readField(v, "locked", o.Locked) && readField(v, "in_use", o.InUse) &&
         readField(v, "idle_days", o.IdleDays) && readField(v, "status", o.Status) &&
         readField(v, "why", o.Why);
}

bool readValue(const json& v, Snapshot& o) {
  return objectOrNull(v) && readField(v, "name", o.Name) && readField(v, "at", o.At);
}

bool readValue(const json& v, SetupItem& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "tool", o.Tool) &&
         readField(v, "title", o.Title) && readField(v, "why", o.Why) &&
         readField(v, "measured", o.Measured) && readField(v, "kind", o.Kind) &&
         readField(v, "on", o.On) && readField(v, "note", o.Note) && readField(v, "tip", o.Tip);
}

bool readValue(const json& v, Result& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "title", o.Title) &&
         readField(v, "bytes", o.Bytes) && readField(v, "err", o.Err);
}

bool readValue(const json& v, Report& o) {
  return objectOrNull(v) && readField(v, "at", o.At) && readField(v, "took", o.Took) &&
         readField(v, "version", o.Version) && readField(v, "free", o.Free) &&
         readField(v, "capacity", o.Capacity) && readField(v, "floor", o.Floor) &&
         readField(v, "sources", o.Sources) && readField(v, "plan", o.Plan) &&
         readField(v, "agents", o.Agents) && readField(v, "worktrees", o.Worktrees) &&
         readField(v, "snapshots", o.Snapshots) && readField(v, "setup", o.Setup);
}

}  // namespace tarn
