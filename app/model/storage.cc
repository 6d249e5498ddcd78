/*
 * Reads storage.json into a StorageScan and reduces it to the figures of a StorageSummary. The
 * decoders work as in the report: record lambdas go through decodeObject, optionalArray and
 * optionalObject, so one malformed element fails the whole scan. No top-level key is required, so
 * an empty object decodes. The summary constructor walks categories, large files, system items and
 * apps once each, against a single stale cut-off.
 */
#include "model/storage.h"

#include "model/engine_date.h"
#include "model/json_fields.h"
#include "model/saturating.h"

namespace tarn::room {

namespace {

std::optional<StorageScan::Category> decodeCategory(const nlohmann::json& value) {
  return decodeObject<StorageScan::Category>(
      value, [](JsonFields& fields, StorageScan::Category& category) {
        category.id = fields.requiredString("id");
        category.label = fields.requiredString("label");
        category.bytes = fields.requiredInt("bytes");
        category.tab = fields.optionalString("tab");
      });
}

std::optional<StorageScan::LargeFile> decodeLargeFile(const nlohmann::json& value) {
  return decodeObject<StorageScan::LargeFile>(value,
                                              [](JsonFields& fields, StorageScan::LargeFile& file) {
                                                // Only bytes is required here. The times stay raw
                                                // strings until the summary parses them, so a
                                                // malformed date string does not fail the decode,
                                                // while a non-string value does.
                                                file.bytes = fields.requiredInt("bytes");
                                                file.modified = fields.optionalString("modified");
                                                file.lastUsed = fields.optionalString("last_used");
                                              });
}

std::optional<StorageScan::Item> decodeItem(const nlohmann::json& value) {
  return decodeObject<StorageScan::Item>(value, [](JsonFields& fields, StorageScan::Item& item) {
    item.kind = fields.requiredString("kind");
    item.bytes = fields.requiredInt("bytes");
  });
}

std::optional<StorageScan::System> decodeSystem(const nlohmann::json& value) {
  return decodeObject<StorageScan::System>(
      value, [](JsonFields& fields, StorageScan::System& system) {
        // total is optional; when it is absent the summary uses 0.
        system.total = fields.optionalInt("total");
        system.items = fields.optionalArray<StorageScan::Item>("items", decodeItem);
      });
}

std::optional<StorageScan::App> decodeApp(const nlohmann::json& value) {
  return decodeObject<StorageScan::App>(value, [](JsonFields& fields, StorageScan::App& app) {
    app.bytes = fields.requiredInt("bytes");
    app.lastUsed = fields.optionalString("last_used");
    app.system = fields.optionalBool("system");
  });
}

}  // namespace

std::optional<StorageScan> decodeStorageScan(std::string_view json) {
  std::optional<nlohmann::json> value = parseJson(json);
  if (!value) return std::nullopt;
  return decodeObject<StorageScan>(*value, [](JsonFields& fields, StorageScan& scan) {
    scan.capacity = fields.optionalInt("capacity");
    scan.free = fields.optionalInt("free");
    scan.used = fields.optionalInt("used");
    scan.categories = fields.optionalArray<StorageScan::Category>("categories", decodeCategory);
    scan.largeFiles = fields.optionalArray<StorageScan::LargeFile>("large_files", decodeLargeFile);
    scan.system = fields.optionalObject<StorageScan::System>("system", decodeSystem);
    scan.apps = fields.optionalArray<StorageScan::App>("apps", decodeApp);
    scan.fullDiskAccess = fields.optionalBool("full_disk_access");
  });
}

StorageSummary::StorageSummary(const StorageScan& scan, std::optional<QDateTime> measuredAt,
                               const QDateTime& now)
    : measuredAt(std::move(measuredAt)) {
  // The cut-off is taken from now once. A date is stale only when it is strictly before the
  // cut-off: a time exactly 182 days back is not stale, and one a second earlier is. A missing
  // date is never stale.
  const QDateTime cutoff = now.addSecs(-kStaleAfterSeconds);
  auto stale = [&](const std::optional<QDateTime>& date) { return date && *date < cutoff; };

  for (const StorageScan::Category& category : scan.categories) {
    // Categories of zero or negative bytes are dropped; the rest keep their file order.
    if (category.bytes >= 1) segments.push_back({category.id, category.label, category.bytes});
  }

  // largeCount and largeTotal include every file, dated or not; only the stale figures depend on
  // the dates.
  largeCount = static_cast<int>(scan.largeFiles.size());
  for (const StorageScan::LargeFile& file : scan.largeFiles) {
    largeTotal = saturatingAdd(largeTotal, file.bytes);
    std::optional<QDateTime> date = parseEngineDate(file.lastUsed);
    // modified is tried when last_used is absent or does not parse, such as a year-1 time.
    if (!date) date = parseEngineDate(file.modified);
    if (stale(date)) {
      largeStale = saturatingAdd(largeStale, file.bytes);
      ++largeStaleCount;
    }
  }

  if (scan.system) {
    systemTotal = scan.system->total.value_or(0);
    for (const StorageScan::Item& item : scan.system->items) {
      // The match is exact and case-sensitive: only "yours" is left out, so "Yours" counts as
      // actionable.
      if (item.kind != QLatin1String("yours")) {
        systemActionable = saturatingAdd(systemActionable, item.bytes);
      }
    }
  }

  for (const StorageScan::App& app : scan.apps) {
    // System apps add to neither the total nor the unused count; a missing flag counts as a user
    // app.
    if (app.system.value_or(false)) continue;
    appsTotal = saturatingAdd(appsTotal, app.bytes);
    if (stale(parseEngineDate(app.lastUsed))) ++unusedApps;
  }
}

}  // namespace tarn::room
