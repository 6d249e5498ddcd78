/*
 * Decides whether the dashboard's web view would refuse to start, from the effective user id and
 * the sandbox variables, and gives the message to show instead; the no-argument form reads both
 * from this process.
 */
#include "shell/web_sandbox.h"

#include <unistd.h>

namespace tarn::room {

std::optional<QString> webViewRefusal(uid_t effectiveUser, const QProcessEnvironment& environment) {
  if (effectiveUser != 0) return std::nullopt;
  const QString disable = environment.value(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
  // Only an empty value or exactly "0" leaves the sandbox on; any other value, such as "1", turns
  // it off.
  if (!disable.isEmpty() && disable != QLatin1String("0")) return std::nullopt;
  const QStringList flags =
      environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Tokens are matched whole, so "--no-sandbox-x" does not count.
  if (flags.contains(QLatin1String("--no-sandbox"))) return std::nullopt;
  return QStringLiteral(
      "Tarn Room runs as root, and its dashboard window can't open: the web view it uses refuses to run as "
      "root with its sandbox on.\n\n"
      "Open the dashboard in your browser instead: run \u201ctarn ui\u201d in a terminal. Or start Tarn Room "
      "as your own user, or as root with QTWEBENGINE_DISABLE_SANDBOX=1 to run the window without the sandbox.");
}

std::optional<QString> webViewRefusal() {
  return webViewRefusal(::geteuid(), QProcessEnvironment::systemEnvironment());
}

}  // namespace tarn::room
