#pragma once

// A place found holding space, as both scans list it, and how costly its
// kind is to give up. Field order here is the order of the JSON keys.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace tarn {

// How costly a source or item is to give up; any other text ranks last and
// reads as "Yours".
using Kind = std::string;
namespace kinds {
inline constexpr std::string_view share = "share";
inline constexpr std::string_view leftover = "leftover";
inline constexpr std::string_view redownload = "redownload";
inline constexpr std::string_view rebuild = "rebuild";
inline constexpr std::string_view yours = "yours";
}  // namespace kinds
extern const std::vector<std::string> kindOrder;
std::string kindTitle(std::string_view kind);
std::string kindCost(std::string_view kind);
int kindRank(std::string_view kind);

// Names only the fields it sets; the rest stay empty.
struct Source {
  std::string ID{};
  std::string Label{};
  std::string Owner{};  // omitted when empty
  std::string Path{};
  int64_t Bytes = 0;
  int64_t Shown = 0;  // omitted when zero
  tarn::Kind Kind{};
  std::string Note{};  // omitted when empty
};

void writeJSON(jsonWriter& w, const Source& v);
bool readValue(const jsonValue& v, Source& out);

}  // namespace tarn
