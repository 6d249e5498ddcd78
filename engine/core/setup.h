#pragma once

// The setup switches: tool settings that make agent worktrees share what is
// already on disk, kept as environment variables in env.sh in the
// configuration folder, which the user's zsh reads through one line in
// ~/.zshrc. The state of the switches is env.sh alone; every call reads it
// again. Nothing is locked: when two writers meet, the last write wins. Any
// thread may call these.

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/report.h"

namespace tarn {

// The switches (go-trimpath, uv-clone) then the tips (cargo-shared, pnpm),
// with each switch's state read from env.sh and the process's own
// environment (GOFLAGS, UV_LINK_MODE).
std::vector<SetupItem> setupItems();

// Switches the setting `id` on or off in env.sh, then makes sure ~/.zshrc
// reads the file (also when switching off). Errors: `unknown setting "id"`
// for an id that is no switch (a tip's included), else the system's error
// of making the configuration folder, writing env.sh, or opening or
// appending to ~/.zshrc (after env.sh was written).
error applySetup(const std::string& id, bool on);

// env.sh in the configuration folder.
std::string envFilePath();

// The variables env.sh holds ("export NAME=value" lines, also behind "# "),
// without the quotes at the ends of each value; empty when it cannot be read.
std::map<std::string, std::string> readEnvFile();

// Writes env.sh whole, through a temporary file renamed over it (made 0644
// when missing, else keeping its mode; the folder 0755; a link in its place
// is an error and stays untouched):
// the two comment lines, then the variables by name. GOFLAGS is added to
// the shell's own GOFLAGS and repeated in a comment so it reads back. Names
// that are no shell variable names are left out; values that hold anything
// but letters, digits and _-./:,+=@% are quoted so the shell reads them as
// the same text.
error writeEnvFile(const std::map<std::string, std::string>& vars);

// The line of ~/.zshrc that sources env.sh; the home folder in its path is
// written as $HOME.
std::string profileLine();

// Appends profileLine() to ~/.zshrc unless the file already holds it. A
// linked ~/.zshrc is written through its link (dotfiles often are); a FIFO
// or device there is an error; its mode is never changed.
error ensureProfileLine();

}  // namespace tarn
