#pragma once

// Children that end with the app. The watcher and the dashboard's server
// the app starts must not outlive it, however it ends (a crash or SIGKILL
// included, where no aboutToQuit runs): the kernel sends them SIGTERM when
// the process that started them dies. A scan (`status`, `disk`) is not
// tied this way: it finishes its report.json or storage.json on its own.

#include <sys/types.h>

#include <functional>

namespace tarn::room {

// In the child, between fork and exec (async-signal-safe calls only): asks
// for SIGTERM on the death of `parent`, then checks that `parent` is still
// the parent, since it may have died before the request was made; the
// child ends at once if it has.
void endWithParentInChild(pid_t parent);

// A child process modifier (QProcess::setChildProcessModifier) doing the
// above for the calling process.
std::function<void()> endWithThisProcess();

}  // namespace tarn::room
