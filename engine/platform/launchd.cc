/*
 * Builds and manages a per-user launchd agent that runs the program with the watch argument.
 * launchAgentPath places the plist under the user's LaunchAgents folder, launchPlist renders its
 * XML with each caller-supplied value escaped, and launchdStart and launchdStop drive launchctl
 * through the supplied programRunner over the gui domain and then the user domain.
 */
#include "platform/launchd.h"

namespace tarn::platform {

std::string launchAgentPath(std::string_view home) {
  std::string path(home);
  path += "/Library/LaunchAgents/";
  path += kLaunchAgentLabel;
  path += ".plist";
  return path;
}

// Escapes the five XML special characters so values containing them keep the plist well formed;
// for example a&b becomes a&amp;b.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The agent starts at load and is restarted whenever it exits, runs as a background process at
// nice 10 with low-priority I/O, and writes stdout and stderr to the same log file.
std::string launchPlist(const watcherJob& job) {
  const std::string exe = xmlEscape(job.exe);
  const std::string log = xmlEscape(job.log);
  const std::string path = xmlEscape(job.path);
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "\t<key>Label</key>\n";
  out += "\t<string>" + std::string(kLaunchAgentLabel) + "</string>\n";
  out += "\t<key>ProgramArguments</key>\n";
  out += "\t<array>\n";
  out += "\t\t<string>" + exe + "</string>\n";
  out += "\t\t<string>watch</string>\n";
  out += "\t</array>\n";
  out += "\t<key>EnvironmentVariables</key>\n";
  out += "\t<dict>\n";
  out += "\t\t<key>PATH</key>\n";
  out += "\t\t<string>" + path + "</string>\n";
  out += "\t</dict>\n";
  out += "\t<key>RunAtLoad</key>\n";
  out += "\t<true/>\n";
  out += "\t<key>KeepAlive</key>\n";
  out += "\t<true/>\n";
  out += "\t<key>ProcessType</key>\n";
  out += "\t<string>Background</string>\n";
  out += "\t<key>Nice</key>\n";
  out += "\t<integer>10</integer>\n";
  out += "\t<key>LowPriorityIO</key>\n";
  out += "\t<true/>\n";
  out += "\t<key>StandardOutPath</key>\n";
  out += "\t<string>" + log + "</string>\n";
  out += "\t<key>StandardErrorPath</key>\n";
  out += "\t<string>" + log + "</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

// gui comes first, so launchdStart tries the login-session domain before the user domain.
std::vector<std::string> launchctlDomains(uid_t uid) {
  const std::string id = std::to_string(uid);
  return {"gui/" + id, "user/" + id};
}

// In each domain any loaded copy is booted out first, its result ignored, then bootstrapped; the
// first success stops the loop, and on failure outcome holds the last domain's output and a
// command to retry it by hand.
serviceStart launchdStart(const std::string& plist, uid_t uid, const programRunner& run) {
  serviceStart outcome;
  for (const std::string& domain : launchctlDomains(uid)) {
    run({"launchctl", "bootout", domain, plist});
    programResult r = run({"launchctl", "bootstrap", domain, plist});
    outcome.ok = r.ok;
    outcome.output = std::move(r.output);
    outcome.retry = "launchctl bootstrap " + domain + " " + plist;
    if (outcome.ok) break;
  }
  return outcome;
}

void launchdStop(const std::string& plist, uid_t uid, const programRunner& run) {
  // Boots the agent out of both domains, ignoring results, since it may be loaded in either or
  // neither.
  for (const std::string& domain : launchctlDomains(uid)) run({"launchctl", "bootout", domain, plist});
}

}  // namespace tarn::platform
