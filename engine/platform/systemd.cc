/*
 * Builds the systemd user unit's text and the systemctl commands. Values go in double quotes with
 * C escapes, '%' is doubled everywhere, and '$' is doubled only on the command line. An executable
 * path systemd would refuse is run through /usr/bin/env, which receives it as an argument instead.
 */
#include "platform/systemd.h"

#include <cstdio>

namespace tarn::platform {

namespace {

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // ASCII control characters: everything below space, plus DEL.
  return u < 0x20 || u == 0x7f;
}

// systemd refuses an executable path holding a quote, a backslash or a
// control character, however it is escaped, and leaves "$$" doubled there
// (it is undone only in the arguments).
bool runsDirectly(std::string_view exe) {
  for (char c : exe) {
    if (c == '"' || c == '\'' || c == '\\' || c == '$' || isControl(c)) return false;
  }
  return true;
}

std::string unitSpecifiers(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The log path is written unquoted after "append:", so doubling '%' is the only escape it
    // gets.
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string systemdUnitPath(std::string_view home, std::string_view configHome) {
  // An empty configHome, as for an unset variable, falls back to home + "/.config".
  std::string path = configHome.empty() ? std::string(home) + "/.config" : std::string(configHome);
  path += "/systemd/user/";
  path += kSystemdUnitName;
  return path;
}

std::string systemdQuote(std::string_view text, bool commandLine) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (isControl(c)) {
      char hex[5];
      // Two hex digits after \x, e.g. a tab becomes \x09; five bytes hold those four characters
      // and the terminator.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else if (c == '%' || (commandLine && c == '$')) {
      out.push_back(c);
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> systemdUnit(const watcherJob& job) {
  // Only control characters are refused here, since a line break would end the setting.
  for (char c : job.log) {
    if (isControl(c)) return std::nullopt;
  }
  std::string exec = systemdQuote(job.exe, /*commandLine=*/true);
  // env receives the path as a quoted argument, where the quotes, backslashes and "$$" are undone.
  if (!runsDirectly(job.exe)) exec = "/usr/bin/env " + exec;
  const std::string log = unitSpecifiers(job.log);
  std::string out;
  out += "[Unit]\n";
  out += "Description=Tarn background watcher\n";
  // Restarted however often it crashes: systemd's default start limit
  // would give up on it after five quick exits.
  out += "StartLimitIntervalSec=0\n";
  out += "\n";
  out += "[Service]\n";
  out += "ExecStart=" + exec + " watch\n";
  out += "Environment=" + systemdQuote("PATH=" + job.path, /*commandLine=*/false) + "\n";
  out += "Restart=always\n";
  out += "RestartSec=10\n";
  out += "Nice=10\n";
  out += "IOSchedulingClass=idle\n";
  out += "StandardOutput=append:" + log + "\n";
  out += "StandardError=append:" + log + "\n";
  out += "\n";
  out += "[Install]\n";
  out += "WantedBy=default.target\n";
  return out;
}

serviceStart systemdStart(const programRunner& run) {
  const std::string unit(kSystemdUnitName);
  // daemon-reload comes first so that systemd reads the newly written unit.
  run({"systemctl", "--user", "daemon-reload"});
  run({"systemctl", "--user", "stop", unit});
  programResult r = run({"systemctl", "--user", "enable", "--now", unit});
  return {r.ok, std::move(r.output), "systemctl --user enable --now " + unit};
}

void systemdStop(const programRunner& run) {
  run({"systemctl", "--user", "disable", "--now", std::string(kSystemdUnitName)});
}

void systemdForget(const programRunner& run) { run({"systemctl", "--user", "daemon-reload"}); }

}  // namespace tarn::platform
