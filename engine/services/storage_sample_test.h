#pragma once

// Storage records for the services' tests, with only the fields a test
// cares about set.

#include <string>

#include "base/paths.h"
#include "storage/records.h"

namespace tarn {

inline LargeFile largeFile(const std::string& path) {
  LargeFile f;
  f.Path = path;
  f.Name = baseName(path);
  return f;
}

inline App app(const std::string& path, bool builtIn = false) {
  App a;
  a.Path = path;
  a.Name = baseName(path);
  a.System = builtIn;
  return a;
}

}  // namespace tarn
