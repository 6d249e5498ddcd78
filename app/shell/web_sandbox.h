#pragma once

// Whether the dashboard's web view can run here. Chromium refuses to run as
// root with its sandbox on: it ends the whole process that asked for the
// view. Tarn Room checks first and tells the user instead.

#include <sys/types.h>

#include <optional>

#include <QProcessEnvironment>
#include <QString>

namespace tarn::room {

// What to tell the user when the web view would refuse to run for this
// effective user and environment; none when it can run. The sandbox counts
// as off with QTWEBENGINE_DISABLE_SANDBOX set to anything but empty or 0,
// or --no-sandbox among QTWEBENGINE_CHROMIUM_FLAGS.
std::optional<QString> webViewRefusal(uid_t effectiveUser, const QProcessEnvironment& environment);

// The same for this process.
std::optional<QString> webViewRefusal();

}  // namespace tarn::room
