/*
 * Builds the text `tarn install` shows the user: a JSON hooks block whose commands run the given
 * executable, and a shell line registering it as an MCP server, both using the same shell-quoted
 * path.
 */
#include "services/agent_setup.h"

#include "base/json.h"

namespace tarn {

namespace {

bool shellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == ':' || c == '@';
}

// Writes `event` as a key whose value is a one-element array: an object holding the command entry
// under "hooks", plus "matcher" only when one is given.
void hookEvent(jsonWriter& w, std::string_view q, std::string_view event, std::string_view matcher) {
  w.key(event);
  w.beginArray();
  w.beginObject();
  w.key("hooks");
  w.beginArray();
  w.beginObject();
  w.field("command", std::string(q) + " hook " + std::string(event));
  w.field("timeout", 5);
  w.field("type", "command");
  w.endObject();
  w.endArray();
  if (!matcher.empty()) w.field("matcher", matcher);
  w.endObject();
  w.endArray();
}

}  // namespace

std::string shellQuote(std::string_view text) {
  bool safe = true;
  // `safe` starts true, so empty text comes back unchanged rather than as ''.
  for (char c : text) safe = safe && shellSafe(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // Inside single quotes only the quote is special, so it closes the quotes, adds an escaped
    // quote and reopens: a'b becomes 'a'\''b'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string hooksJSON(std::string_view exe) {
  const std::string q = shellQuote(exe);
  jsonWriter w(/*indent=*/true);
  w.beginObject();
  w.key("hooks");
  w.beginObject();
  hookEvent(w, q, "PreToolUse", "Agent|Task");
  hookEvent(w, q, "SessionEnd", "");
  hookEvent(w, q, "SessionStart", "");
  w.endObject();
  w.endObject();
  return w.take();
}

std::string mcpLine(std::string_view exe) { return "claude mcp add tarn -- " + shellQuote(exe) + " mcp"; }

}  // namespace tarn
