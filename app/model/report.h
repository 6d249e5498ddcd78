#pragma once

// The app's reading of what a reclaim scan leaves: report.json and the lines
// of `tarn status --json --progress`. Only the fields the app shows are kept;
// every other key of the engine's records is ignored. Plain values, no I/O.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>

namespace tarn::room {

struct Report {
  struct Item {
    QString id;
    QString title;
    QString kind;  // share, leftover, redownload, rebuild or yours
    int64_t bytes = 0;
    bool automatic = false;  // JSON key "auto": freed without asking
    bool skip = false;       // not worth freeing; the engine omits it when false
  };
  struct Agent {
    QString id;
    QString name;
    int64_t bytes = 0;
    bool live = false;
  };
  struct Snapshot {
    QString name;
  };
  struct SetupItem {
    QString id;
    QString kind;  // "switch" or "tip"
    bool on = false;
  };

  int64_t free = 0;
  int64_t capacity = 0;
  int64_t floor = 0;
  // The engine writes null for a list it never filled; that reads as empty.
  std::vector<Item> plan;
  std::vector<Agent> agents;
  std::vector<Snapshot> snapshots;
  std::vector<SetupItem> setup;
  std::optional<QString> version;

  // What a plain "free" would give back: the bytes of the automatic items
  // that are not marked skip. Saturates at the int64 limits.
  int64_t autoBytes() const;
  int snapshotCount() const { return static_cast<int>(snapshots.size()); }
};

// One line of the progress stream: "progress" lines carry done, total and
// step (each may be missing); the "report" line carries the whole report.
struct ScanEvent {
  QString type;
  std::optional<int64_t> done;
  std::optional<int64_t> total;
  std::optional<QString> step;
  std::optional<Report> report;
};

// None when the text is not JSON or breaks a rule: a required key absent or
// null, or any read key of the wrong type, anywhere in the report.
std::optional<Report> decodeReport(std::string_view json);
std::optional<ScanEvent> decodeScanEvent(std::string_view line);

}  // namespace tarn::room
