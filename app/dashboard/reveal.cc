/*
 * Builds a FileManager1 ShowItems call from each path as a fully encoded file URI, plus an empty
 * string as the second argument, and sends it without waiting. It falls back to openFolders when
 * the bus is not connected at the start, or when the reply comes back as an error.
 */
#include "dashboard/reveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tarn::room {

namespace {

void openFolders(const QStringList& paths) {
  QStringList folders;
  for (const QString& path : paths) {
    const QString folder = QFileInfo(path).path();
    // Duplicates are dropped so a folder opens once: /a/x and /a/y give only /a.
    if (!folders.contains(folder)) folders.append(folder);
  }
  for (const QString& folder : folders) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

void revealInFileManager(const QStringList& paths, const QDBusConnection& bus) {
  if (paths.isEmpty()) return;
  if (!bus.isConnected()) {
    openFolders(paths);
    return;
  }
  QStringList uris;
  for (const QString& path : paths) uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // paths is captured by value because the reply arrives after this function has returned; the
  // watcher deletes itself once finished.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [paths](QDBusPendingCallWatcher* done) {
    if (done->isError()) openFolders(paths);
    done->deleteLater();
  });
}

}  // namespace tarn::room
