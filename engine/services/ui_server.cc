#include "services/ui_server.h"

#include "base/term.h"
#include "runtime/size.h"
#include "core/report_file.h"
#include "storage/storage.h"

namespace tarn {

void writeJSON(jsonWriter& w, const freeProgress& v) {
  w.beginObject();
  w.listOrNull("ids", v.IDs);
  w.field("current", v.Current);
  w.field("done", v.Done);
  w.endObject();
}

uiEngine realEngine(const configSource& config, const scanOptions& reclaim, const storageOptions& storage) {
  return {
      .config = [&config] { return config.current(); },
      .scan = [reclaim](const Config& cfg,
                        const progressListener& notify) { return BuildReportProgress(cfg, reclaim, notify); },
      .free = Freeing,
      .space = [home = config.folders().home] { return diskSpace(home); },
      .storageScan = [storage](const Config& cfg,
                               const storageNotify& notify) { return ScanStorage(cfg, storage, notify); },
      .trash = runTrash,
      .reveal = runReveal,
  };
}

bool handoffLock::tryLock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void handoffLock::lock() {
  std::unique_lock<std::mutex> lock(mu_);
  freed_.wait(lock, [this] { return !held_; });
  held_ = true;
}

void handoffLock::unlock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
  }
  freed_.notify_one();
}

uiServer::uiServer(std::string tok, int64_t p, std::string pg, uiEngine eng)
    : token(std::move(tok)), port(p), page(std::move(pg)), engine(std::move(eng)) {}

uiServer::~uiServer() {
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // A background task that threw has already put back the state it had
  // changed (scanning, progress) on its way out, so the page shows the
  // last result it had; the server ends here with nothing left to show.
  (void)threads_.wait();
}

bool uiServer::background(const std::function<void()>& job) { return threads_.tryStart(job); }

bool uiServer::pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(stopMu_);
  return !stopped_.wait_for(lock, d, [this] { return stopping_; });
}

bool uiServer::refresh() {
  if (!scanMu.tryLock()) return false;
  {
    std::lock_guard<std::mutex> lock(mu);
    reclaim.scanning = true;
  }
  const bool started = background([this] {
    struct release {
      handoffLock& l;
      ~release() { l.unlock(); }
    } held{scanMu};
    scanLocked();
  });
  if (!started) {
    {
      std::lock_guard<std::mutex> lock(mu);
      reclaim.scanning = false;
    }
    scanMu.unlock();
  }
  return started;
}

std::shared_ptr<Report> uiServer::scanLocked() {
  {
    std::lock_guard<std::mutex> lock(mu);
    reclaim.start();
  }
  Report r;
  try {
    const Config cfg = engine.config();
    r = engine.scan(cfg, [this](const ScanProgress& p) {
      // The scanner's record changes after this call; replies encode the
      // copy while newer ones replace it. Only the slot's own lock is taken
      // here, under the scanner's: never mu, which a reply holds while it
      // encodes.
      reclaim.progress.store(std::make_shared<const ScanProgress>(p));
    });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu);
    reclaim.stop();
    throw;
  }
  (void)stateWriteReport(r);  // the new report is served even when it cannot be saved
  auto published = std::make_shared<Report>(std::move(r));
  std::lock_guard<std::mutex> lock(mu);
  reclaim.publish(published);
  return published;
}

}  // namespace tarn
