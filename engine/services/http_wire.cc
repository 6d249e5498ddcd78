/*
 * Reads and writes HTTP/1.x heads as text. A caller finds the end of a head in a growing buffer
 * with headEnd and hands that text to parseHead, which checks the request line and each header
 * line and decodes the path and query. It then asks bodyLength how many body bytes follow and
 * clientKeepsConnection whether another request may come. replyHead writes the status line and
 * headers of the answer. requestHead holds its own strings, but values and value return views into
 * its headers.
 */
#include "services/http_wire.h"

#include <strings.h>

#include <charconv>

namespace tarn {
namespace {

// RFC 9110's token characters: what a method and a header name are made of.
bool isToken(std::string_view text) {
  // Refuses the empty string, space and control bytes, DEL and every byte above it, and the
  // separators listed below, so "G(T" is no method and "Content-Length " is no header name.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// Removes only spaces and tabs, the whitespace allowed around a header value or a Connection
// option.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Gives -1 for anything but 0-9, a-f and A-F, which percentDecode takes as no escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits on '&' before decoding, so an escaped %26 stays inside its value. Empty pairs, as in
// "a&&b", are skipped, a pair without '=' gets an empty value ("flag" gives ""), and repeated keys
// are all kept in the multimap.
void parseQuery(std::string_view text, std::multimap<std::string, std::string>& out) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace(percentDecode(key, true), percentDecode(value, true));
  }
}

// A status missing from the table gets the reason phrase "Status".
const char* reasonOf(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Scans in the order sent. The views point into headers, so they last only while this head lives
// and its headers are unchanged.
std::vector<std::string_view> requestHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers) {
    if (sameHeaderName(k, name)) out.push_back(v);
  }
  return out;
}

// Stops at the first match, so with two Host lines the first wins; an absent header and an empty
// one both give "".
std::string_view requestHead::value(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameHeaderName(k, name)) return v;
  }
  return {};
}

// A line that is empty or only "\r" is blank. "GET / HTTP/1.1\r\nHost: a\r\n\r\n" ends at 27, just
// after the final LF. Only the leading line at offset 0 is skipped, so "\r\n\r\n" ends at 4 with
// no request line, which parseHead then refuses.
size_t headEnd(std::string_view buf) {
  size_t lineStart = 0;
  for (size_t at = buf.find('\n'); at != std::string_view::npos; at = buf.find('\n', lineStart)) {
    const size_t length = at - lineStart;
    // A blank line ends the head, unless it comes first: a stray line
    // break before a request is skipped, as RFC 9112 allows.
    if ((length == 0 || (length == 1 && buf[lineStart] == '\r')) && lineStart != 0) return at + 1;
    lineStart = at + 1;
  }
  return std::string_view::npos;
}

// Strips each line's CR, skips blank lines before the first and stops at the first blank line
// after it, so text past the head is not looked at.
std::optional<requestHead> parseHead(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (lines.empty()) continue;  // leading blank lines
      break;
    }
    lines.push_back(line);
  }
  if (lines.empty()) return std::nullopt;

  requestHead head;
  // The request line: METHOD SP target SP HTTP/1.x, single spaces.
  const std::string_view requestLine = lines[0];
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Needs exactly two spaces: "GET /  HTTP/1.1" has a third and "GET" has none, and both are
  // refused.
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || target.empty()) return std::nullopt;
  // The version must match byte for byte; HTTP/2.0 is refused.
  if (version == "HTTP/1.0") {
    head.http10 = true;
  } else if (version != "HTTP/1.1") {
    return std::nullopt;
  }
  // The raw target is checked before decoding, so a literal space or control byte is refused while
  // %20 decodes to a space in the path.
  for (unsigned char c : target) {
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
  }
  head.method = method;
  const size_t question = target.find('?');
  // '+' stays as it is in the path; only query parameters take it as a space.
  head.path = percentDecode(target.substr(0, question), false);
  if (question != std::string_view::npos) parseQuery(target.substr(question + 1), head.query);

  for (size_t i = 1; i < lines.size(); i++) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    // A name must touch its colon: "Content-Length : 5" is read as two
    // different things by different servers, so it is read by none.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
    // The trailing CR is already gone, so any CR left sits inside the line, as in "Host: a\rb"; it
    // is refused, and so is NUL.
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
    // The name keeps its case as sent and the value loses surrounding spaces and tabs; lookups
    // compare names with sameHeaderName.
    head.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return head;
}

std::optional<size_t> bodyLength(const requestHead& head) {
  // Any Transfer-Encoding refuses the request, even alongside a Content-Length.
  if (!head.values("Transfer-Encoding").empty()) return std::nullopt;
  const std::vector<std::string_view> lengths = head.values("Content-Length");
  if (lengths.empty()) return 0;
  if (lengths.size() > 1) return std::nullopt;
  const std::string_view text = lengths[0];
  size_t n = 0;
  // from_chars reads only decimal digits into size_t. "+3" and "-1" fail at once, "3, 3" and
  // "0x10" leave text unread, and a number past size_t's range gives an error; the check below
  // refuses all of them.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strncasecmp compares two views of the same length.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool clientKeepsConnection(const requestHead& head) {
  // HTTP/1.0 closes even when it sends keep-alive.
  if (head.http10) return false;
  // Only the first Connection header is read. Its options are split on commas, trimmed and matched
  // whole, so "Close" closes but "closed" does not.
  std::string_view options = head.value("Connection");
  while (!options.empty()) {
    const size_t comma = options.find(',');
    const std::string_view one = trim(options.substr(0, comma));
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    if (sameHeaderName(one, "close")) return false;
  }
  return true;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    // i + 2 < size makes sure both hex digits are in the text, so a "%2" at the end is copied as
    // it is, as is "%zz". Each byte is decoded once: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The status line always says HTTP/1.1. Headers go out in the order given, then Content-Length,
// even when it is 0, so a client knows where the body ends.
std::string replyHead(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                      size_t contentLength, bool close) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reasonOf(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(contentLength);
  out += "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace tarn
