/*
 * Gives each source kind a title, a cost line and a rank, and turns a Source into JSON and back
 * through one field list.
 */
#include "runtime/sources.h"

#include "base/json_fields.h"

namespace tarn {

const std::vector<std::string> kindOrder = {"share", "leftover", "redownload", "rebuild", "yours"};

std::string kindTitle(std::string_view kind) {
  if (kind == kinds::share) return "Shared without deleting";
  if (kind == kinds::leftover) return "Leftovers";
  if (kind == kinds::redownload) return "Comes back on its own";
  if (kind == kinds::rebuild) return "Rebuilds when needed";
  return "Yours";
}

std::string kindCost(std::string_view kind) {
  if (kind == kinds::share) return "every file stays where it is";
  if (kind == kinds::leftover) return "nothing to get back";
  if (kind == kinds::redownload) return "downloads again if ever needed";
  if (kind == kinds::rebuild) return "costs build time, never work";
  return "never touched without you";
}

// The rank is the kind's index in kindOrder, so "share" ranks 0 and "yours" ranks 4; any other
// text gets 5, after every listed kind.
int kindRank(std::string_view kind) {
  for (size_t i = 0; i < kindOrder.size(); i++) {
    if (kindOrder[i] == kind) return static_cast<int>(i);
  }
  return static_cast<int>(kindOrder.size());
}

// Writing and reading both walk this list, each passing its own field callback, so keys and
// omitEmpty flags cannot differ between the two.
constexpr auto sourceFields = [](auto& r, auto&& field) {
  field("id", r.ID);
  field("label", r.Label);
  field("owner", r.Owner, omitEmpty);
  field("path", r.Path);
  field("bytes", r.Bytes);
  field("shown", r.Shown, omitEmpty);
  field("kind", r.Kind);
  field("note", r.Note, omitEmpty);
};
void writeJSON(jsonWriter& w, const Source& v) { writeFields(w, v, sourceFields); }
bool readValue(const jsonValue& v, Source& o) { return readFields(v, o, sourceFields); }

}  // namespace tarn
