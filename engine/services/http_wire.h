#pragma once

// HTTP/1.1 as the dashboard server reads and writes it on the wire: the
// head of a request (request line and header lines), the length of the
// body it announces, and the head of a reply. Nothing here touches a
// socket.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// The most a request head may take, from its request line to the blank
// line that ends it, both included; a longer one is refused.
inline constexpr size_t kMaxRequestHead = 64 * 1024;

struct requestHead {
  std::string method;
  std::string path;                               // decoded, without the query
  std::multimap<std::string, std::string> query;  // decoded parameters
  bool http10 = false;                            // HTTP/1.0 rather than 1.1
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent

  // Every value of the header `name` (any case), in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // The first value of the header `name`; "" when absent.
  std::string_view value(std::string_view name) const;
};

// Where the head in `buf` ends: the offset just past the blank line that
// closes it, or npos while it has not arrived. Lines end in LF with or
// without CR before it.
size_t headEnd(std::string_view buf);

// The head's text up to headEnd. nullopt for anything that is not a
// well-formed HTTP/1.0 or 1.1 request head (a folded or nameless header
// line, space before a colon).
std::optional<requestHead> parseHead(std::string_view text);

// The body length the head announces, 0 without Content-Length. nullopt
// when the framing cannot be trusted: Transfer-Encoding (the page and the
// app always send a length; a chunked body has no bound known up front),
// more than one Content-Length, or one that is not a plain decimal number.
std::optional<size_t> bodyLength(const requestHead& head);

// Whether the client lets the connection carry another request after this
// one: HTTP/1.1 without "close" among its Connection options.
bool clientKeepsConnection(const requestHead& head);

// Whether two header names are the same, in any case.
bool sameHeaderName(std::string_view a, std::string_view b);

// Percent escapes decoded, and '+' as a space when `plusIsSpace` (query
// parameters). A '%' not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// The status line and header lines of a reply, with Content-Length and,
// when `close`, "Connection: close", ending in the blank line.
std::string replyHead(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                      size_t contentLength, bool close);

}  // namespace tarn
