#pragma once

// What the dashboard holds of one kind of scan (the reclaim scan, the
// storage scan): the result it serves, whether this run made it, how many
// scans of it this run finished, whether one runs now and its progress.
// The server's mu guards every field but the progress, whose slot has its
// own lock so that a scan's listener stores into it without mu.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "runtime/progress_pump.h"

namespace tarn {

template <class Result, class Progress>
struct publishedScan {
  std::shared_ptr<Result> result;                // null before the first
  bool live = false;                             // result was scanned by this run
  std::chrono::steady_clock::time_point taken;   // when the live result was published
  int64_t gen = 0;                               // scans finished in this run
  bool scanning = false;
  latestValue<std::shared_ptr<const Progress>> progress;  // the running scan's latest; null when none

  // The result as compact JSON, encoded again only when the result was
  // replaced or changed() since, rather than under mu on every request.
  std::shared_ptr<const std::string> encoded() {
    if (encoded_ == nullptr || encodedOf_ != result || encodedAt_ != changes_) {
      jsonWriter w(/*indent=*/false);
      writeJSON(w, result);
      encoded_ = std::make_shared<const std::string>(w.take());
      encodedOf_ = result;  // held, so that no later result takes its address
      encodedAt_ = changes_;
    }
    return encoded_;
  }
  // The result was changed in place.
  void changed() { changes_++; }

  // A result from an earlier run is held and none of this run yet.
  bool stale() const { return result != nullptr && !live; }

  // A scan starts, or ends without a result.
  void start() {
    scanning = true;
    progress.store(nullptr);
  }
  void stop() {
    scanning = false;
    progress.store(nullptr);
  }

  // A scan of this run ends with `scanned`.
  void publish(std::shared_ptr<Result> scanned) {
    result = std::move(scanned);
    live = true;
    taken = std::chrono::steady_clock::now();
    gen++;
    stop();
  }

 private:
  int64_t changes_ = 0;
  std::shared_ptr<Result> encodedOf_;
  int64_t encodedAt_ = 0;
  std::shared_ptr<const std::string> encoded_;
};

}  // namespace tarn
