#pragma once

#include <string>
#include <vector>

#include "base/flags.h"
#include "runtime/run_context.h"

namespace tarn {

// `hook EVENT`: reads the hook's input from standard input, prints the
// answer (services/hook.h), then records the session and starts a watch
// round where the event asks for it. The event is the first word, else the
// input's hook_event_name. Returns 0 whatever happens: faults inside it end
// the process with status 0, and what it printed stays printed.
int cmdHook(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words);

}  // namespace tarn
