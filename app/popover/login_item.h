#pragma once

// Opening Tarn Room at login, through the desktop's autostart folder: the
// entry $XDG_CONFIG_HOME/autostart/tarn-room.desktop (else under
// $HOME/.config). The environment is read on every call. Main thread only.

#include <QCoreApplication>
#include <QString>

namespace tarn::room {

QString loginItemFile();

// Whether the entry exists, runs `executable` and is not hidden
// (Hidden=true), which is how a desktop turns an entry off.
bool loginItemEnabled(const QString& executable = QCoreApplication::applicationFilePath());

// Writes the entry for `executable` (creating the autostart folder), or
// removes it. Callers read loginItemEnabled() afterwards for the outcome;
// the result only says whether the files changed as asked. The entry is
// written whole under a temporary name and renamed into place, so a link
// planted under its name is replaced, never written through.
bool setLoginItem(bool on, const QString& executable = QCoreApplication::applicationFilePath());

// The Exec value that runs `program` without arguments: the path between
// double quotes with the desktop entry escapes, so any path survives.
QString desktopExecValue(const QString& program);
// The program an Exec value runs (its first argument, unquoted); empty when
// the value does not parse.
QString desktopExecProgram(const QString& value);

}  // namespace tarn::room
