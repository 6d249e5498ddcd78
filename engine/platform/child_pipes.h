#pragma once

// Talking to a started child over its pipes: what it is given to read, what
// it writes, and its end, all watched at once so that neither side can
// stall the other and a time limit holds even for a child that never ends.
//
// Any thread may call this for a child of its own; nothing is shared.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tarn::platform {

// Writes `input` to the child `pid` through `in` (closed once all is
// written, or once the child stops reading; invalid for no input), appends
// what it writes to `out` to `collected`, and reaps it. When `deadline`
// passes first, its whole process group is killed. Once it has ended or been
// killed, its output is still read for `drainGrace`, no longer: only a
// process that escaped the group could hold the pipe open after that.
// Returns true with the wait status in `status` when the child was reaped;
// false when it has not ended (killed but stuck, or the wait itself failed):
// the caller must kill and reap it.
bool exchangeWithChild(pid_t pid, uniqueFd out, uniqueFd in, std::string_view input,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       std::chrono::steady_clock::duration drainGrace, std::string* collected, int* status);

}  // namespace tarn::platform
