#pragma once

// The records of one whole-Mac storage scan and their JSON. storage.json,
// the dashboard page and the menu-bar app read them by these keys; field
// order here is the order of the keys.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/timestamp.h"
#include "runtime/local_snapshots.h"
#include "runtime/sources.h"
#include "runtime/step_failure.h"

namespace tarn {

// a + b and a - b for byte counts, held at the limits of int64 instead of
// overflowing: some counts are outside tools' answers (the purgeable query,
// diskutil's volume sizes), which may be anything.
inline int64_t addBytes(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t subBytes(int64_t a, int64_t b) {
  int64_t diff;
  if (!__builtin_sub_overflow(a, b, &diff)) return diff;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// One storage category total ("apps", "documents", ...).
struct Category {
  std::string ID;
  std::string Label;
  int64_t Bytes = 0;
  std::string Note;  // omitted when empty
  std::string Tab;   // omitted when empty
};

// A folder of the home folder (depth 1 to 3) with what the walk counted
// below it.
struct Folder {
  std::string Path;  // absolute
  int64_t Bytes = 0;
  int64_t Files = 0;
};

// One large file.
struct LargeFile {
  std::string Path;
  std::string Name;
  int64_t Bytes = 0;    // allocated bytes
  int64_t Private = 0;  // what deleting it frees; Bytes when unknown
  timestamp Modified;
  timestamp LastUsed;   // always written; zero when unknown
  std::string Kind;
  std::string Where;
  bool Cloud = false;   // omitted when false
};

// One installed app.
struct App {
  std::string Name;
  std::string Path;
  std::string BundleID;
  int64_t Bytes = 0;
  int64_t Support = 0;
  timestamp LastUsed;  // always written; zero when unknown
  bool Running = false;
  bool System = false;
  bool AppStore = false;
  bool Installer = false;
};

// What one deleted app left behind.
struct AppLeftover {
  std::string Name;
  std::string BundleID;
  std::vector<std::string> Paths;
  int64_t Bytes = 0;
};

// One APFS volume of the home folder's container.
struct Volume {
  std::string Name;
  std::string Role;
  int64_t Bytes = 0;
  std::string Note;  // omitted when empty
};

struct SystemData {
  int64_t Total = 0;
  std::vector<Volume> Volumes;      // null when none
  std::vector<Source> Items;        // null when none
  std::vector<Snapshot> Snapshots;  // null when none
  int64_t Unexplained = 0;
  std::string Note;  // omitted when empty
};

struct Storage {
  timestamp At;
  std::string Took;
  std::string Version;
  int64_t Capacity = 0;
  int64_t Free = 0;
  int64_t Used = 0;
  int64_t Purgeable = 0;
  bool FullDiskAccess = false;
  bool Partial = false;
  std::vector<Category> Categories;   // null when none
  std::vector<LargeFile> LargeFiles;  // [] when none, unless LargeFilesNull
  // Not a key of its own: an empty LargeFiles is written as null, as a list
  // that was read as null or emptied by the dashboard's forget is.
  bool LargeFilesNull = false;
  SystemData System;
  std::vector<App> Apps;              // null when none
  std::vector<AppLeftover> Leftovers; // null when none
  std::vector<Folder> Folders;        // [] when none
  std::vector<StepFailure> Failed;    // steps that failed, in step order; omitted when none
};

// The live progress of a storage scan.
struct StorageProgress {
  timestamp Started;
  std::vector<std::string> Steps;
  std::vector<std::string> Done;  // null while none has finished
  int64_t Files = 0;
  int64_t Bytes = 0;
  std::string Current;  // omitted when empty
  std::vector<std::string> Failed;  // labels of steps that failed; omitted when none
};

void writeJSON(jsonWriter& w, const Category& v);
void writeJSON(jsonWriter& w, const Folder& v);
void writeJSON(jsonWriter& w, const LargeFile& v);
void writeJSON(jsonWriter& w, const App& v);
void writeJSON(jsonWriter& w, const AppLeftover& v);
void writeJSON(jsonWriter& w, const Volume& v);
void writeJSON(jsonWriter& w, const SystemData& v);
void writeJSON(jsonWriter& w, const Storage& v);
void writeJSON(jsonWriter& w, const StorageProgress& v);

// Reading storage.json back: false when a value has the wrong type.
bool readValue(const jsonValue& v, Category& out);
bool readValue(const jsonValue& v, Folder& out);
bool readValue(const jsonValue& v, LargeFile& out);
bool readValue(const jsonValue& v, App& out);
bool readValue(const jsonValue& v, AppLeftover& out);
bool readValue(const jsonValue& v, Volume& out);
bool readValue(const jsonValue& v, SystemData& out);
bool readValue(const jsonValue& v, Storage& out);

}  // namespace tarn
