#pragma once

// Lexical path handling with the rules our users' paths need: no file system
// access, byte strings in and out.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarn {

// The shortest lexically equal path: repeated separators folded, "." removed,
// "x/.." removed, "/.." at the root dropped, leading ".." of a relative path
// kept, no trailing separator; "" becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result; "" when every part
// is empty.
std::string joinPath(std::initializer_list<std::string_view> parts);
inline std::string joinPath(std::string_view a, std::string_view b) { return joinPath({a, b}); }

// The last element, trailing separators ignored: "/a/b/" -> "b", "/" -> "/",
// "" -> ".".
std::string baseName(std::string_view path);

// Everything but the last element, cleaned: "/a/b" -> "/a", "a" -> ".".
std::string dirName(std::string_view path);

inline bool isAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace tarn
