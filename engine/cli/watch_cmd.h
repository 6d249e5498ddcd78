#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "base/timestamp.h"
#include "runtime/run_context.h"

namespace tarn {

// The pause between rounds: the `every` flag's value or, when it has none,
// the first word; 5 minutes when that is empty too. nullopt for text that
// is not a duration or is under 30 seconds.
std::optional<duration> watchInterval(const flagSet& flags, const std::vector<std::string>& words);

// `watch`: validates the interval (2 after a message on `err` for a bad
// one), then runs rounds until the process is stopped, or one with the
// `once` flag (then 0). Each round's lines go to `err` as watch.log lines,
// "2006-01-02 15:04:05 message" in local time.
int cmdWatch(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words, std::FILE* err);

}  // namespace tarn
