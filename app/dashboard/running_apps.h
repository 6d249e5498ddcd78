#pragma once

// Which programs run, for the bridge's refusal to move a running app to the
// Trash. Linux has no bundles: a program runs from a path when the
// executable of a process (/proc/<pid>/exe) is that path or lies inside it.

#include <QStringList>

namespace tarn::room {

// The executables of the processes this user can see, resolved as the
// kernel names them. Processes that end while being read, and those whose
// executable cannot be read or was deleted, are left out. Any thread.
QStringList runningExecutables();

}  // namespace tarn::room
