#pragma once

// The dashboard's files, built into the program from engine/services/web/
// (page.html with its include lines expanded, storage.css, storage.js).
// Nothing is read from disk at run time.

#include <string_view>

namespace tarn {

extern const std::string_view pageHTML;
extern const std::string_view storageCSS;
extern const std::string_view storageJS;

}  // namespace tarn
