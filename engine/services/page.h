#pragma once

// The page served at "/": the built-in page with its placeholders filled
// once at start-up.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// What fills the page's placeholders.
struct pageValues {
  std::string_view storageCSS;  // the whole of the second style element
  std::string_view storageJS;   // the whole of the second script element
  std::string_view token;       // the agents script's TOKEN
  std::string_view version;     // the footer's product line
  std::string_view configPath;  // the footer's tooltip, shown as given (escaped here)
};

// Stands for the nonce in the page's script elements; it outlives the
// filling at start-up and is replaced in every reply of the page.
inline constexpr std::string_view kNoncePlaceholder = "{{NONCE}}";

// Pass 1 puts the storage style sheet and script in; pass 2, over its
// result, the token, the version and the configuration path, HTML-escaped.
std::string fillPage(std::string_view page, const pageValues& v);

// Every occurrence of each placeholder replaced in one left-to-right scan;
// text put in is not scanned again.
std::string replacePlaceholders(std::string_view text,
                                const std::vector<std::pair<std::string_view, std::string_view>>& values);

// & ' < > " as &amp; &#39; &lt; &gt; &#34;.
std::string htmlEscape(std::string_view text);

}  // namespace tarn
