#include "services/rpc.h"

#include "base/numbers.h"

namespace tarn {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isJSONSpace(text[at])) at++;
  return at;
}

// The scanners below walk text that the JSON reader has already accepted,
// so they only find where tokens end; they never judge validity.

// The end of the string token starting at `at` (just past its closing quote).
size_t stringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); i++) {
    if (text[i] == '\\') {
      i++;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value starting at `at`.
size_t valueEnd(std::string_view text, size_t at) {
  const char c = text[at];
  if (c == '"') return stringEnd(text, at);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t i = at; i < text.size(); i++) {
      const char d = text[i];
      if (d == '"') {
        i = stringEnd(text, i) - 1;
      } else if (d == '{' || d == '[') {
        depth++;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  size_t i = at;
  while (i < text.size() && !isJSONSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') i++;
  return i;
}

// The text of a string token; a token without escapes needs no parser.
bool decodeString(std::string_view token, std::string& out) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    out.assign(inner);
    return true;
  }
  const errorOr<jsonValue> decoded = parseJSON(token);
  if (!decoded.ok() || !decoded->isString()) return false;
  out = decoded->asString();
  return true;
}

// One raw value into its field: null changes nothing, another JSON type
// than the field's fails.
bool setField(const fieldTarget& target, std::string_view value) {
  if (const rawText* raw = std::get_if<rawText>(&target)) {
    raw->text->assign(value);
    return true;
  }
  if (value == "null") return true;
  if (std::string* const* text = std::get_if<std::string*>(&target)) {
    return value[0] == '"' && decodeString(value, **text);
  }
  double* d = std::get<double*>(target);
  if (value[0] != '-' && !(value[0] >= '0' && value[0] <= '9')) return false;
  // A number out of the float range is a type error, as for any reader of ours.
  const std::optional<double> parsed = parseFloat(value);
  if (!parsed) return false;
  *d = *parsed;
  return true;
}

}  // namespace

bool decodeObject(std::string_view text, const std::vector<objectField>& fields) {
  if (!isJSON(text)) return false;
  size_t at = skipSpace(text, 0);
  if (text[at] == 'n') return true;  // null: no change
  if (text[at] != '{') return false;
  at = skipSpace(text, at + 1);
  while (at < text.size() && text[at] != '}') {
    const size_t keyEnd = stringEnd(text, at);
    std::string key;
    if (!decodeString(text.substr(at, keyEnd - at), key)) return false;
    const size_t valueAt = skipSpace(text, skipSpace(text, keyEnd) + 1);  // past the colon
    const size_t end = valueEnd(text, valueAt);
    const std::string_view value = text.substr(valueAt, end - valueAt);
    for (const objectField& f : fields) {
      if (equalFold(key, f.name) && !setField(f.target, value)) return false;
    }
    at = skipSpace(text, end);
    if (at < text.size() && text[at] == ',') at = skipSpace(text, at + 1);
  }
  return true;
}

std::optional<rpcRequest> decodeRequest(std::string_view line) {
  rpcRequest req;
  if (!decodeObject(line, {{"jsonrpc", &req.JSONRPC},
                           {"id", rawText{&req.ID}},
                           {"method", &req.Method},
                           {"params", rawText{&req.Params}}})) {
    return std::nullopt;
  }
  return req;
}

std::string compactJSON(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); i++) {
    const char c = raw[i];
    if (!inString) {
      if (!isJSONSpace(c)) out.push_back(c);
      inString = c == '"';
      continue;
    }
    switch (c) {
      case '\\':
        out.push_back(c);
        if (i + 1 < raw.size()) out.push_back(raw[++i]);
        break;
      case '"':
        out.push_back(c);
        inString = false;
        break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        // U+2028 and U+2029 (E2 80 A8/A9) end lines in some script readers.
        if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
          out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

void writeJSON(jsonWriter& w, const rpcResponse& r) {
  w.beginObject();
  w.field("jsonrpc", "2.0");
  w.key("id");
  w.raw(compactJSON(r.ID));
  if (r.Error) {
    w.key("error");
    w.beginObject();
    w.field("code", r.Error->Code);
    w.field("message", r.Error->Message);
    w.endObject();
  } else if (r.Result) {
    w.field("result", *r.Result);
  }
  w.endObject();
}

}  // namespace tarn
