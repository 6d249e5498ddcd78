#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/flags.h"
#include "runtime/run_context.h"

namespace tarn {

// The port `ui` asks for: the value of --port, or with --port given empty
// the first positional word, or 7337 without --port. Text that is not a
// whole number reads as 0 (any free port).
int64_t uiPort(const flagSet& flags, const std::vector<std::string>& words);

// The three lines `ui` prints once it serves: an empty line, the name and
// the address, and the hint, with two line feeds at the end.
std::string uiBanner(int port);

// `ui`: serves the dashboard on the loopback address until the process is
// stopped, after printing the address and (unless --no-open) opening it in
// the browser. The address goes to `out`. Returns 1 after "tarn: ..." on
// `err` when it cannot listen, cannot make its token, or the server fails;
// it returns nothing else.
int cmdUI(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words, std::FILE* out,
          std::FILE* err);

}  // namespace tarn
