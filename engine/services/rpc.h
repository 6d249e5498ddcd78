#pragma once

// JSON-RPC 2.0 messages as the MCP server reads and writes them, one compact
// JSON object per line. Requests decode by the rules all our JSON input
// follows: keys matched without regard to ASCII case, the last of repeated
// keys winning, unknown keys ignored, null leaving a field as it was, and a
// value of the wrong type failing the whole decode. Ids and params stay raw
// JSON text, so an id comes back exactly as it was sent (7, "7", 1.50).
//
// Pure functions of their arguments; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {

struct rpcRequest {
  std::string JSONRPC;  // read, then ignored
  std::string ID;       // raw JSON text as sent; empty when the key is absent
  std::string Method;   // matched exactly
  std::string Params;   // raw JSON text; empty when the key is absent
};

// nullopt when the line is not one JSON value, is a value other than an
// object or null, or gives a known key a value of the wrong type. A line
// holding null decodes to an empty request.
std::optional<rpcRequest> decodeRequest(std::string_view line);

struct rpcError {
  int64_t Code = 0;
  std::string Message;
};

struct rpcResponse {
  std::string ID;  // raw JSON text of the request's id; "null" when it did not decode
  std::optional<jsonValue> Result;
  std::optional<rpcError> Error;  // set instead of Result
};

// {"jsonrpc":"2.0","id":…,"result":…} or with "error" in place of "result".
// The id is written compacted, with our string escaping.
void writeJSON(jsonWriter& w, const rpcResponse& r);

// The texts that stand for the value of one field of a JSON object: a
// string, a number (64-bit float) or any JSON value kept as its raw text.
struct rawText {
  std::string* text;
};
using fieldTarget = std::variant<std::string*, double*, rawText>;
struct objectField {
  std::string_view name;
  fieldTarget target;
};

// Decodes `text` as a JSON object into the given fields by the rules above.
// False when it is not JSON, not an object (null is no change and true), or
// a field has the wrong type; fields may then be partly set.
bool decodeObject(std::string_view text, const std::vector<objectField>& fields);

// Valid JSON text without the white space between tokens, with "<", ">",
// "&", U+2028 and U+2029 inside strings escaped as our writer escapes them;
// everything else, number spellings included, stays as written.
std::string compactJSON(std::string_view raw);

}  // namespace tarn
