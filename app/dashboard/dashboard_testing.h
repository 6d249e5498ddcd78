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
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>
#include <QWebEnginePage>

#include "core/engine.h"
#include "dashboard/dashboard.h"
#include "dashboard/dashboard_page.h"
#include "dashboard/native_bridge.h"
#include "testing/fake_tarn.h"

namespace tarn::testing {

// The dashboard server's security policy, so test pages run under it.
inline constexpr char kServerPolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Records replies to window.tarnNative in window.replies.
inline constexpr char kReplyRecorder[] =
    "<script>window.replies = []; window.tarnNative = function (r) { window.replies.push(r); };</script>";

// Serves fixed pages on 127.0.0.1 and records each request's path.
class PageServer {
 public:
  PageServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  int port() const { return server_.serverPort(); }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

  // Serves `html` at `path` (without its query), under the server's policy
  // unless `policy` is false.
  void page(const QString& path, const QByteArray& html, bool policy = true) { pages_[path] = {html, policy}; }
  // The paths asked for so far, in order.
  const QStringList& requests() const { return requests_; }

 private:
  struct Page {
    QByteArray html;
    bool policy = true;
  };

  void answer(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QByteArray target = buffer.split(' ').value(1);
    pending_.remove(socket);
    const QString path = QString::fromUtf8(target.split('?').value(0));
    requests_.append(path);
    auto found = pages_.constFind(path);
    QByteArray head = found == pages_.constEnd() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
    const QByteArray body = found == pages_.constEnd() ? QByteArray("404 page not found\n") : found->html;
    head += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (found == pages_.constEnd() || found->policy) head += QByteArray("Content-Security-Policy: ") + kServerPolicy + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QString, Page> pages_;
  QHash<QTcpSocket*, QByteArray> pending_;
  QStringList requests_;
};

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

inline bool finishedLoading(QWebEnginePage* page, const QString& url) {
  return page->url().toString() == url &&
         evaluate(page, QStringLiteral("document.readyState")).toString() == QLatin1String("complete");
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
    if (!dashboard_) dashboard_ = std::make_unique<Dashboard>(*engine_);
    return *dashboard_;
  }
  QWebEnginePage* page() { return dashboard().page(); }
  QString url() { return page()->url().toString(); }

  // Shows the window and waits until the page at `hash` has loaded.
  void showLoaded(const QString& hash = QString()) {
    dashboard().show(hash);
    ASSERT_TRUE(waitFor([&] { return dashboard().base() && url().startsWith(pages_.address()); }))
        << url().toStdString();
    const QString shown = url();
    ASSERT_TRUE(waitFor([&] { return finishedLoading(page(), shown); }));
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

}  // namespace tarn::testing
