#include "services/http.h"

#include <sstream>

namespace tarn {

httpReply refusal(int status, std::string_view message) {
  std::string body(message);
  body.push_back('\n');
  return {status, "text/plain; charset=utf-8", std::move(body), {{"X-Content-Type-Options", "nosniff"}}};
}

httpReply badRequest() { return refusal(400, "bad request"); }

httpReply jsonReply(std::string encoded) {
  encoded.push_back('\n');
  return {200, "application/json", std::move(encoded), {}};
}

httpReply rawJSONReply(std::string encoded) { return {200, "application/json", std::move(encoded), {}}; }

std::optional<json> readBodyObject(std::string_view body, size_t limit) {
  // Reading from a stream parses one value and leaves the rest unread.
  std::istringstream in(std::string(body.substr(0, limit)));
  json value;
  try {
    in >> value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace tarn
