#include "shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <QCryptographicHash>
#include <QLocalSocket>

namespace tarn::room {

namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "shown\n";
constexpr int kAnswerMs = 5000;
constexpr int kAttempts = 3;

bool sameUser(qintptr socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

}  // namespace

QString SingleInstance::nameFor(const QString& settingsFile) {
  const QByteArray hash = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("tarn-room-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(16)));
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
  server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::Claim SingleInstance::claim() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name_);
    if (socket.waitForConnected(kAnswerMs)) {
      if (!sameUser(socket.socketDescriptor())) {
        std::fprintf(stderr, "tarn-room: another user holds the name %s; starting without the one-copy guard\n",
                     qPrintable(name_));
        return Claim::Unguarded;
      }
      socket.write(kShow.data(), kShow.size());
      socket.waitForBytesWritten(kAnswerMs);
      QByteArray reply;
      while (reply.size() < kShown.size() && socket.waitForReadyRead(kAnswerMs)) reply += socket.readAll();
      if (reply == kShown) return Claim::HandedOver;
      // The holder took the call but did not answer: it may have been
      // ending meanwhile; try again, then start anyway.
    }
    // Nobody holds the name (or the holder just went): take it. Another
    // launch may take it first, and is asked on the next round.
    if (server_.listen(name_)) return Claim::First;
  }
  std::fprintf(stderr, "tarn-room: the running Tarn Room does not answer; starting another\n");
  return Claim::Unguarded;
}

void SingleInstance::answer() {
  while (QLocalSocket* caller = server_.nextPendingConnection()) {
    connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
    if (!sameUser(caller->socketDescriptor())) {
      caller->abort();
      caller->deleteLater();
      continue;
    }
    connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
      if (caller->bytesAvailable() < kShow.size()) return;
      const bool show = caller->read(kShow.size()) == kShow;
      if (show) caller->write(kShown.data(), kShown.size());
      caller->disconnectFromServer();
      if (show) emit showRequested();
    });
  }
}

}  // namespace tarn::room
