#pragma once

// The native bridge: how the dashboard page, shown in the app's own window,
// asks the app to preview a file, show it in the file manager or move it to
// the Trash.
//
// The page posts {action, paths} to window.webkit.messageHandlers.tarn, a
// handler that a script of ours defines in the page's main frame before any
// of the page's own scripts run; the message crosses to C++ through a
// QWebChannel. The bridge accepts it only while the page in the view is the
// dashboard of the server the window started (http, host exactly 127.0.0.1,
// that server's port), checks every path, and answers by calling the page's
// window.tarnNative with {action, ok, paths[, error]}. Qt tells the receiver
// neither the frame nor the origin of a message: the script exists in the
// main frame only, and the window's navigation lock keeps anything but the
// loading page and that server out of the view, so the view's address is
// the sender's.
//
// Threads: main thread only. A move to the Trash runs on a pool thread; its
// answer comes back to the main thread and is dropped when the bridge is
// gone by then.

#include <optional>

#include <QDBusConnection>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QWebEnginePage;

namespace tarn::room {

class FilePreview;

// The result of checking one path the page sent: the path to act on, or the
// sentence to answer with.
struct Validation {
  QString path;     // standardised, never resolved: a link is acted on itself
  QString failure;  // empty on success

  bool ok() const { return failure.isEmpty(); }
};

// The object the page's channel sees as "tarn". QWebChannel publishes every
// public slot, signal and property of what it is given, so this carries one
// slot and nothing of the bridge's own.
class BridgeReceiver : public QObject {
  Q_OBJECT
 public:
  explicit BridgeReceiver(std::function<void(const QJsonValue&)> deliver, QObject* parent = nullptr)
      : QObject(parent), deliver_(std::move(deliver)) {}

 public slots:
  void postMessage(const QJsonValue& body) { deliver_(body); }

 protected:
  // QObject's deleteLater() is a public slot too, and so reachable from the
  // page; the receiver lives exactly as long as its bridge.
  bool event(QEvent* event) override;

 private:
  std::function<void(const QJsonValue&)> deliver_;
};

class NativeBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxPaths = 500;

  explicit NativeBridge(QObject* parent = nullptr);
  ~NativeBridge() override;

  // Makes `page` the bridge's page: its channel, the handler script (in
  // the main world, main frame only, at document creation) and the target
  // of replies. Once per page, before it loads anything.
  void attach(QWebEnginePage* page);

  // The port of the server the window started; messages are accepted only
  // while it is set.
  void setPort(std::optional<int> port) { port_ = port; }
  std::optional<int> port() const { return port_; }

  // Where reveals go: org.freedesktop.FileManager1 on this bus, else the
  // parent folder through the desktop. The session bus unless set.
  void setRevealBus(const QDBusConnection& bus) { revealBus_ = bus; }

  // One message from the page's handler. Dropped without an answer when the
  // view is not on the started server's page or the body is not an object
  // with a string "action"; every other message is answered.
  void receive(const QJsonValue& body);

  // Checks one path the page sent (see the texts in native_bridge.cc).
  static Validation validate(const QString& path);
  // Why a move to the Trash of these validated paths is refused, or none.
  static std::optional<QString> trashRefusal(const QStringList& paths);
  // The large files, apps and leftover paths of the state folder's
  // storage.json, read anew on each call; empty when it cannot be read.
  static QSet<QString> listedPaths();
  // Home, /Applications, /Users/Shared and /Volumes, each resolved.
  static QStringList allowedRoots();
  // The allowed roots and the user's own top folders, which are never acted
  // on as a whole.
  static QSet<QString> protectedPaths();
  // `path` with symbolic links resolved and "." and ".." removed; a path
  // that does not exist is only cleaned.
  static QString resolved(const QString& path);

  // The preview window of the last quick look; null before the first.
  FilePreview* preview() const;
  // Closes the preview window when it shows (the dashboard does on close).
  void closePreview();

 private:
  bool fromStartedServer() const;
  void act(const QString& action, const QStringList& raw, const QStringList& paths);
  void quickLook(const QStringList& paths);
  void trash(const QStringList& paths, const QStringList& raw);
  void finishTrash(const QStringList& raw, const QStringList& paths, const QStringList& moved,
                   const QString& firstError);
  void reply(const QString& action, bool ok, const QStringList& paths,
             const std::optional<QString>& error = std::nullopt);

  QPointer<QWebEnginePage> page_;
  std::optional<int> port_;
  QStringList previewItems_;
  QPointer<FilePreview> preview_;
  QDBusConnection revealBus_;
};

}  // namespace tarn::room
