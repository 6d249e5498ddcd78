#pragma once

// Requests and replies of the dashboard's routes, apart from the HTTP
// library that carries them, so that handlers are plain functions of the
// server's state and the request.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {

struct httpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> query;  // decoded query parameters
  // The body as far as the server read it (at most 1 MiB); empty for routes
  // that do not read theirs.
  std::string body;
};

struct httpReply {
  int status = 200;
  std::string contentType;
  std::string body;
  // Further headers; each replaces a header of the same name set before
  // (the guard's security headers).
  std::vector<std::pair<std::string, std::string>> headers;
};

// A refusal in plain text: the status, "text/plain; charset=utf-8", nosniff
// and the message followed by a line feed.
httpReply refusal(int status, std::string_view message);
// 400 "bad request": the answer to every body that does not decode.
httpReply badRequest();

// A reply of status 200 with compact JSON and one line feed added (the
// POST routes).
httpReply jsonReply(std::string encoded);
// A reply of status 200 with JSON sent as it is (the polling GET routes,
// which encode while holding the server's lock).
httpReply rawJSONReply(std::string encoded);

// The first JSON value of a request body, read as far as `limit` bytes: a
// value that does not end within the limit fails, and whatever follows a
// complete value is not looked at. Only an object is accepted (a body of
// null, a list, a text or a number is no request). nullopt on failure.
std::optional<jsonValue> readBodyObject(std::string_view body, size_t limit);

}  // namespace tarn
