#pragma once

namespace tarn {

// `status --json --progress`: progress lines while the scan runs, then one
// line carrying the whole report, on standard output; report.json written.
void streamStatus();

}  // namespace tarn
