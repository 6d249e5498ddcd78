#pragma once

// Property lists, the format macOS keeps app identities and disk facts in:
// the string values of an app's Info.plist, and a tool's property-list
// output converted to JSON.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/timestamp.h"

namespace tarn {

// The string values directly under the root dictionary of the property
// list at `path`, by key. A binary list is first converted to XML by
// `plutil` (5-second time-out). Never fails: an unreadable file or a failed
// conversion gives an empty map, and malformed XML gives what was read
// before the fault. Any thread.
std::map<std::string, std::string> readPlistStrings(const std::string& path);

// The same for XML text already in hand. Keys whose value is not a string
// are dropped, nested dictionaries are not read, a later duplicate key
// wins, and values are trimmed of white space. No document type is
// processed: entities are never declared or expanded from the input.
std::map<std::string, std::string> plistStringsFromXML(std::string_view xml);

// Runs the program with `args` (standard input from the null device,
// standard error discarded) and feeds its output to `plutil -convert json
// -o - -`; both share one deadline, `timeout` from now, and a program still
// running at the deadline is killed. Returns the decoded JSON object;
// fails when either program fails or the result is not an object.
errorOr<jsonValue> plistJSON(duration timeout, std::string_view name, const std::vector<std::string>& args);

}  // namespace tarn
