#pragma once

// The two commands that change settings: `config` (the configuration file)
// and `setup` (the switches in env.sh). Each writes its page to `out` and
// its error to `err`, and returns the exit status.

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/run_context.h"

namespace tarn {

// `config` with its positional words: NAME VALUE sets one setting, then the
// path and the whole configuration are printed. 2 after a bad value or
// setting name, 1 when the file cannot be saved, else 0.
int cmdConfig(const runContext& ctx, const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// `setup` with its positional words: "on ID" or "off ID" switch, then list;
// anything else lists. A failed switch prints "tarn: <error>" and gives 2.
int cmdSetup(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

}  // namespace tarn
