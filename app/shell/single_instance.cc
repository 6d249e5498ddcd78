#include "shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

namespace tarn::room {

namespace {

using Clock = std::chrono::steady_clock;

constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "shown\n";
// A copy that is up answers at once; one that is stopped or hung never
// does, and waiting longer for it only delays the launch.
constexpr auto kAnswer = std::chrono::seconds(1);
// Claims take turns only for as long as a claim takes; a launch stuck in
// its own claim is not waited for longer than this.
constexpr auto kTurn = std::chrono::seconds(1);
// How often a copy looks whether its name still leads to its own socket.
constexpr auto kCheck = std::chrono::seconds(1);
// The copy that took the name over may still be starting; the one it took
// it from waits longer for its answer than a launch would, since no one
// waits on that copy.
constexpr auto kTakenOverAnswer = std::chrono::seconds(3);

QString systemError(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

bool sameUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

bool addressOf(const QString& path, sockaddr_un& address) {
  const QByteArray encoded = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, encoded.constData(), encoded.size());
  return true;
}

// Empty when `path` is a folder of ours that no one else may enter; else
// what is wrong with it. A link is never followed: it could lead anywhere.
QString privateFolderError(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return systemError(path, errno);
  if (S_ISLNK(info.st_mode)) return path + QStringLiteral(" is a link");
  if (!S_ISDIR(info.st_mode)) return path + QStringLiteral(" is not a folder");
  if (info.st_uid != ::geteuid()) return path + QStringLiteral(" belongs to another user");
  if ((info.st_mode & 077) != 0) return path + QStringLiteral(" is open to other users");
  return {};
}

// Makes `path` and any of its missing parents with mode 0700, but only in
// folders of this user's: root run with another user's $HOME (sudo -E)
// leaves nothing there that the user could not use. Those that exist are
// left as they are (a parent may well be a link, as a cache on another
// disk is). 0, or an errno for the first that could not be made.
int makeFolders(const QByteArray& path) {
  uid_t parentOwner = 0;
  for (qsizetype end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const QByteArray folder = path.left(end);
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0) {
      if (errno != ENOENT) return errno;
      if (parentOwner != ::geteuid()) return EACCES;
      // Something already there (a dangling link) is judged as it is.
      if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return errno;
      if (::lstat(folder.constData(), &info) != 0) return errno;
    }
    parentOwner = info.st_uid;
  }
  return 0;
}

// $XDG_CACHE_HOME, else $HOME/.cache; empty when neither is absolute.
QString cacheHome() {
  const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.startsWith(QLatin1Char('/'))) return cache;
  const QString home = qEnvironmentVariable("HOME");
  return home.startsWith(QLatin1Char('/')) ? home + QStringLiteral("/.cache") : QString();
}

// Empty when nothing or a socket is at `path`; anything else is not ours to
// replace (lstat: a link counts as something else).
QString notASocketError(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return errno == ENOENT ? QString() : systemError(path, errno);
  }
  if (!S_ISSOCK(info.st_mode)) return path + QStringLiteral(" is not a socket; leaving it alone");
  return {};
}

// Lets launches that start together claim one at a time, so that only one
// of them replaces a socket: they lock the socket's folder (no file of its
// own to leave behind). -1 when the turn did not come in time; the launch
// then goes on without it rather than wait on a stuck launch.
int takeTurn(const QString& socket) {
  const QByteArray folder = QFile::encodeName(QFileInfo(socket).path());
  const int lock = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return -1;
  const auto deadline = Clock::now() + kTurn;
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
      ::close(lock);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

}  // namespace

SingleInstance::Place SingleInstance::placeFor(const QString& settingsFile, const QString& runtimeDir,
                                               const QString& cacheHome, const QString& tempRoot) {
  const QByteArray hash = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256).toHex();
  const QString name = QStringLiteral("/tarn-room-") + QString::fromLatin1(hash.left(16));
  sockaddr_un address;
  if (runtimeDir.startsWith(QLatin1Char('/')) && privateFolderError(runtimeDir).isEmpty() &&
      addressOf(runtimeDir + name, address)) {
    return {runtimeDir + name, {}};
  }
  // Without a runtime folder (under sudo, or a session without a login
  // manager), a folder in the user's own home, where no other user can make
  // anything first. Only when the home has no room for it does the guard go
  // to the temp root, which every user may write to.
  if (cacheHome.startsWith(QLatin1Char('/'))) {
    const QString folder = QDir::cleanPath(cacheHome + QStringLiteral("/tarn-room"));
    if (makeFolders(QFile::encodeName(folder)) == 0) {
      if (QString error = privateFolderError(folder); !error.isEmpty()) return {{}, error};
      if (addressOf(folder + name, address)) return {folder + name, {}};
    }
  }
  // /tmp is open to every user, but its sticky bit keeps others from moving
  // or removing the folder once it is ours; one they made first is refused.
  const QString folder = tempRoot + QStringLiteral("/tarn-room-%1").arg(::geteuid());
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
    return {{}, systemError(folder, errno)};
  }
  if (QString error = privateFolderError(folder); !error.isEmpty()) return {{}, error};
  if (!addressOf(folder + name, address)) return {{}, folder + name + QStringLiteral(" is too long for a socket")};
  return {folder + name, {}};
}

SingleInstance::Place SingleInstance::placeFor(const QString& settingsFile) {
  return placeFor(settingsFile, qEnvironmentVariable("XDG_RUNTIME_DIR"), cacheHome(), QStringLiteral("/tmp"));
}

SingleInstance::SingleInstance(Place place, QObject* parent) : QObject(parent), place_(std::move(place)) {}

SingleInstance::~SingleInstance() {
  if (listener_ < 0) return;
  // A launch that took the name over from this copy made a socket of its
  // own in the same place: that one stays.
  if (holdsName()) ::unlink(QFile::encodeName(place_.socket).constData());
  stopListening();
}

SingleInstance::Claim SingleInstance::claim() { return claimWaiting(kAnswer); }

SingleInstance::Claim SingleInstance::claimWaiting(std::chrono::milliseconds answerWithin) {
  if (place_.socket.isEmpty()) return Claim::Unguarded;
  const int turn = takeTurn(place_.socket);
  const auto endTurn = qScopeGuard([turn] {
    if (turn >= 0) ::close(turn);
  });
  // A round ends without a result only when another launch bound the name
  // between our look and our bind; the next round asks that one.
  for (int round = 0; round < 3; ++round) {
    switch (ask(answerWithin)) {
      case Ask::Answered:
        return Claim::HandedOver;
      case Ask::Absent:
        if (listenReplacing(/*replace=*/false)) return Claim::First;
        break;
      case Ask::Stale:   // left by a copy that ended without removing it
      case Ask::Silent:  // a hung or stopped copy counts as gone
        if (listenReplacing(/*replace=*/true)) return Claim::First;
        break;
      case Ask::Failed:
        return Claim::Unguarded;
    }
    if (!place_.error.isEmpty()) return Claim::Unguarded;
  }
  place_.error = place_.socket + QStringLiteral(" keeps changing hands");
  return Claim::Unguarded;
}

SingleInstance::Ask SingleInstance::ask(std::chrono::milliseconds answerWithin) {
  if (QString error = notASocketError(place_.socket); !error.isEmpty()) {
    place_.error = error;
    return Ask::Failed;
  }
  sockaddr_un address;
  addressOf(place_.socket, address);
  const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (caller < 0) {
    place_.error = systemError(place_.socket, errno);
    return Ask::Failed;
  }
  const auto hangUp = qScopeGuard([caller] { ::close(caller); });
  const auto deadline = Clock::now() + answerWithin;
  if (::connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT) return Ask::Absent;
    if (errno == ECONNREFUSED) return Ask::Stale;
    if (errno == EAGAIN) return Ask::Silent;  // its queue is full: it takes no calls
    place_.error = systemError(place_.socket, errno);
    return Ask::Failed;
  }
  if (::send(caller, kShow.data(), kShow.size(), MSG_NOSIGNAL) != kShow.size()) return Ask::Silent;
  QByteArray reply;
  while (reply.size() < kShown.size()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Ask::Silent;
    pollfd ready{caller, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[16];
    const ssize_t got = ::recv(caller, buffer, sizeof buffer, 0);
    if (got == 0) break;
    if (got > 0) reply.append(buffer, got);
    else if (errno != EAGAIN && errno != EINTR) break;
  }
  return reply == kShown ? Ask::Answered : Ask::Silent;
}

// False with error() empty when another launch bound the name first.
bool SingleInstance::listenReplacing(bool replace) {
  const QByteArray path = QFile::encodeName(place_.socket);
  if (replace) {
    if (QString error = notASocketError(place_.socket); !error.isEmpty()) {
      place_.error = error;
      return false;
    }
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
      place_.error = systemError(place_.socket, errno);
      return false;
    }
  }
  sockaddr_un address;
  addressOf(place_.socket, address);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    place_.error = systemError(place_.socket, errno);
    return false;
  }
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) place_.error = systemError(place_.socket, errno);
    ::close(listener);
    return false;
  }
  struct stat info {};
  if (::listen(listener, SOMAXCONN) != 0 || ::lstat(path.constData(), &info) != 0) {
    place_.error = systemError(place_.socket, errno);
    ::unlink(path.constData());  // made just now by this bind
    ::close(listener);
    return false;
  }
  listener_ = listener;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::answer);
  if (!check_) {
    check_ = new QTimer(this);
    check_->setInterval(kCheck);
    connect(check_, &QTimer::timeout, this, &SingleInstance::checkName);
  }
  check_->start();
  return true;
}

// Whether the name still leads to the socket this copy made (lstat: a link
// there leads elsewhere, whatever it points at).
bool SingleInstance::holdsName() const {
  struct stat info {};
  return listener_ >= 0 && ::lstat(QFile::encodeName(place_.socket).constData(), &info) == 0 &&
         info.st_dev == device_ && info.st_ino == inode_;
}

void SingleInstance::stopListening() {
  if (listener_ < 0) return;
  delete notifier_;
  notifier_ = nullptr;
  ::close(listener_);
  listener_ = -1;
}

// A copy that was stopped or hung long enough lost its name to a later
// launch; it cannot tell until it runs again, and then both would run. So
// it claims again as a launch would: a live holder is asked to show itself
// in its place and this copy steps aside; a name that is simply gone (its
// socket file removed) is taken back.
void SingleInstance::checkName() {
  // The timer stops once this copy stepped aside; a look asked for before
  // that by answer() comes to nothing then.
  if (!check_->isActive() || holdsName()) return;
  stopListening();
  place_.error.clear();
  if (claimWaiting(kTakenOverAnswer) == Claim::HandedOver) {
    check_->stop();
    emit steppedAside();
  }
}

void SingleInstance::answer() {
  // A call that came while this copy was stopped may be from the launch
  // that took the name over meanwhile: that copy is the one to show. (The
  // notifier is not deleted from its own signal.)
  if (!holdsName()) {
    notifier_->setEnabled(false);
    QTimer::singleShot(0, this, &SingleInstance::checkName);
    return;
  }
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only root could reach into our folder besides us; it is not obeyed.
    if (!sameUser(fd)) {
      ::close(fd);
      continue;
    }
    auto* caller = new QLocalSocket(this);
    if (!caller->setSocketDescriptor(fd)) {
      ::close(fd);
      delete caller;
      continue;
    }
    connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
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
