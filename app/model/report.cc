/*
 * Turns the engine's report text and progress-stream lines into Report and ScanEvent values. Each
 * decoder hands a lambda to decodeObject, which reads every field through one JsonFields and gives
 * none if any read failed. List decoders go to optionalArray, so one bad element fails its list
 * and, through the shared ok flag, the record that holds it. decodeReportObject serves both
 * decodeReport and the nested "report" of a scan event.
 */
#include "model/report.h"

#include "model/json_fields.h"
#include "model/saturating.h"

namespace tarn::room {

namespace {

std::optional<Report::Item> decodeItem(const nlohmann::json& value) {
  return decodeObject<Report::Item>(value, [](JsonFields& fields, Report::Item& item) {
    item.id = fields.requiredString("id");
    item.title = fields.requiredString("title");
    item.kind = fields.requiredString("kind");
    item.bytes = fields.requiredInt("bytes");
    item.automatic = fields.requiredBool("auto");
    // skip may be absent or null, and both read as false; a string or a number there still fails
    // the item, and with it the whole report.
    item.skip = fields.optionalBool("skip").value_or(false);
  });
}

std::optional<Report::Agent> decodeAgent(const nlohmann::json& value) {
  return decodeObject<Report::Agent>(value, [](JsonFields& fields, Report::Agent& agent) {
    agent.id = fields.requiredString("id");
    agent.name = fields.requiredString("name");
    agent.bytes = fields.requiredInt("bytes");
    agent.live = fields.requiredBool("live");
  });
}

std::optional<Report::Snapshot> decodeSnapshot(const nlohmann::json& value) {
  return decodeObject<Report::Snapshot>(value, [](JsonFields& fields, Report::Snapshot& snapshot) {
    snapshot.name = fields.requiredString("name");
  });
}

std::optional<Report::SetupItem> decodeSetupItem(const nlohmann::json& value) {
  return decodeObject<Report::SetupItem>(value, [](JsonFields& fields, Report::SetupItem& item) {
    item.id = fields.requiredString("id");
    item.kind = fields.requiredString("kind");
    item.on = fields.requiredBool("on");
  });
}

std::optional<Report> decodeReportObject(const nlohmann::json& value) {
  return decodeObject<Report>(value, [](JsonFields& fields, Report& report) {
    // These three numbers are the only top-level keys a report needs; with them alone it decodes,
    // with empty lists and no version.
    report.free = fields.requiredInt("free");
    report.capacity = fields.requiredInt("capacity");
    report.floor = fields.requiredInt("floor");
    report.plan = fields.optionalArray<Report::Item>("plan", decodeItem);
    report.agents = fields.optionalArray<Report::Agent>("agents", decodeAgent);
    report.snapshots = fields.optionalArray<Report::Snapshot>("snapshots", decodeSnapshot);
    report.setup = fields.optionalArray<Report::SetupItem>("setup", decodeSetupItem);
    report.version = fields.optionalString("version");
  });
}

}  // namespace

int64_t Report::autoBytes() const {
  int64_t sum = 0;
  for (const Item& item : plan) {
    // Items that are not automatic, or are skipped, add nothing. The sum saturates: INT64_MAX plus
    // 5 stays INT64_MAX instead of wrapping negative.
    if (item.automatic && !item.skip) sum = saturatingAdd(sum, item.bytes);
  }
  return sum;
}

std::optional<Report> decodeReport(std::string_view json) {
  std::optional<nlohmann::json> value = parseJson(json);
  return value ? decodeReportObject(*value) : std::nullopt;
}

std::optional<ScanEvent> decodeScanEvent(std::string_view line) {
  std::optional<nlohmann::json> value = parseJson(line);
  if (!value) return std::nullopt;
  return decodeObject<ScanEvent>(*value, [](JsonFields& fields, ScanEvent& event) {
    event.type = fields.requiredString("type");
    event.done = fields.optionalInt("done");
    event.total = fields.optionalInt("total");
    event.step = fields.optionalString("step");
    // An absent or null report gives none and the line still decodes; a report that is present but
    // fails makes the whole line fail.
    event.report = fields.optionalObject<Report>("report", decodeReportObject);
  });
}

}  // namespace tarn::room
