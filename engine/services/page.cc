/*
 * Fills the built-in page's placeholders by plain text replacement. fillPage calls
 * replacePlaceholders twice: first with the storage style sheet and script, then with the token,
 * the version and the HTML-escaped configuration path. Placeholders inside the inserted assets are
 * therefore filled by the second pass.
 */
#include "services/page.h"

namespace tarn {

std::string replacePlaceholders(std::string_view text,
                                const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // The nearest placeholder; the first listed wins a tie.
    size_t next = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* hit = nullptr;
    // Each round looks for every placeholder from at. The strict less-than below keeps the
    // earlier-listed pair when two are found at the same place.
    for (const auto& pair : values) {
      const size_t found = text.find(pair.first, at);
      if (found < next) {
        next = found;
        hit = &pair;
      }
    }
    if (hit == nullptr) break;
    out.append(text.substr(at, next - at));
    out.append(hit->second);
    // at indexes text and never out, so inserted values are never searched.
    at = next + hit->first.size();
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string fillPage(std::string_view page, const pageValues& v) {
  const std::string assets = replacePlaceholders(page, {{"/*{{STORAGE_CSS}}*/", v.storageCSS},
                                                        {"/*{{STORAGE_JS}}*/", v.storageJS}});
  const std::string config = htmlEscape(v.configPath);
  return replacePlaceholders(assets, {{"{{TOKEN}}", v.token}, {"{{VERSION}}", v.version}, {"{{CONFIG}}", config}});
}

}  // namespace tarn
