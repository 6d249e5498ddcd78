/*
 * Builds the replies that route handlers return and reads the JSON object at the start of a
 * request body.
 */
#include "services/http.h"


namespace tarn {

httpReply refusal(int status, std::string_view message) {
  std::string body(message);
  body.push_back('\n');
  // nosniff keeps a browser from guessing another type for the text.
  return {status, "text/plain; charset=utf-8", std::move(body), {{"X-Content-Type-Options", "nosniff"}}};
}

httpReply badRequest() { return refusal(400, "bad request"); }

httpReply jsonReply(std::string encoded) {
  encoded.push_back('\n');
  return {200, "application/json", std::move(encoded), {}};
}

httpReply rawJSONReply(std::string encoded) { return {200, "application/json", std::move(encoded), {}}; }

std::optional<jsonValue> readBodyObject(std::string_view body, size_t limit) {
  // One value is read and whatever follows it is left unread.
  errorOr<jsonValue> value = parseLeadingJSON(body.substr(0, limit));
  // The body is cut at the limit before parsing, so a value ending past it is incomplete and
  // fails.
  if (!value.ok() || !value->isObject()) return std::nullopt;
  return std::move(*value);
}

}  // namespace tarn
