#pragma once

// Puts a `tarn` command on the user's PATH: a symbolic link to the `tarn`
// that ships with the app, in the first usable standard bin folder; when no
// folder will take one, the command that makes it goes to the clipboard.
// Main thread only (it touches the clipboard). No shell is ever run.

#include <QString>
#include <QStringList>

namespace tarn::room {

// The folders tried, in order: /opt/homebrew/bin, /usr/local/bin and
// $HOME/.local/bin (the full home path). On Linux the first is normally
// missing and the second root's, so a user gets the third.
QStringList cliFolders();

// The command that links `cli` as /usr/local/bin/tarn, with the path quoted
// for a POSIX shell: whatever the path holds (quotes, spaces, "$(…)"), a
// shell reads it as one word, unchanged.
QString cliInstallCommand(const QString& cli);

// For each folder in turn: passed over unless it exists and is writable;
// "tarn is in <folder>" when <folder>/tarn already is a link to exactly
// `cli`; passed over when anything else stands there (a file, a folder, a
// link to something that exists); otherwise a link is made there, "Added
// tarn to <folder>", and a failure to make it (a dangling link standing
// there) passes the folder over. Never creates a folder or replaces a
// `tarn`. When no folder gave a result, the clipboard is cleared and holds
// cliInstallCommand(cli): "Copied the install command".
QString installCLI(const QString& cli, const QStringList& folders = cliFolders());

}  // namespace tarn::room
