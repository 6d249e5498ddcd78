/*
 * Lexical path helpers built on cleanPath; joinPath, dirName and inside all pass their text
 * through it, while baseName works on the raw text. cleanPath walks the path one element at a
 * time, appending to an output string, and for each ".." it cuts back to the last separator.
 */
#include "base/paths.h"

namespace tarn {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of `out` that ".." may not cut into: the root, or leading ".."s.
  size_t floor = out.size();
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      i++;
      continue;
    }
    size_t j = i;
    while (j < n && path[j] != '/') j++;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        // For "a/b" followed by "..", the slash at 1 is found and the output is cut to "a". For
        // "a" followed by "..", no slash is found, so it is cut to the floor of 0, and the empty
        // result later becomes ".".
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
        // For a rooted path, cutting "/a" leaves "/", whose only slash is the root and must stay.
        if (!rooted || out.size() > 1) {
          // drop a separator left at the end
          if (out.size() > floor && out.back() == '/') out.pop_back();
        }
      } else if (!rooted) {
        // A relative path with nothing left to cut keeps the "..", and the floor moves past it so
        // a later ".." cannot remove it: "../a/.." gives "..", not ".".
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += elem;
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += p;
  }
  // When every part is empty the result is "", unlike cleanPath's ".".
  if (joined.empty()) return "";
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" give "/" rather than "", and cleaning drops it elsewhere: "/a/"
  // becomes "/a".
  return cleanPath(path.substr(0, slash + 1));
}

bool inside(std::string_view path, std::string_view folder) {
  const std::string p = cleanPath(path);
  const std::string f = cleanPath(folder);
  // The separator check after the prefix keeps "/a/bc" out of "/a/b". With folder "/", a match
  // would need a path starting "//", which no cleaned path does, so only "/" itself matches.
  return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

}  // namespace tarn
