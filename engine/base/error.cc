#include "base/error.h"

#include <cctype>
#include <cstring>

namespace tarn {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

error error::fromErrno(std::string_view context, int err) {
  std::string message(context);
  message += ": ";
  message += errnoText(err);
  return error(std::move(message));
}

}  // namespace tarn
