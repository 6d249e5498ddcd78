/*
 * Turns JSON text into Report values and scan events. Each decode helper reads all its fields
 * through one JsonFields and returns nothing when fields.ok() is false, so one bad or missing
 * required field drops the whole value. decodeReport parses the text and hands the object to
 * decodeReportObject. The same function also decodes the report inside a scan event, and it passes
 * the item, agent, snapshot and setup decoders to optionalArray for its lists. autoBytes then
 * totals the plan.
 */
#include "core/report.h"

#include "core/json_fields.h"
#include "core/saturating.h"

namespace tarn {

namespace {

std::optional<Report::Item> decodeItem(const nlohmann::json& value) {
  JsonFields fields(value);
  Report::Item item;
  item.id = fields.requiredString("id");
  item.title = fields.requiredString("title");
  item.kind = fields.requiredString("kind");
  item.bytes = fields.requiredInt("bytes");
  item.automatic = fields.requiredBool("auto");
  // An absent "skip" counts as false, so an item is skipped only when it says so.
  item.skip = fields.optionalBool("skip").value_or(false);
  // Checked once, after every field was read, rather than after each.
  if (!fields.ok()) return std::nullopt;
  return item;
}

std::optional<Report::Agent> decodeAgent(const nlohmann::json& value) {
  JsonFields fields(value);
  Report::Agent agent;
  agent.id = fields.requiredString("id");
  agent.name = fields.requiredString("name");
  agent.bytes = fields.requiredInt("bytes");
  agent.live = fields.requiredBool("live");
  if (!fields.ok()) return std::nullopt;
  return agent;
}

std::optional<Report::Snapshot> decodeSnapshot(const nlohmann::json& value) {
  JsonFields fields(value);
  Report::Snapshot snapshot;
  snapshot.name = fields.requiredString("name");
  if (!fields.ok()) return std::nullopt;
  return snapshot;
}

std::optional<Report::SetupItem> decodeSetupItem(const nlohmann::json& value) {
  JsonFields fields(value);
  Report::SetupItem item;
  item.id = fields.requiredString("id");
  item.kind = fields.requiredString("kind");
  item.on = fields.requiredBool("on");
  if (!fields.ok()) return std::nullopt;
  return item;
}

std::optional<Report> decodeReportObject(const nlohmann::json& value) {
  JsonFields fields(value);
  Report report;
  report.free = fields.requiredInt("free");
  report.capacity = fields.requiredInt("capacity");
  report.floor = fields.requiredInt("floor");
  // The four lists are optional; each element goes through its own decoder.
  report.plan = fields.optionalArray<Report::Item>("plan", decodeItem);
  report.agents = fields.optionalArray<Report::Agent>("agents", decodeAgent);
  report.snapshots = fields.optionalArray<Report::Snapshot>("snapshots", decodeSnapshot);
  report.setup = fields.optionalArray<Report::SetupItem>("setup", decodeSetupItem);
  report.version = fields.optionalString("version");
  if (!fields.ok()) return std::nullopt;
  return report;
}

}  // namespace

// Only plan items marked automatic and not skipped count: automatic 100 bytes, automatic but
// skipped 50, and manual 30 give 100.
int64_t Report::autoBytes() const {
  int64_t sum = 0;
  for (const Item& item : plan) {
    if (item.automatic && !item.skip) sum = saturatingAdd(sum, item.bytes);
  }
  return sum;
}

std::optional<Report> decodeReport(std::string_view json) {
  std::optional<nlohmann::json> value = parseJson(json);
  if (!value) return std::nullopt;
  return decodeReportObject(*value);
}

std::optional<ScanEvent> decodeScanEvent(std::string_view line) {
  std::optional<nlohmann::json> value = parseJson(line);
  if (!value) return std::nullopt;
  JsonFields fields(*value);
  ScanEvent event;
  event.type = fields.requiredString("type");
  event.done = fields.optionalInt("done");
  event.total = fields.optionalInt("total");
  event.step = fields.optionalString("step");
  // The nested report goes through the same object decoder as decodeReport.
  event.report = fields.optionalObject<Report>("report", decodeReportObject);
  if (!fields.ok()) return std::nullopt;
  return event;
}

}  // namespace tarn
