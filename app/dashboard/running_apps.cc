/*
 * Walks the numeric entries of /proc and reads each one's exe link. An entry is left out when its
 * link fails to read, fills the whole buffer, or names a deleted file.
 */
#include "dashboard/running_apps.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include <QFile>

namespace tarn::room {

QStringList runningExecutables() {
  QStringList executables;
  DIR* proc = ::opendir("/proc");
  if (!proc) return executables;
  char target[4096];
  while (const dirent* entry = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink writes no terminator and gives no sign of truncation, so a result as long as the
    // buffer may be cut short and is skipped.
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) continue;
    QString path = QFile::decodeName(QByteArray(target, length));
    if (path.endsWith(QLatin1String(" (deleted)"))) continue;
    executables.append(std::move(path));
  }
  ::closedir(proc);
  return executables;
}

}  // namespace tarn::room
