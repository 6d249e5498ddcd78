/*
 * Receives {action, paths} messages from the dashboard page over a QWebChannel, checks every path,
 * and then previews the files, reveals them in the file manager or moves them to the Trash,
 * answering through the page's window.tarnNative. attach wires the channel, a receiver that
 * forwards to receive, and the handler script into the page. receive filters by the view's address
 * and by message shape, validates each path, and hands the cleaned paths to act. Trash moves run
 * on a pool thread and come back by a queued call guarded by a QPointer. The static checks share
 * allowedRoots and resolved, and read the file system and storage.json anew on each call.
 */
#include "dashboard/native_bridge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRunnable>
#include <QThreadPool>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "dashboard/file_preview.h"
#include "dashboard/reveal.h"
#include "dashboard/running_apps.h"
#include "engine/platform/trash.h"
#include "model/engine.h"
#include "model/json_fields.h"

namespace tarn::room {

namespace {

// Defines window.webkit.messageHandlers.tarn in the page, the way the page
// finds the app's handler, on top of Qt's channel script (%1), which stays
// local to this function. Messages posted before the channel is up wait in
// order; each is copied when posted, as a script message is.
constexpr char kHandlerScript[] = R"JS((function () {
%1
  var receiver = null;
  var waiting = [];
  function post(body) {
    var text = JSON.stringify(body);
    var copy = text === undefined ? null : JSON.parse(text);
    if (receiver) receiver.postMessage(copy); else waiting.push(copy);
  }
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.tarn = { postMessage: post };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    receiver = channel.objects.tarn;
    waiting.splice(0).forEach(function (body) { receiver.postMessage(body); });
  });
})();
)JS";

// Qt's bundled qwebchannel.js from the resources, substituted for %1 in kHandlerScript; an empty
// string when it cannot be opened.
QString channelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// The last component of a cleaned absolute path ("/" for the root).
QString nameOf(const QString& path) {
  // Without this case the root would give "", since nothing follows its only slash.
  if (path == QLatin1String("/")) return path;
  // "/home/u/a.bin" has its last slash at index 7, so mid(8) gives "a.bin"; a string without a
  // slash gives lastIndexOf -1 and comes back whole.
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "Sleepy.app" → "Sleepy"; a leading dot starts no extension.
QString withoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "Sleepy.app" has its dot at 6 and gives "Sleepy"; "a.tar.gz" gives "a.tar"; ".hidden" has its
  // dot at 0 and stays whole.
  return dot > 0 ? name.left(dot) : name;
}

// Follows links, so a dangling link does not exist.
bool exists(const QString& path) {
  struct stat info;
  // stat and not lstat, so a link counts by its target.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// Plain prefix matching is not enough: "/Users/SharedX" starts with "/Users/Shared", but the next
// character is 'X', not '/', so it is refused. A root ending in '/', such as "/", contains every
// path that starts with it.
bool insideOrAt(const QString& path, const QString& root) {
  return path == root || (path.startsWith(root) && path.size() > root.size() &&
                          (root.endsWith(QLatin1Char('/')) || path[root.size()] == QLatin1Char('/')));
}

// Where the entry at `path` really is: its folder resolved, its own name
// kept, so a link is a link and not its target.
QString realLocation(const QString& path) {
  // Only the folder is canonicalised. For "/home/u/link.app", the result stays ".../link.app" even
  // when that link points elsewhere, so running programs are compared with the link's own place.
  const QString folder = NativeBridge::resolved(QFileInfo(path).path());
  // The root folder already ends in '/', so no second slash is added.
  return (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + nameOf(path);
}

// Array element reader for leftover paths: nullopt for a non-string, which lets the scan reject
// the element.
std::optional<QString> stringElement(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return QString::fromStdString(value.get<std::string>());
}

// One entry of "large_files" or "apps": its "path" must be a string, else nullopt.
std::optional<QString> pathOfFile(const nlohmann::json& value) {
  JsonFields fields(value);
  QString path = fields.requiredString("path");
  if (!fields.ok()) return std::nullopt;
  return path;
}

// A leftover without "paths", or with null, still gives a list, an empty one; only a bad element
// makes it nullopt.
std::optional<QStringList> pathsOfLeftover(const nlohmann::json& value) {
  JsonFields fields(value);
  std::vector<QString> paths = fields.optionalArray<QString>("paths", stringElement);
  if (!fields.ok()) return std::nullopt;
  return QStringList(paths.begin(), paths.end());
}

// The engine's move by descriptor, from the allowed root the path lies in
// (as written or resolved): no link below the root is followed, so a folder
// swapped for a link meanwhile cannot send another file to the Trash, and
// nothing is copied when the file's own file system has no Trash.
bool moveToTrash(const QString& path, QString* error) {
  // The roots as written and, below, in resolved form, so a path spelled through either form finds
  // its root.
  QStringList roots = {QDir::homePath(), QStringLiteral("/Applications"), QStringLiteral("/Users/Shared"),
                       QStringLiteral("/Volumes")};
  roots += NativeBridge::allowedRoots();
  for (const QString& root : roots) {
    // A root itself is never moved; the loop goes on to look for a root that strictly contains the
    // path.
    if (path == root || !insideOrAt(path, root)) continue;
    const platform::trashStep step = platform::moveToTrash(QFile::encodeName(root).toStdString(),
                                                           QFile::encodeName(path).toStdString(), nullptr);
    // The first root that contains the path decides: after a failure no other root is tried.
    if (step.err == 0) return true;
    // The Trash is at fault, not the way to the file.
    if (!step.trashFault.empty()) {
      *error = QString::fromLocal8Bit(step.trashFault);
      return false;
    }
    // Buffer for strerror_r's message text.
    char text[256];
    *error = step.err == ELOOP ? nameOf(path) + QStringLiteral(" is reached through a symlink")
                               : QString::fromLocal8Bit(step.failed) + QStringLiteral(": ") +
                                     QString::fromLocal8Bit(strerror_r(step.err, text, sizeof text));
    // ELOOP reads as "big.bin is reached through a symlink"; any other failure reads as the failed
    // step, ": " and the system's message.
    return false;
  }
  *error = nameOf(path) + QStringLiteral(" is outside your own folders");
  // Reached only when no root strictly contains the path.
  return false;
}

}  // namespace

// deleteLater() from the page arrives as DeferredDelete; it is swallowed, so the page cannot end
// the receiver, and the bridge deletes it instead.
bool BridgeReceiver::event(QEvent* event) {
  if (event->type() == QEvent::DeferredDelete) return true;
  return QObject::event(event);
}

// Reveals use the session bus until setRevealBus replaces it.
NativeBridge::NativeBridge(QObject* parent) : QObject(parent), revealBus_(QDBusConnection::sessionBus()) {}

// preview_ is made without a parent, so the bridge owns it; deleting a null QPointer does nothing.
NativeBridge::~NativeBridge() { delete preview_; }

void NativeBridge::attach(QWebEnginePage* page) {
  page_ = page;
  // Parented to the page, so the channel goes when the page does.
  auto* channel = new QWebChannel(page);
  // The receiver is the channel's child and calls back into this bridge through the captured this.
  auto* receiver = new BridgeReceiver([this](const QJsonValue& body) { receive(body); }, channel);
  // If the bridge goes first, the receiver is deleted with it, so no later message reaches a dead
  // bridge. If the page goes first, the channel deletes the receiver and this connection ends with
  // it.
  connect(this, &QObject::destroyed, receiver, [receiver] { delete receiver; });
  // The name the handler script reads as channel.objects.tarn.
  channel->registerObject(QStringLiteral("tarn"), receiver);
  // Main world, so the page's own scripts see qt.webChannelTransport and the handler.
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("tarn-handler"));
  // At document creation, so the handler exists before any script of the page runs.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Sub-frames get no handler; only the main frame can post.
  script.setRunsOnSubFrames(false);
  // %1 takes Qt's channel script inside the wrapping function, so QWebChannel stays local to it.
  script.setSourceCode(QString::fromLatin1(kHandlerScript).arg(channelScript()));
  page->scripts().insert(script);
}

bool NativeBridge::fromStartedServer() const {
  // With no port set, nothing is accepted.
  if (!page_ || !port_) return false;
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
         url.port() == *port_;
}

void NativeBridge::receive(const QJsonValue& body) {
  if (!fromStartedServer()) return;
  // Non-objects and {} are dropped without an answer, as is a body without a string action.
  if (!body.isObject() || body.toObject().isEmpty()) return;
  const QJsonObject message = body.toObject();
  if (!message.value(QLatin1String("action")).isString()) return;
  const QString action = message.value(QLatin1String("action")).toString();

  QStringList raw;
  // A "paths" value that is not an array reads as an empty one, and non-string entries are
  // skipped: [1, null, {}] leaves raw empty.
  for (const QJsonValue& path : message.value(QLatin1String("paths")).toArray()) {
    if (path.isString()) raw.append(path.toString());
  }
  // The count is taken after filtering: 500 strings pass and 501 are refused; the refusal carries
  // no paths.
  if (raw.isEmpty() || raw.size() > kMaxPaths) {
    reply(action, false, {}, QStringLiteral("No files to act on"));
    return;
  }
  QStringList paths;
  for (const QString& path : raw) {
    // The first failing path ends the message, and the answer carries every raw string the page
    // sent.
    Validation checked = validate(path);
    if (!checked.ok()) {
      reply(action, false, raw, checked.failure);
      return;
    }
    paths.append(checked.path);
  }
  // raw goes into answers and the cleaned paths into the work.
  act(action, raw, paths);
}

// Only called after every path has passed validation, so even an unknown action is answered only
// then.
void NativeBridge::act(const QString& action, const QStringList& raw, const QStringList& paths) {
  if (action == QLatin1String("quicklook")) {
    // quickLook sends its own answer.
    quickLook(paths);
  } else if (action == QLatin1String("reveal")) {
    revealInFileManager(paths, revealBus_);
    // The answer is ok at once, without waiting for the file manager.
    reply(action, true, raw);
  } else if (action == QLatin1String("trash")) {
    // Refusals are checked for all paths before anything moves.
    if (std::optional<QString> refusal = trashRefusal(paths)) {
      reply(action, false, raw, *refusal);
    } else {
      // Answered later, from finishTrash.
      trash(paths, raw);
    }
  } else {
    reply(action, false, raw, QStringLiteral("Unknown action"));
  }
}

// The steps run in order: shape, cleaning, existence, the root check, then the whole-folder check.
// The last two use the resolved path, so a home link to /etc fails and ".../Caches/../Caches" is
// caught. The result is the cleaned, unresolved path, so a link is acted on itself.
Validation NativeBridge::validate(const QString& path) {
  // A NUL would cut the path short when it is encoded for stat.
  if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
    return {QString(), QStringLiteral("Not an absolute path")};
  }
  const QString standard = QDir::cleanPath(path);
  const QString name = nameOf(standard);
  // exists() follows links, so a dangling link reads as "no longer exists".
  if (!exists(standard)) return {QString(), name + QStringLiteral(" no longer exists")};
  const QString real = resolved(standard);
  const QStringList roots = allowedRoots();
  if (std::none_of(roots.begin(), roots.end(), [&](const QString& root) { return insideOrAt(real, root); })) {
    return {QString(), name + QStringLiteral(" is outside your own folders")};
  }
  if (protectedPaths().contains(real)) return {QString(), name + QStringLiteral(" is a whole folder of your Mac")};
  return {standard, QString()};
}

QString NativeBridge::resolved(const QString& path) {
  // canonicalFilePath is empty for a path that does not exist; such a path is then only cleaned.
  const QString real = QFileInfo(path).canonicalFilePath();
  return real.isEmpty() ? QDir::cleanPath(path) : real;
}

QStringList NativeBridge::allowedRoots() {
  // Each root is resolved, so a root that is itself a link compares in its real form against
  // resolved paths.
  return {resolved(QDir::homePath()), resolved(QStringLiteral("/Applications")),
          resolved(QStringLiteral("/Users/Shared")), resolved(QStringLiteral("/Volumes"))};
}

QSet<QString> NativeBridge::protectedPaths() {
  static const char* const kHomeFolders[] = {
      "Library",        "Library/Application Support", "Library/Containers", "Library/Group Containers",
      "Library/Caches", "Library/Preferences",         "Library/Mail",       "Library/Messages",
      "Library/Mobile Documents", "Desktop",           "Documents",          "Downloads",
      "Movies",         "Music",                       "Pictures",           "Public",
      "Applications"};
  // Only exact matches are protected: files inside these folders stay allowed.
  const QStringList roots = allowedRoots();
  QSet<QString> paths(roots.begin(), roots.end());
  const QString home = resolved(QDir::homePath());
  // Built on the resolved home, the same form validate compares.
  for (const char* folder : kHomeFolders) paths.insert(home + QLatin1Char('/') + QLatin1String(folder));
  return paths;
}

QSet<QString> NativeBridge::listedPaths() {
  QFile file(Engine::stateDir() + QStringLiteral("/storage.json"));
  // A missing, unreadable or malformed file gives an empty set, so trashRefusal then refuses every
  // path.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  std::optional<nlohmann::json> json = parseJson(std::string_view(text.constData(), text.size()));
  if (!json) return {};
  JsonFields scan(*json);
  // Only these three lists are read; any other key is ignored.
  std::vector<QString> large = scan.optionalArray<QString>("large_files", pathOfFile);
  std::vector<QString> apps = scan.optionalArray<QString>("apps", pathOfFile);
  std::vector<QStringList> leftovers = scan.optionalArray<QStringList>("leftovers", pathsOfLeftover);
  // One bad element in any list empties the whole result, not just that list.
  if (!scan.ok()) return {};
  QSet<QString> listed(large.begin(), large.end());
  listed.unite(QSet<QString>(apps.begin(), apps.end()));
  for (const QStringList& group : leftovers) listed.unite(QSet<QString>(group.begin(), group.end()));
  return listed;
}

std::optional<QString> NativeBridge::trashRefusal(const QStringList& paths) {
  // Paths are matched as exact strings in validate's cleaned form, not resolved, so storage.json
  // must list that same spelling.
  const QSet<QString> listed = listedPaths();
  for (const QString& path : paths) {
    // The listing check runs for every path before any running-program check.
    if (!listed.contains(path)) return nameOf(path) + QStringLiteral(" isn't in Tarn Room's last scan");
  }
  const QStringList running = runningExecutables();
  for (const QString& path : paths) {
    // A link to an app folder is judged at its own place: the program running in the target is not
    // inside the link.
    const QString real = realLocation(path);
    if (std::any_of(running.begin(), running.end(), [&](const QString& exe) { return insideOrAt(exe, real); })) {
      // An executable at ".../Sleepy.app/Contents/sleepy" lies inside ".../Sleepy.app", which
      // gives "Quit Sleepy first".
      return QStringLiteral("Quit ") + withoutExtension(nameOf(path)) + QStringLiteral(" first");
    }
  }
  return std::nullopt;
}

void NativeBridge::trash(const QStringList& paths, const QStringList& raw) {
  // The QPointer is only read back on the main thread, where the bridge is destroyed.
  QPointer<NativeBridge> self(this);
  // The lambda holds its own copies of the lists. Paths move one by one, a failure does not stop
  // the rest, and only the first error text is kept.
  QThreadPool::globalInstance()->start(QRunnable::create([self, paths, raw] {
    QStringList moved;
    QString firstError;
    for (const QString& path : paths) {
      QString error;
      if (moveToTrash(path, &error)) {
        moved.append(path);
      } else if (firstError.isEmpty()) {
        firstError = error;
      }
    }
    // Back to the main thread, where the bridge lives or is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, raw, paths, moved, firstError] {
          // A bridge destroyed meanwhile gets no call, and the page gets no answer.
          if (self) self->finishTrash(raw, paths, moved, firstError);
        },
        Qt::QueuedConnection);
  }));
}

void NativeBridge::finishTrash(const QStringList& raw, const QStringList& paths, const QStringList& moved,
                               const QString& firstError) {
  const QString action = QStringLiteral("trash");
  // None moved: ok is false, with the raw paths and the first error.
  if (moved.isEmpty()) {
    reply(action, false, raw, firstError);
  } else if (moved.size() == paths.size()) {
    // All moved: ok is true, with the cleaned paths.
    reply(action, true, moved);
  } else {
    // Partly moved: only the moved paths are listed, with the count of the rest; 3 paths with 2
    // moved give "1 could not be moved".
    reply(action, false, moved, QStringLiteral("%1 could not be moved").arg(paths.size() - moved.size()));
  }
}

void NativeBridge::quickLook(const QStringList& paths) {
  // The items are kept in a member, and the one preview window is made once and reused.
  previewItems_ = paths;
  if (!preview_) preview_ = new FilePreview();
  // Over the dashboard, as Quick Look opens over the window asking, and
  // framed as the window manager frames the dashboard.
  QRect over;
  QMargins frame;
  // Without a page or a view, an empty rectangle and zero margins are passed on.
  if (QWebEngineView* view = page_ ? QWebEngineView::forPage(page_) : nullptr) {
    const QWidget* dashboard = view->window();
    over = dashboard->frameGeometry();
    const QRect inner = dashboard->geometry();
    // The frame's thickness on each side: a frame of (100,70)-(900,670) around an inner area of
    // (104,100)-(896,666) gives the margins 4, 30, 4, 4.
    frame = QMargins(inner.left() - over.left(), inner.top() - over.top(), over.right() - inner.right(),
                     over.bottom() - inner.bottom());
  }
  preview_->showItems(previewItems_, over, frame);
  // Answered ok as soon as the window is asked to show.
  reply(QStringLiteral("quicklook"), true, paths);
}

FilePreview* NativeBridge::preview() const { return preview_; }

void NativeBridge::closePreview() {
  // Closes the preview only when it is showing.
  if (preview_ && preview_->isVisible()) preview_->close();
}

void NativeBridge::reply(const QString& action, bool ok, const QStringList& paths,
                         const std::optional<QString>& error) {
  // Without a page there is no one to answer, so nothing is sent.
  if (!page_) return;
  QJsonObject answer{{QStringLiteral("action"), action},
                     {QStringLiteral("ok"), ok},
                     {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
  if (error) answer.insert(QStringLiteral("error"), *error);
  const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
  // The compact JSON goes in as the call's argument; the && check means a page without tarnNative
  // runs nothing.
  page_->runJavaScript(QStringLiteral("window.tarnNative && window.tarnNative(%1)").arg(QString::fromUtf8(json)));
}

}  // namespace tarn::room
