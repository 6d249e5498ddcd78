#include "popover/install_cli.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace tarn::room {
namespace {

// The link's stored destination, byte for byte; none when `path` is not a
// symbolic link.
std::optional<QByteArray> linkDestination(const QByteArray& path) {
  QByteArray destination(PATH_MAX, Qt::Uninitialized);
  const ssize_t length = ::readlink(path.constData(), destination.data(), destination.size());
  if (length < 0 || length >= destination.size()) return std::nullopt;
  destination.truncate(length);
  return destination;
}

// Inside single quotes a POSIX shell takes every byte as it is, except the
// closing quote itself: each ' ends the quoted part, adds an escaped quote
// and opens a new one.
QString shellQuote(const QString& word) {
  QString quoted = word;
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

QStringList cliFolders() {
  return {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
          QDir::homePath() + QLatin1String("/.local/bin")};
}

QString cliInstallCommand(const QString& cli) {
  return QLatin1String("ln -s ") + shellQuote(cli) + QLatin1String(" /usr/local/bin/tarn");
}

QString installCLI(const QString& cli, const QStringList& folders) {
  // The link must work from any folder.
  const QByteArray target = QFile::encodeName(QFileInfo(cli).absoluteFilePath());
  for (const QString& folder : folders) {
    const QByteArray encodedFolder = QFile::encodeName(folder);
    // A missing folder fails the check too: none is ever created.
    if (::access(encodedFolder.constData(), W_OK) != 0) continue;
    const QByteArray link = encodedFolder + "/tarn";
    if (linkDestination(link) == target) return QLatin1String("tarn is in ") + folder;
    struct stat existing;
    if (::stat(link.constData(), &existing) == 0) continue;  // another tarn stays
    if (::symlink(target.constData(), link.constData()) == 0) return QLatin1String("Added tarn to ") + folder;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(cliInstallCommand(QFile::decodeName(target)));
  return QStringLiteral("Copied the install command");
}

}  // namespace tarn::room
