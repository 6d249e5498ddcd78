#pragma once

// The records of one reclaim scan and their JSON. Field order here is the
// order of the JSON keys.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/timestamp.h"
#include "runtime/local_snapshots.h"
#include "runtime/sources.h"
#include "runtime/step_failure.h"
#include "runtime/version.h"

namespace tarn {

// Display name of an agent id; "" for an id we do not know.
std::string agentName(std::string_view id);

// Performs a plan step; absent for items that are only shown.
using itemAction = std::function<error()>;

// Items name only the fields they set; the rest stay empty.
struct Item {
  std::string ID{};
  std::string Title{};
  std::string Why{};
  tarn::Kind Kind{};
  int64_t Bytes = 0;
  int64_t Shown = 0;  // omitted when zero
  bool Auto = false;
  bool Skip = false;  // omitted when false
  std::string Owner{};  // omitted when empty
  std::string Cmd{};    // omitted when empty
  itemAction action{};  // never written
};

struct Part {
  std::string Label;
  int64_t Bytes = 0;
};

struct Agent {
  std::string ID;
  std::string Name;
  std::string Sub;
  int64_t Bytes = 0;
  bool Live = false;
  std::vector<Part> Parts;
  std::string Note;  // omitted when empty
};

struct Worktree {
  std::string Path;
  std::string Name;
  std::string Repo;
  std::string RepoName;
  std::string Branch;
  std::string Owner;
  int64_t Bytes = 0;
  int64_t Shown = 0;
  int64_t DepShown = 0;
  int64_t DepBytes = 0;
  int Dirty = 0;     // -1 when the check failed
  int Unpushed = 0;  // -1 when the check failed
  bool Locked = false;
  bool InUse = false;
  double IdleDays = 0;
  std::string Status;
  std::string Why;
};

struct SetupItem {
  std::string ID;
  std::string Tool;
  std::string Title;
  std::string Why;
  std::string Measured;
  std::string Kind;  // "switch" or "tip"
  bool On = false;
  std::string Note;  // omitted when empty
  std::string Tip;   // omitted when empty
};

// The outcome of one attempted plan item.
struct Result {
  std::string ID;
  std::string Title;
  int64_t Bytes = 0;
  std::string Err;  // omitted when empty
};

struct Report {
  timestamp At;
  std::string Took;
  std::string Version;
  int64_t Free = 0;
  int64_t Capacity = 0;
  int64_t Floor = 0;
  std::vector<Source> Sources;
  std::vector<Item> Plan;
  std::vector<Agent> Agents;
  std::vector<Worktree> Worktrees;
  std::vector<Snapshot> Snapshots;
  std::vector<SetupItem> Setup;
  std::vector<StepFailure> Failed;  // in step order; omitted when empty

  // Bytes of the plan items that may run without asking.
  int64_t AutoBytes() const;
};

struct ScanProgress {
  timestamp Started;
  int64_t Free = 0;
  int64_t Capacity = 0;
  int64_t Floor = 0;
  std::vector<std::string> Steps;
  std::vector<std::string> Done;     // null while none finished
  std::vector<Source> Sources;       // null while none found
  std::vector<std::string> Failed;   // labels of steps that failed; omitted when none
};

void writeJSON(jsonWriter& w, const Item& v);
void writeJSON(jsonWriter& w, const Part& v);
void writeJSON(jsonWriter& w, const Agent& v);
void writeJSON(jsonWriter& w, const Worktree& v);
void writeJSON(jsonWriter& w, const SetupItem& v);
void writeJSON(jsonWriter& w, const Result& v);
void writeJSON(jsonWriter& w, const Report& v);
void writeJSON(jsonWriter& w, const ScanProgress& v);

// Reading back (report.json): false when a value has the wrong type.
bool readValue(const jsonValue& v, Item& out);
bool readValue(const jsonValue& v, Part& out);
bool readValue(const jsonValue& v, Agent& out);
bool readValue(const jsonValue& v, Worktree& out);
bool readValue(const jsonValue& v, SetupItem& out);
bool readValue(const jsonValue& v, Result& out);
bool readValue(const jsonValue& v, Report& out);

}  // namespace tarn
