/*
 * Reads and writes the autostart desktop entry that starts the app at login. setLoginItem builds
 * the entry text with an Exec value from desktopExecValue and moves it into place by renaming a
 * temporary file. loginItemEnabled reads back at most 64 KiB, finds Exec and Hidden in the
 * [Desktop Entry] group through entryValue, and turns Exec into a program path with
 * desktopExecProgram. Both functions locate the file through loginItemFile, which reads the
 * environment on each call, so writer and reader agree only while XDG_CONFIG_HOME and HOME stay
 * the same.
 */
#include "popover/login_item.h"

#include <stdio.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tarn::room {
namespace {

// An empty XDG_CONFIG_HOME counts as unset and falls back to $HOME/.config.
QString autostartFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + QLatin1String("/.config");
  return config + QLatin1String("/autostart");
}

// A desktop entry's string values escape these with a backslash; the escape
// applies before (and is undone after) the Exec quoting.
QString escapeString(const QString& value) {
  QString escaped;
  for (QChar c : value) {
    switch (c.unicode()) {
      case '\\': escaped += QLatin1String("\\\\"); break;
      case '\n': escaped += QLatin1String("\\n"); break;
      case '\t': escaped += QLatin1String("\\t"); break;
      case '\r': escaped += QLatin1String("\\r"); break;
      default: escaped += c;
    }
  }
  return escaped;
}

QString unescapeString(const QString& value) {
  QString plain;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    // \s is read as a space even though escapeString never writes one.
    switch (value[++i].unicode()) {
      case 's': plain += QLatin1Char(' '); break;
      case 'n': plain += QLatin1Char('\n'); break;
      case 't': plain += QLatin1Char('\t'); break;
      case 'r': plain += QLatin1Char('\r'); break;
      default: plain += value[i];  // "\\" and anything unknown
    }
  }
  return plain;
}

// The [Desktop Entry] group's value for `key`, unescaped; none when absent.
std::optional<QString> entryValue(const QByteArray& file, const QString& key) {
  bool inEntry = false;
  // Lines split on \n only and are trimmed, so a trailing \r or indentation doesn't hide a key.
  // Any other group header stops matching until [Desktop Entry] appears again, and the first
  // matching line wins.
  for (const QByteArray& rawLine : file.split('\n')) {
    const QString line = QString::fromUtf8(rawLine).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Keys before any group header are ignored, as are lines without '='.
    if (!inEntry || equals < 0 || line.left(equals).trimmed() != key) continue;
    return unescapeString(line.mid(equals + 1).trimmed());
  }
  return std::nullopt;
}

}  // namespace

QString loginItemFile() { return autostartFolder() + QLatin1String("/tarn-room.desktop"); }

QString desktopExecValue(const QString& program) {
  QString quoted = QStringLiteral("\"");
  for (QChar c : program) {
    // For example, a"b becomes "a\"b" here, and escapeString below then doubles that backslash, so
    // the file holds "a\\"b".
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');  // field codes start with %
  }
  // The file escape is applied last, so desktopExecProgram must undo it first.
  return escapeString(quoted + QLatin1Char('"'));
}

QString desktopExecProgram(const QString& value) {
  const QString line = unescapeString(value).trimmed();
  QString program;
  if (line.startsWith(QLatin1Char('"'))) {
    qsizetype i = 1;
    for (; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
      // A backslash drops itself and keeps the next character, whatever it is, including a quote
      // that would otherwise close the path.
      if (line[i] == QLatin1Char('\\') && i + 1 < line.size()) ++i;
      program += line[i];
    }
    // Anything after the closing quote, such as arguments, is ignored.
    if (i == line.size()) return QString();  // no closing quote
  } else {
    // An unquoted value ends at its first space: "/opt/Tarn Room/tarn-room" yields /opt/Tarn.
    program = line.section(QLatin1Char(' '), 0, 0);
  }
  // %% collapses back to %; a lone % is left as it is.
  return program.replace(QLatin1String("%%"), QLatin1String("%"));
}

bool loginItemEnabled(const QString& executable) {
  QFile file(loginItemFile());
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Only the first 64 KiB is read, so an entry longer than that is judged by that part alone.
  const QByteArray content = file.read(64 * 1024);
  const std::optional<QString> exec = entryValue(content, QStringLiteral("Exec"));
  if (!exec || desktopExecProgram(*exec) != executable) return false;
  // A missing Hidden compares unequal to "true", so the entry counts as shown; only the exact
  // value true hides it.
  return entryValue(content, QStringLiteral("Hidden")) != QLatin1String("true");
}

bool setLoginItem(bool on, const QString& executable) {
  const QString path = loginItemFile();
  if (!on) {
    // The outcome comes from looking afterwards, not from remove(): a file already gone counts as
    // success, and a dangling link left at the name counts as failure.
    QFile::remove(path);
    const QFileInfo left(path);
    return !left.exists() && !left.isSymLink();
  }
  if (!QDir().mkpath(autostartFolder())) return false;
  // Made in the autostart folder itself, so the rename below stays on one file system and puts the
  // whole entry in place in one step.
  QTemporaryFile file(path + QLatin1String(".XXXXXX"));
  if (!file.open()) return false;
  const QString entry = QLatin1String("[Desktop Entry]\nType=Application\nName=Tarn Room\nExec=") +
                        desktopExecValue(executable) + QLatin1Char('\n');
  if (file.write(entry.toUtf8()) < 0 || !file.flush()) return false;
  // Permissions like any file the user makes, not QTemporaryFile's 0600.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  // ::rename replaces whatever stands at the name, a link included, whereas QFile::rename refuses
  // an existing destination.
  if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
    return false;
  // Reached only after a successful rename; on any earlier return the QTemporaryFile deletes its
  // file.
  file.setAutoRemove(false);
  return true;
}

}  // namespace tarn::room
