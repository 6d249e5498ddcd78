#include "storage/records.h"

namespace tarn {

void writeJSON(jsonWriter& w, const Category& v) {
  w.beginObject();
  w.field("id", v.ID);
  w.field("label", v.Label);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("note", v.Note);
  w.fieldOmitEmpty("tab", v.Tab);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Folder& v) {
  w.beginObject();
  w.field("path", v.Path);
  w.field("bytes", v.Bytes);
  w.field("files", v.Files);
  w.endObject();
}

void writeJSON(jsonWriter& w, const LargeFile& v) {
  w.beginObject();
  w.field("path", v.Path);
  w.field("name", v.Name);
  w.field("bytes", v.Bytes);
  w.field("private", v.Private);
  w.field("modified", v.Modified);
  w.field("last_used", v.LastUsed);
  w.field("kind", v.Kind);
  w.field("where", v.Where);
  w.fieldOmitEmpty("cloud", v.Cloud);
  w.endObject();
}

void writeJSON(jsonWriter& w, const App& v) {
  w.beginObject();
  w.field("name", v.Name);
  w.field("path", v.Path);
  w.field("bundle_id", v.BundleID);
  w.field("bytes", v.Bytes);
  w.field("support", v.Support);
  w.field("last_used", v.LastUsed);
  w.field("running", v.Running);
  w.field("system", v.System);
  w.field("app_store", v.AppStore);
  w.field("installer", v.Installer);
  w.endObject();
}

void writeJSON(jsonWriter& w, const AppLeftover& v) {
  w.beginObject();
  w.field("name", v.Name);
  w.field("bundle_id", v.BundleID);
  w.listOrNull("paths", v.Paths);
  w.field("bytes", v.Bytes);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Volume& v) {
  w.beginObject();
  w.field("name", v.Name);
  w.field("role", v.Role);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("note", v.Note);
  w.endObject();
}

void writeJSON(jsonWriter& w, const SystemData& v) {
  w.beginObject();
  w.field("total", v.Total);
  w.listOrNull("volumes", v.Volumes);
  w.listOrNull("items", v.Items);
  w.listOrNull("snapshots", v.Snapshots);
  w.field("unexplained", v.Unexplained);
  w.fieldOmitEmpty("note", v.Note);
  w.endObject();
}

void writeJSON(jsonWriter& w, const Storage& v) {
  w.beginObject();
  w.field("at", v.At);
  w.field("took", v.Took);
  w.field("version", v.Version);
  w.field("capacity", v.Capacity);
  w.field("free", v.Free);
  w.field("used", v.Used);
  w.field("purgeable", v.Purgeable);
  w.field("full_disk_access", v.FullDiskAccess);
  w.field("partial", v.Partial);
  w.listOrNull("categories", v.Categories);
  if (v.LargeFilesNull) {
    w.listOrNull("large_files", v.LargeFiles);
  } else {
    w.field("large_files", v.LargeFiles);
  }
  w.field("system", v.System);
  w.listOrNull("apps", v.Apps);
  w.listOrNull("leftovers", v.Leftovers);
  w.field("folders", v.Folders);
  w.endObject();
}

void writeJSON(jsonWriter& w, const StorageProgress& v) {
  w.beginObject();
  w.field("started", v.Started);
  w.listOrNull("steps", v.Steps);
  w.listOrNull("done", v.Done);
  w.field("files", v.Files);
  w.field("bytes", v.Bytes);
  w.fieldOmitEmpty("current", v.Current);
  w.endObject();
}

bool readValue(const json& v, Category& o) {
  return objectOrNull(v) && readField(v, "id", o.ID) && readField(v, "label", o.Label) &&
         readField(v, "bytes", o.Bytes) && readField(v, "note", o.Note) &&
         readField(v, "tab", o.Tab);
}

bool readValue(const json& v, Folder& o) {
  return objectOrNull(v) && readField(v, "path", o.Path) && readField(v, "bytes", o.Bytes) &&
         readField(v, "files", o.Files);
}

bool readValue(const json& v, LargeFile& o) {
  return objectOrNull(v) && readField(v, "path", o.Path) && readField(v, "name", o.Name) &&
         readField(v, "bytes", o.Bytes) && readField(v, "private", o.Private) &&
         readField(v, "modified", o.Modified) && readField(v, "last_used", o.LastUsed) &&
         readField(v, "kind", o.Kind) && readField(v, "where", o.Where) &&
         readField(v, "cloud", o.Cloud);
}

bool readValue(const json& v, App& o) {
  return objectOrNull(v) && readField(v, "name", o.Name) && readField(v, "path", o.Path) &&
         readField(v, "bundle_id", o.BundleID) && readField(v, "bytes", o.Bytes) &&
         readField(v, "support", o.Support) && readField(v, "last_used", o.LastUsed) &&
         readField(v, "running", o.Running) && readField(v, "system", o.System) &&
         readField(v, "app_store", o.AppStore) && readField(v, "installer", o.Installer);
}

bool readValue(const json& v, AppLeftover& o) {
  return objectOrNull(v) && readField(v, "name", o.Name) &&
         readField(v, "bundle_id", o.BundleID) && readField(v, "paths", o.Paths) &&
         readField(v, "bytes", o.Bytes);
}

bool readValue(const json& v, Volume& o) {
  return objectOrNull(v) && readField(v, "name", o.Name) && readField(v, "role", o.Role) &&
         readField(v, "bytes", o.Bytes) && readField(v, "note", o.Note);
}

bool readValue(const json& v, SystemData& o) {
  return objectOrNull(v) && readField(v, "total", o.Total) &&
         readField(v, "volumes", o.Volumes) && readField(v, "items", o.Items) &&
         readField(v, "snapshots", o.Snapshots) && readField(v, "unexplained", o.Unexplained) &&
         readField(v, "note", o.Note);
}

bool readValue(const json& v, Storage& o) {
  if (v.is_object()) {
    const json* large = findMember(v, "large_files");
    o.LargeFilesNull = large == nullptr || large->is_null();
  }
  return objectOrNull(v) && readField(v, "at", o.At) && readField(v, "took", o.Took) &&
         readField(v, "version", o.Version) && readField(v, "capacity", o.Capacity) &&
         readField(v, "free", o.Free) && readField(v, "used", o.Used) &&
         readField(v, "purgeable", o.Purgeable) &&
         readField(v, "full_disk_access", o.FullDiskAccess) &&
         readField(v, "partial", o.Partial) && readField(v, "categories", o.Categories) &&
         readField(v, "large_files", o.LargeFiles) && readField(v, "system", o.System) &&
         readField(v, "apps", o.Apps) && readField(v, "leftovers", o.Leftovers) &&
         readField(v, "folders", o.Folders);
}

}  // namespace tarn
