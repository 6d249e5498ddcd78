#pragma once

// Reads a page of another process's Qt WebEngine through Chromium's remote
// debugging (QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:<port> in its
// environment): where the page draws a tab, a row or a button, so an
// end-to-end test can click it with xdotool as a person would, and what the
// page was told. A bare WebSocket client on a blocking socket, enough for
// one request at a time. Header-only, for test binaries.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace tarn::room::testing {

class DevTools {
 public:
  // Attaches to the first page at an address starting with `prefix`, waiting
  // up to `wait` for Chromium to list one.
  bool attach(int port, const QString& prefix, std::chrono::milliseconds wait) {
    QDeadlineTimer deadline(wait);
    do {
      if (std::optional<QUrl> target = pageTarget(port, prefix); target && handshake(*target)) return true;
      QThread::msleep(250);
    } while (!deadline.hasExpired());
    return false;
  }

  // The value of `expression` in the page (promises awaited), or none when
  // it threw or the page did not answer.
  std::optional<QJsonValue> evaluate(const QString& expression) {
    const int id = ++lastId_;
    const QJsonObject call{{"id", id},
                           {"method", "Runtime.evaluate"},
                           {"params", QJsonObject{{"expression", expression},
                                                  {"returnByValue", true},
                                                  {"awaitPromise", true}}}};
    if (!sendText(QJsonDocument(call).toJson(QJsonDocument::Compact))) return std::nullopt;
    while (std::optional<QByteArray> text = readText()) {
      const QJsonObject answer = QJsonDocument::fromJson(*text).object();
      if (answer.value("id").toInt() != id) continue;  // an event
      const QJsonObject result = answer.value("result").toObject();
      if (result.contains("exceptionDetails")) return std::nullopt;
      return result.value("result").toObject().value("value");
    }
    return std::nullopt;
  }

 private:
  static constexpr int kIoMs = 60'000;

  std::optional<QUrl> pageTarget(int port, const QString& prefix) {
    QTcpSocket http;
    http.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!http.waitForConnected(kIoMs)) return std::nullopt;
    http.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    // Chromium keeps the connection open: the reply ends at its length.
    QByteArray reply;
    static const QRegularExpression kLength(QStringLiteral("Content-Length: *(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (;;) {
      const qsizetype body = reply.indexOf("\r\n\r\n");
      if (body >= 0) {
        const QRegularExpressionMatch length = kLength.match(QString::fromLatin1(reply.left(body)));
        if (length.hasMatch() && reply.size() - body - 4 >= length.captured(1).toLongLong()) break;
      }
      if (!http.waitForReadyRead(kIoMs)) break;
      reply += http.readAll();
    }
    const QJsonArray targets = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).array();
    for (const QJsonValue& target : targets) {
      const QJsonObject page = target.toObject();
      if (page.value("type") == QLatin1String("page") && page.value("url").toString().startsWith(prefix)) {
        return QUrl(page.value("webSocketDebuggerUrl").toString());
      }
    }
    return std::nullopt;
  }

  bool handshake(const QUrl& target) {
    socket_.abort();
    socket_.connectToHost(target.host(), quint16(target.port()));
    if (!socket_.waitForConnected(kIoMs)) return false;
    QByteArray nonce(16, '\0');
    for (char& byte : nonce) byte = char(QRandomGenerator::global()->bounded(256));
    socket_.write("GET " + target.path().toUtf8() + " HTTP/1.1\r\nHost: " + target.authority().toUtf8() +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + nonce.toBase64() +
                  "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
      if (!socket_.bytesAvailable() && !socket_.waitForReadyRead(kIoMs)) return false;
      head += socket_.read(1);  // nothing past the head: frames follow it
    }
    return head.startsWith("HTTP/1.1 101");
  }

  bool sendText(const QByteArray& payload) {
    QByteArray frame;
    frame.append(char(0x81));  // the whole message, as text
    if (payload.size() < 126) {
      frame.append(char(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
      frame.append(char(0x80 | 126)).append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    } else {
      frame.append(char(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) frame.append(char(payload[i] ^ key[i % 4]));
    socket_.write(frame);
    return socket_.waitForBytesWritten(kIoMs) || socket_.bytesToWrite() == 0;
  }

  std::optional<QByteArray> readExactly(qint64 count) {
    QByteArray bytes;
    while (bytes.size() < count) {
      if (!socket_.bytesAvailable() && !socket_.waitForReadyRead(kIoMs)) return std::nullopt;
      bytes += socket_.read(count - bytes.size());
    }
    return bytes;
  }

  // The next text message, its fragments joined.
  std::optional<QByteArray> readText() {
    QByteArray message;
    for (;;) {
      std::optional<QByteArray> head = readExactly(2);
      if (!head) return std::nullopt;
      const bool last = quint8((*head)[0]) & 0x80;
      quint64 length = quint8((*head)[1]) & 0x7F;
      if (length >= 126) {
        std::optional<QByteArray> wide = readExactly(length == 126 ? 2 : 8);
        if (!wide) return std::nullopt;
        length = 0;
        for (char byte : *wide) length = length << 8 | quint8(byte);
      }
      std::optional<QByteArray> payload = readExactly(qint64(length));
      if (!payload) return std::nullopt;
      message += *payload;
      if (last) return message;
    }
  }

  QTcpSocket socket_;
  int lastId_ = 0;
};

}  // namespace tarn::room::testing
