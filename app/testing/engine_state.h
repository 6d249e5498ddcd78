#pragma once

// Sets an Engine's published state directly, for the tests of views that
// draw from it: no program runs and no file is read. Each setter assigns one
// field and emits changed(), as the Engine does. Header-only.

#include <optional>

#include "model/engine.h"

namespace tarn::room {

class EngineStateForTesting {
 public:
  explicit EngineStateForTesting(Engine& engine) : engine_(engine) {}

  EngineStateForTesting& report(std::optional<Report> value) { return set(engine_.report_, std::move(value)); }
  EngineStateForTesting& measuredAt(std::optional<QDateTime> value) { return set(engine_.measuredAt_, value); }
  EngineStateForTesting& scanning(bool value) { return set(engine_.scanning_, value); }
  EngineStateForTesting& progress(int64_t done, int64_t total, const QString& step) {
    engine_.progressDone_ = done;
    engine_.progressTotal_ = total;
    return set(engine_.progressStep_, step);
  }
  EngineStateForTesting& free(int64_t value) { return set(engine_.free_, value); }
  EngineStateForTesting& capacity(int64_t value) { return set(engine_.capacity_, value); }
  EngineStateForTesting& floor(int64_t value) { return set(engine_.floor_, value); }
  EngineStateForTesting& storage(std::optional<StorageSummary> value) { return set(engine_.storage_, std::move(value)); }
  EngineStateForTesting& fullDiskAccess(bool value) { return set(engine_.fullDiskAccess_, value); }
  // The field only: Engine::setKeepFloor also stores it and runs the watcher.
  EngineStateForTesting& keepFloor(bool value) { return set(engine_.keepFloor_, value); }

 private:
  template <class T, class V>
  EngineStateForTesting& set(T& field, V&& value) {
    field = std::forward<V>(value);
    emit engine_.changed();
    return *this;
  }

  Engine& engine_;
};

}  // namespace tarn::room
