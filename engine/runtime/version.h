#pragma once

namespace tarn {

// The program's version, stamped on every scan it writes and told to
// whoever asks (--version, the dashboard, the MCP handshake).
extern const char* const kVersion;  // "0.3.3"

}  // namespace tarn
