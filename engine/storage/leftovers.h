#pragma once

// What deleted apps left behind: the ids Spotlight knows for installed apps
// and the limits of the leftovers list. The search itself is
// storageScan::findLeftovers.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace tarn {

// A group smaller than this is not reported.
inline constexpr int64_t kMinLeftoverBytes = 1048576;
// The most groups reported.
inline constexpr size_t kMaxLeftovers = 200;

// The lower-case bundle ids that Spotlight knows for application bundles
// anywhere on the machine; empty, running nothing, when `spotlight` is
// false, and empty when mdfind fails (15-second time-out). Any thread.
std::set<std::string> installedBundleIDs(bool spotlight);

// The ids in mdfind's attribute listing: what follows
// "kMDItemCFBundleIdentifier = " on each line, trimmed and lower-cased,
// "(null)" and empty values left out.
std::set<std::string> bundleIDsFromListing(std::string_view text);

}  // namespace tarn
