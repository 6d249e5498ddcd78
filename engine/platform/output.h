#pragma once

// Standard output that can tell, at the end, whether everything written to
// it arrived. The C stream loses a write error's cause as soon as the next
// call sets errno, and a command that writes a page line by line only
// learns at exit whether any line failed; so the stream is routed through a
// writer that remembers the first failure.
//
// Any thread may write; the first failure is kept atomically.

#include <string_view>

namespace tarn::platform {

// Routes the C standard output stream (stdout) through a writer to
// descriptor 1 that remembers the first failed write. Buffered by lines on
// a terminal and fully otherwise, like the stream it replaces. Call once,
// at the start of main, before anything is written.
void trackStandardOutput();

// Writes `data` to descriptor 1 whole, in as few writes as the system
// allows (one for a pipe of up to its capacity), remembering a failure the
// same way; for output that must not pass through the C stream's buffer
// (one write per line of the event stream). Flush stdout first when both
// are used. Returns 0 or the errno.
int writeStandardOutput(std::string_view data);

// The errno of the first failed write to standard output, 0 when none.
// EPIPE (a reader that went away) is never recorded: it is not a failure
// of ours.
int standardOutputError();

}  // namespace tarn::platform
