#pragma once

// How a scan's progress leaves the scan. A scan calls its listener on its
// own threads, often under its own lock; whatever writes the progress out
// (a pipe, a terminal, a server's reply) may be slow or stalled. The scan
// therefore only hands a copy over, into a latest-value slot or, for the
// changes that must each be seen, a queue; a writer of the owner's running
// outside every scan lock takes them from there.
//
//   latestValue<T>   the slot: replaced whole by store, copied out whole.
//                    The live display's drawing thread and the dashboard's
//                    replies read one, each at its own pace.
//   progressPump<T>  a slot, a queue of kept values and a writer thread that
//                    delivers them: the status stream and the storage
//                    scan's deliveries.
//
// Rules of the pump: every kept value is delivered, once, in the order
// offered; a plain value is delivered unless a newer value replaced it
// first; nothing older is delivered after something newer. offer() never
// waits for a delivery, so a reader that stops reading never holds the
// thread that offers. close() delivers what is left and returns after the
// last delivery, so whatever the owner writes afterwards comes last, and
// says whether a delivery failed (the listener threw: that value was lost).

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"
#include "runtime/task_group.h"

namespace tarn {

template <class T>
class latestValue {
 public:
  void store(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }
  // A copy of the latest value; a default T before the first store.
  T copy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};  // guarded by mu_
};

template <class T>
class progressPump {
 public:
  using deliverFn = std::function<void(const T&)>;

  // Starts the writer thread, which calls `deliver` for each value, one at
  // a time. When no thread can be started, values are delivered on the
  // offering thread instead (still one at a time, in order).
  explicit progressPump(deliverFn deliver) : deliver_(std::move(deliver)) {
    inline_ = !writer_.tryStart([this] { writeLoop(); });
  }
  ~progressPump() { (void)close(); }
  progressPump(const progressPump&) = delete;
  progressPump& operator=(const progressPump&) = delete;

  // Hands a value over. `keep`: it must be delivered, even when newer values
  // follow before the writer gets to it. Any thread, under any lock of the
  // caller's: it takes only the pump's own short lock. Ignored after close.
  void offer(T value, bool keep = false) {
    if (inline_) {
      deliverInline(std::move(value));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      // The slot always holds something newer than the queue, or nothing.
      latest_.reset();
      if (keep) {
        kept_.push_back(std::move(value));
      } else {
        latest_ = std::move(value);
      }
    }
    wake_.notify_one();
  }

  // Delivers what is still waiting, stops the writer and returns after its
  // last delivery, with the first delivery's error (its value was lost).
  // Idempotent; call from the owner's thread, never from `deliver`.
  error close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    wake_.notify_one();
    (void)writer_.wait();  // the writer's loop throws nothing of its own
    std::lock_guard<std::mutex> lock(lostMu_);
    return lost_;
  }

 private:
  void writeLoop() noexcept {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return closed_ || !kept_.empty() || latest_; });
      std::optional<T> next;
      if (!kept_.empty()) {
        next = std::move(kept_.front());
        kept_.pop_front();
      } else if (latest_) {
        next = std::move(latest_);
        latest_.reset();
      } else {
        return;  // closed, and nothing left
      }
      lock.unlock();
      deliverGuarded(*next);
      lock.lock();
    }
  }

  void deliverInline(T value) {
    std::lock_guard<std::mutex> lock(inlineMu_);
    deliverGuarded(value);
  }

  // A listener that throws (out of memory while copying) loses that value
  // only; the first such error is kept for close.
  void deliverGuarded(const T& value) noexcept {
    if (!deliver_) return;
    error err = runCaught([&] { deliver_(value); });
    if (!err) return;
    std::lock_guard<std::mutex> lock(lostMu_);
    if (lost_.ok()) lost_ = std::move(err);
  }

  deliverFn deliver_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<T> kept_;       // guarded by mu_
  std::optional<T> latest_;  // guarded by mu_
  bool closed_ = false;      // guarded by mu_
  bool inline_ = false;      // set in the constructor only
  std::mutex inlineMu_;      // one inline delivery at a time
  std::mutex lostMu_;
  error lost_;               // guarded by lostMu_
  taskGroup writer_;         // last: it ends before what the writer uses goes
};

}  // namespace tarn
