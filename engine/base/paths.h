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

// A text with a NUL byte cannot be passed to the system: it would be cut
// short there and name another file.
inline bool hasNulByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Whether `path` is `folder` or lies below it, judged on the cleaned texts
// byte by byte; nothing on the disk is consulted and links are not resolved.
// inside("/a", "/") is false: "/" followed by "/" starts no cleaned path.
bool inside(std::string_view path, std::string_view folder);

}  // namespace tarn
