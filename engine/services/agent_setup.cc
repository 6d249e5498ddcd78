#include "services/agent_setup.h"

#include <cstdio>

#include "base/json.h"
#include "base/term.h"

namespace tarn {

namespace {

bool shellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == ':' || c == '@';
}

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

void print(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace

std::string shellQuote(std::string_view text) {
  bool safe = true;
  for (char c : text) safe = safe && shellSafe(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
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

void printAgentSetup(std::FILE* out, std::string_view exe) {
  const std::string q = shellQuote(exe);
  print(out, "  " + bold("Claude Code hooks"));
  print(out, "  " + muted("Tarn doesn't edit your settings. Paste this into ~/.claude/settings.json,"));
  print(out, "  " + muted("merging it with any \"hooks\" you already have:"));
  print(out, "");
  const std::string block = hooksJSON(exe);
  size_t at = 0;
  while (at <= block.size()) {
    const size_t end = block.find('\n', at);
    print(out, "    " + block.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  print(out, "");
  const struct {
    const char* event;
    const char* note;
  } rows[] = {
      {"SessionStart", "tells the agent how much room is left, only when space is tight"},
      {"PreToolUse", "asks you before an agent starts a subagent while you're over your floor"},
      {"SessionEnd", "notes what the session left and runs one cleanup round in the background"},
  };
  for (const auto& r : rows) print(out, "    " + accent(padRight(r.event, 12)) + "  " + muted(r.note));
  print(out, "");
  print(out, "  " + bold("MCP server"));
  print(out, "  " + muted("Lets agents check for room and reserve it before big builds. For Claude Code:"));
  print(out, "");
  print(out, "    " + mcpLine(exe));
  print(out, "");
  print(out, "  " + muted("Other agents: add a stdio MCP server that runs `" + q + " mcp`."));
  print(out, "");
}

}  // namespace tarn
