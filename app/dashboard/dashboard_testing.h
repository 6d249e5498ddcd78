#pragma once

// Test helpers for the dashboard window and bridge: a small HTTP server on
// the loopback address standing in for `tarn ui`'s pages, a Dashboard on a
// fake `tarn` whose `ui` prints that server's address, and calls into the
// page. Header-only; the tests run on an X display (Xvfb) with WebEngine.

#include <memory>
#include <vector>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QVariant>
#include <QWebEnginePage>

#include "dashboard/dashboard.h"
#include "dashboard/dashboard_page.h"
#include "dashboard/native_bridge.h"
#include "model/engine.h"
#include "testing/fake_tarn.h"
#include "testing/page_server.h"

namespace tarn::room::testing {

// Records replies to window.tarnNative in window.replies.
inline constexpr char kReplyRecorder[] =
    "<script>window.replies = []; window.tarnNative = function (r) { window.replies.push(r); };</script>";

// Runs `script` in the page's main world and returns its value.
inline QVariant evaluate(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(waitFor([&] { return done; })) << script.toStdString();
  return result;
}

// The page's url() names a load as soon as it starts, while the document
// before it (the loading page) may still be the one shown and report itself
// complete: the shown document's own address is asked too.
// A data: page (the loading page) names itself in its own spelling, so only
// its scheme is compared.
inline bool finishedLoading(QWebEnginePage* page, const QString& url) {
  if (page->url().toString() != url) return false;
  const QString shown =
      evaluate(page, QStringLiteral("document.readyState === 'complete' ? location.href : ''")).toString();
  return url.startsWith(QLatin1String("data:")) ? shown.startsWith(QLatin1String("data:")) : shown == url;
}

// A Dashboard on a fake `tarn` in a scratch home, whose `ui` prints the
// address of `pages_`. The root page records the bridge's replies.
class DashboardFixture : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    pages_.page(QStringLiteral("/"), QByteArray("<!doctype html><title>dashboard</title>") + kReplyRecorder +
                                         "<p id=text>Dashboard</p>");
    fake_.uiPort(pages_.port());
    EngineOptions options;
    options.binary = fake_.binary();
    options.diskSpace = [] { return std::optional<DiskSpace>(DiskSpace{80'000'000'000, 500'000'000'000}); };
    engine_ = std::make_unique<Engine>(std::move(options));
  }
  void TearDown() override {
    if (dashboard_) dashboard_->stopServer();
    fake_.finishAll();
    dashboard_.reset();
    engine_.reset();
    ScratchHome::TearDown();
  }

  Dashboard& dashboard() {
    if (!dashboard_) dashboard_ = std::make_unique<Dashboard>(engine_->binary());
    return *dashboard_;
  }
  QWebEnginePage* page() { return dashboard().page(); }
  QString url() { return page()->url().toString(); }

  // Shows the window and waits until the page at `hash` has loaded.
  void showLoaded(const QString& hash = QString()) {
    dashboard().show(hash);
    // Whatever the page names now: a page left from before may still name
    // the server's address until the new load starts.
    ASSERT_TRUE(waitFor([&] {
      return dashboard().base() && url().startsWith(pages_.address()) && finishedLoading(page(), url());
    })) << url().toStdString();
  }

  // Posts a message to the app's handler, as the page does.
  void post(const QJsonValue& body) {
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact));
    evaluate(page(), QStringLiteral("window.webkit.messageHandlers.tarn.postMessage(%1[0])").arg(json));
  }
  void post(const QString& action, const QStringList& paths) {
    post(QJsonObject{{QStringLiteral("action"), action}, {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}});
  }

  // The replies the page has received (the page's window.replies).
  QJsonArray replies() {
    const QString json = evaluate(page(), QStringLiteral("JSON.stringify(window.replies || [])")).toString();
    return QJsonDocument::fromJson(json.toUtf8()).array();
  }
  // Waits for the count'th reply and returns it.
  QJsonObject nthReply(int count) {
    QJsonArray all;
    EXPECT_TRUE(waitFor([&] {
      all = replies();
      return all.size() >= count;
    })) << "replies: " << QJsonDocument(all).toJson().toStdString();
    return all.at(count - 1).toObject();
  }
  // Posts, then waits for the answer (the reply after those before it).
  QJsonObject ask(const QString& action, const QStringList& paths) {
    const int before = replies().size();
    post(action, paths);
    return nthReply(before + 1);
  }

  PageServer pages_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Dashboard> dashboard_;
};

}  // namespace tarn::room::testing
