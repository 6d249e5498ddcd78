/*
 * Binds each storage record to its JSON keys in one place. Each *Fields lambda names the keys in
 * output order, with options per field, and the same lambda drives both writeFields and
 * readFields, so writing and reading go by one key list. omitEmpty leaves a key out when its value
 * is empty, emptyAsNull writes an empty list as null, and emptyAsNullIf does so only while the
 * named flag is set. StorageProgress is only written, never read back.
 */
#include "storage/records.h"

#include "base/json_fields.h"

namespace tarn {

// Generic over the record's constness, so one lambda serves the const record being written and the
// record being filled on read.
constexpr auto categoryFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("label", r.Label);
  field("bytes", r.Bytes);
  field("note", r.Note, omitEmpty);
  field("tab", r.Tab, omitEmpty);
};
void writeJSON(jsonWriter& w, const Category& v) { writeFields(w, v, categoryFields); }
bool readValue(const jsonValue& v, Category& o) { return readFields(v, o, categoryFields); }

constexpr auto folderFields = [](auto& r, auto&& field) {
  field("path", r.Path);
  field("bytes", r.Bytes);
  field("files", r.Files);
};
void writeJSON(jsonWriter& w, const Folder& v) { writeFields(w, v, folderFields); }
bool readValue(const jsonValue& v, Folder& o) { return readFields(v, o, folderFields); }

constexpr auto largeFileFields = [](auto& r, auto&& field) {
  field("path", r.Path);
  field("name", r.Name);
  field("bytes", r.Bytes);
  field("private", r.Private);
  field("modified", r.Modified);
  field("last_used", r.LastUsed);
  field("kind", r.Kind);
  field("where", r.Where);
  field("cloud", r.Cloud, omitEmpty);
};
void writeJSON(jsonWriter& w, const LargeFile& v) { writeFields(w, v, largeFileFields); }
bool readValue(const jsonValue& v, LargeFile& o) { return readFields(v, o, largeFileFields); }

constexpr auto appFields = [](auto& r, auto&& field) {
  field("name", r.Name);
  field("path", r.Path);
  field("bundle_id", r.BundleID);
  field("bytes", r.Bytes);
  field("support", r.Support);
  field("last_used", r.LastUsed);
  field("running", r.Running);
  field("system", r.System);
  field("app_store", r.AppStore);
  field("installer", r.Installer);
};
void writeJSON(jsonWriter& w, const App& v) { writeFields(w, v, appFields); }
bool readValue(const jsonValue& v, App& o) { return readFields(v, o, appFields); }

constexpr auto appLeftoverFields = [](auto& r, auto&& field) {
  field("name", r.Name);
  field("bundle_id", r.BundleID);
  // An empty list of paths is written as null.
  field("paths", r.Paths, emptyAsNull);
  field("bytes", r.Bytes);
};
void writeJSON(jsonWriter& w, const AppLeftover& v) { writeFields(w, v, appLeftoverFields); }
bool readValue(const jsonValue& v, AppLeftover& o) { return readFields(v, o, appLeftoverFields); }

constexpr auto volumeFields = [](auto& r, auto&& field) {
  field("name", r.Name);
  field("role", r.Role);
  field("bytes", r.Bytes);
  field("note", r.Note, omitEmpty);
};
void writeJSON(jsonWriter& w, const Volume& v) { writeFields(w, v, volumeFields); }
bool readValue(const jsonValue& v, Volume& o) { return readFields(v, o, volumeFields); }

constexpr auto systemDataFields = [](auto& r, auto&& field) {
  field("total", r.Total);
  // The three lists are null when empty, while total and unexplained are always written.
  field("volumes", r.Volumes, emptyAsNull);
  field("items", r.Items, emptyAsNull);
  field("snapshots", r.Snapshots, emptyAsNull);
  field("unexplained", r.Unexplained);
  field("note", r.Note, omitEmpty);
};
void writeJSON(jsonWriter& w, const SystemData& v) { writeFields(w, v, systemDataFields); }
bool readValue(const jsonValue& v, SystemData& o) { return readFields(v, o, systemDataFields); }

constexpr auto storageFields = [](auto& r, auto&& field) {
  field("at", r.At);
  field("took", r.Took);
  field("version", r.Version);
  field("capacity", r.Capacity);
  field("free", r.Free);
  field("used", r.Used);
  field("purgeable", r.Purgeable);
  field("full_disk_access", r.FullDiskAccess);
  field("partial", r.Partial);
  field("categories", r.Categories, emptyAsNull);
  // An empty list is written as null only while LargeFilesNull is set, and [] otherwise; reading a
  // null or missing key sets the flag, as records_test checks.
  field("large_files", r.LargeFiles, emptyAsNullIf{&r.LargeFilesNull});
  field("system", r.System);
  field("apps", r.Apps, emptyAsNull);
  field("leftovers", r.Leftovers, emptyAsNull);
  // No option: an empty folder list is written as [].
  field("folders", r.Folders);
  field("failed", r.Failed, omitEmpty);
};
void writeJSON(jsonWriter& w, const Storage& v) { writeFields(w, v, storageFields); }
bool readValue(const jsonValue& v, Storage& o) { return readFields(v, o, storageFields); }

// Steps and Done are null when empty; Current and Failed are left out.
constexpr auto storageProgressFields = [](auto& r, auto&& field) {
  field("started", r.Started);
  field("steps", r.Steps, emptyAsNull);
  field("done", r.Done, emptyAsNull);
  field("files", r.Files);
  field("bytes", r.Bytes);
  field("current", r.Current, omitEmpty);
  field("failed", r.Failed, omitEmpty);
};
void writeJSON(jsonWriter& w, const StorageProgress& v) { writeFields(w, v, storageProgressFields); }

}  // namespace tarn
