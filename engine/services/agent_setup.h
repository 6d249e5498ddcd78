#pragma once

// What `tarn install` prints for the user to paste: the Claude Code hooks
// block and the command that registers the MCP server. Tarn never edits the
// agents' settings itself.

#include <string>
#include <string_view>

namespace tarn {

// The text unchanged when it is made only of ASCII letters, digits and
// / . _ - + : @ (the empty text too); otherwise in single quotes, each
// single quote inside written '\''.
std::string shellQuote(std::string_view text);

// The hooks block for ~/.claude/settings.json: SessionStart, PreToolUse
// (for "Agent|Task") and SessionEnd, each running `exe hook EVENT` with a
// 5-second time-out. Indented JSON with sorted keys, no final newline.
std::string hooksJSON(std::string_view exe);

// "claude mcp add tarn -- EXE mcp", the path shell-quoted.
std::string mcpLine(std::string_view exe);

}  // namespace tarn
