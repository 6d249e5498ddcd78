/*
 * Lists folders with opendir/readdir and maps the outcome to an errno, which the Full Disk Access
 * probe reads.
 */
#include "model/full_disk_access.h"

#include <dirent.h>

#include <cerrno>

#include <QDir>
#include <QFile>

namespace tarn::room {

int listFolder(const QString& folder) {
  DIR* dir = opendir(QFile::encodeName(folder).constData());
  if (!dir) return errno;
  // readdir returns null both at the end and on error; only a nonzero errno afterwards marks the
  // error.
  errno = 0;
  while (readdir(dir)) {
  }
  int error = errno;
  closedir(dir);
  return error;
}

bool hasFullDiskAccess(const QString& home, const FolderLister& list) {
  for (const char* probe : {"/Library/Mail", "/Library/Safari"}) {
    int error = list(home + QLatin1String(probe));
    if (error == 0) return true;
    if (error == EACCES || error == EPERM) return false;
  }
  return true;
}

bool hasFullDiskAccess() { return hasFullDiskAccess(QDir::homePath()); }

void openFullDiskAccessSettings() {}

}  // namespace tarn::room
