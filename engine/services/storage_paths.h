#pragma once

// Which paths of a storage result the dashboard may act on, and a result
// with the paths that have gone dropped from it. Pure functions: any thread.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/records.h"

namespace tarn {

using pathSet = std::set<std::string, std::less<>>;

// Every path the result lists: large files, apps (built-in ones too),
// leftover paths, the largest folders and System Data items that have a
// path. Empty for no result. Reveal and thumbnails accept only these.
pathSet storagePaths(const Storage* st);

// What the dashboard may move to the Trash: large files, apps that are not
// built in, and leftover paths. Never folders or System Data items.
pathSet trashAllowList(const Storage& st);

// The listed path the page means by `asked`: `asked` itself when listed.
// Names that are not valid UTF-8 reach the page with U+FFFD in place of
// each bad byte (as every JSON reply writes them), so a path asked for that
// way means the one listed path that reads so. Nothing when no listed path
// reads as `asked`, or more than one does (which one was meant can't be
// told; `ambiguous`, when given, says so).
std::optional<std::string> listedPath(const pathSet& listed, std::string_view asked, bool* ambiguous = nullptr);

// The result without the gone paths in its large files, apps and leftover
// groups (a group keeps its other paths and its bytes; one left with none
// is dropped). Everything else, folders included, stays. Gives back `st`
// itself when it is empty or nothing is gone; otherwise a new result, so a
// published one is never changed.
std::shared_ptr<const Storage> withoutPaths(const std::shared_ptr<const Storage>& st, const pathSet& gone);

}  // namespace tarn
