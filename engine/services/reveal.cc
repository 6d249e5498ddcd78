/*
 * Reveals a path in the desktop file manager. revealPath runs checkPath first and only then a
 * runner, which by default is runReveal. runReveal asks the file manager over the session bus to
 * show the item, passed as a percent-encoded file URI. If that call fails, it opens the parent
 * folder with xdg-open instead. Both tool runs share the same timeout.
 */
#include "services/reveal.h"

#include <chrono>

#include "base/paths.h"
#include "runtime/run.h"
#include "services/file_checks.h"

namespace tarn {

namespace {

constexpr duration kRevealTimeout = std::chrono::seconds(10);

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

}  // namespace

std::string fileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (unreserved(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      // The high nibble comes first, then the low one: a space (0x20) becomes %20, and the byte
      // 0xC3 becomes %C3.
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

error runReveal(const std::string& path) {
  // The item list is GVariant text; the URI holds no quote or backslash.
  const error viaBus = run(kRevealTimeout, "", "gdbus",
                           {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['" + fileURI(path) + "']", "\"\""})
                           .err;
  if (viaBus.ok()) return viaBus;
  return run(kRevealTimeout, "", "xdg-open", {dirName(path)}).err;
}

error revealPath(const std::string& path, const revealRunner& runner) {
  if (error err = checkPath(path)) return err;
  return runner(path);
}

}  // namespace tarn
