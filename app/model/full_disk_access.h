#pragma once

// Whether the app may read the user's protected folders, probed the way the
// system guards them: by listing folders that need Full Disk Access. Linux
// guards no such folders, so there the probe folders are missing and the
// answer is yes; the settings page does not exist either.

#include <functional>

#include <QString>

namespace tarn::room {

// Lists a folder's entries: 0 when that succeeds, else the errno of the
// failure.
using FolderLister = std::function<int(const QString& folder)>;
int listFolder(const QString& folder);

// Probes home + "/Library/Mail", then home + "/Library/Safari": a listing
// that succeeds means yes; one refused with EACCES or EPERM means no; any
// other failure (a missing folder) says nothing and the next probe is
// tried. Without an answer from either, yes. Never fails.
bool hasFullDiskAccess(const QString& home, const FolderLister& list = listFolder);
// The same for the user's home folder.
bool hasFullDiskAccess();

// Opens the system's Full Disk Access settings. Linux has none: does nothing.
void openFullDiskAccessSettings();

}  // namespace tarn::room
