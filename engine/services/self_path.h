#pragma once

// The running program's own path, as the background service, the printed
// hooks and the hook's detached watch round name it.

#include <string>
#include <string_view>

namespace tarn {

// The executable the system reports, else the name the program was started
// by (a relative one taken against the working folder, without a leading
// "./"; a bare one looked up on PATH), with every symbolic link resolved;
// the unresolved path when resolving fails; "tarn" when there is no path at
// all. A tarn started through a link names the file the link points to.
std::string selfPath();

// The same from given parts: `reported` from the system ("" for none),
// `startName` the program's first argument, `cwd` the working folder.
std::string selfPathFrom(std::string_view reported, std::string_view startName, std::string_view cwd);

}  // namespace tarn
