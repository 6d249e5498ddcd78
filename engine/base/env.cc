/*
 * Reads an environment variable, treating unset and empty alike so the fallback applies.
 */
#include "base/env.h"

#include <cstdlib>

namespace tarn {

std::string envOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace tarn
