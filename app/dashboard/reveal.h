#pragma once

// Showing files in the file manager: the desktop's FileManager1 service
// (org.freedesktop.FileManager1 ShowItems), which opens their folders with
// the files selected. When the bus has no such service or the call fails,
// the folders holding them open through the desktop instead; a file itself
// is never opened, so nothing of it runs.
//
// Main thread. Returns at once: the call is answered on the event loop.

#include <QDBusConnection>
#include <QStringList>

namespace tarn::room {

void revealInFileManager(const QStringList& paths, const QDBusConnection& bus);

}  // namespace tarn::room
