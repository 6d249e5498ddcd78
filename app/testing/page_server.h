#pragma once

// A small HTTP server on the loopback address standing in for `tarn ui`'s
// pages. Header-only, for the app's test binaries.

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace tarn::room::testing {

// The dashboard server's security policy, so test pages run under it.
inline constexpr char kServerPolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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

}  // namespace tarn::room::testing
