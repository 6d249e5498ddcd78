#pragma once

// A PopoverView on an Engine whose state the test sets directly, in a
// scratch home (settings, autostart folder and a fake `tarn` inside it),
// with the callbacks the view makes recorded. For the popover's tests.

#include <memory>
#include <vector>

#include <QStringList>

#include "kit/motion.h"
#include "model/engine.h"
#include "popover/popover_view.h"
#include "testing/engine_state.h"
#include "testing/fake_tarn.h"

namespace tarn::room::testing {

inline constexpr int64_t kGB = 1'000'000'000;

inline Report::Agent agent(const char* name, int64_t bytes, bool live) {
  return {QString::fromUtf8(name).toLower(), QString::fromUtf8(name), bytes, live};
}

// A report offering `autoBytes` to free without asking, holding
// `snapshots` local snapshots and the given agents.
inline Report report(int64_t autoBytes = 0, int snapshots = 0, std::vector<Report::Agent> agents = {}) {
  Report made;
  if (autoBytes > 0) made.plan.push_back({"go-cache", "Go build cache", "rebuild", autoBytes, true, false});
  for (int i = 0; i < snapshots; ++i) made.snapshots.push_back({QStringLiteral("snapshot-%1").arg(i)});
  made.agents = std::move(agents);
  return made;
}

inline StorageSummary emptyStorage() { return StorageSummary(StorageScan{}, std::nullopt); }

class PopoverTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    setReduceMotion(true);
    EngineOptions options;
    options.binary = fake_.binary();
    options.diskSpace = [] { return std::optional<DiskSpace>(DiskSpace{80 * kGB, 500 * kGB}); };
    engine_ = std::make_unique<Engine>(std::move(options));
    state_ = std::make_unique<EngineStateForTesting>(*engine_);
    state_->free(80 * kGB).capacity(500 * kGB).floor(60 * kGB);
  }
  void TearDown() override {
    view_.reset();
    engine_.reset();
    setReduceMotion(std::nullopt);
    ScratchHome::TearDown();
  }

  PopoverView& view(PopoverOptions options = {}) {
    if (!view_) {
      if (!options.cliFolders) options.cliFolders = QStringList();  // never the machine's bin folders
      view_ = std::make_unique<PopoverView>(*engine_, actions(), std::move(options));
    }
    return *view_;
  }

  PopoverActions actions() {
    return {[this](const QString& hash) { opened_ << hash; }, [this] { ++granted_; }, [this] { ++quit_; }};
  }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<EngineStateForTesting> state_;
  std::unique_ptr<PopoverView> view_;
  QStringList opened_;
  int granted_ = 0;
  int quit_ = 0;
};

}  // namespace tarn::room::testing
