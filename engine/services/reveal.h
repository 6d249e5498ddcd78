#pragma once

// Showing a file in the desktop's file manager with the file selected. The
// file itself is never handed to an opener: opening it could run a program
// or a launcher file. Any thread may call these.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarn {

// A file URI of the absolute path: "file://" and the path with every byte
// outside A-Z a-z 0-9 / . _ ~ - percent-encoded, so the text needs no
// quoting wherever it is passed on.
std::string fileURI(std::string_view path);

// Shows the path: the file manager's ShowItems call over the session bus
// (gdbus, 10 seconds), else the parent folder opened with xdg-open (10
// seconds). The error of the last attempt, or none.
error runReveal(const std::string& path);

using revealRunner = std::function<error(const std::string& path)>;

// checkPath, then the runner; the first error or none.
error revealPath(const std::string& path, const revealRunner& runner = runReveal);

}  // namespace tarn
