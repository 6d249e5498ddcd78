#pragma once

// A fixture Mac for black-box runs of the storage commands: a storage home
// beside the fixture's HOME, app folders and system folders of its own, and
// every variable set so that nothing outside the fixture is read.

#include <sys/stat.h>

#include <regex>
#include <string>

#include "harness.h"

namespace tarn::testing {

class StorageFixture : public FixtureHome {
 public:
  StorageFixture() {
    const std::string root = home().substr(0, home().rfind('/'));
    mac = root + "/mac";
    apps = root + "/Apps";
    sysApps = root + "/SystemApps";
    sysRoot = root + "/sys";
    makeDirs(mac);
    env["TARN_STORAGE_HOME"] = mac;
    env["TARN_STORAGE_APPS"] = apps;
    env["TARN_STORAGE_SYSTEM_APPS"] = sysApps;
    env["TARN_STORAGE_ROOT"] = sysRoot;
    env["TARN_STORAGE_NO_DISKUTIL"] = "1";
    env["TARN_STORAGE_NO_SPOTLIGHT"] = "1";
  }

  // A file of `size` bytes below the storage home; returns its path.
  std::string macFile(const std::string& rel, size_t size) const {
    writeFile(mac + "/" + rel, std::string(size, 'x'));
    return mac + "/" + rel;
  }
  // A fake tool that appends each argument on a line of its own to
  // bin/NAME.args (a line "--" after each run), then runs `body`. A run's
  // lines are appended in one write, as the scan's phases may run the same
  // tool at once.
  void recordingTool(const std::string& name, const std::string& body) const {
    fakeTool(name, "#!/bin/sh\nt=$(mktemp)\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$t\"; done\n"
                   "echo -- >> \"$t\"\ncat \"$t\" >> \"" + bin() + "/" + name + ".args\"\nrm -f \"$t\"\n" +
                       body + "\n");
  }
  std::string toolArgs(const std::string& name) const {
    return pathExists(bin() + "/" + name + ".args") ? readFile(bin() + "/" + name + ".args") : "";
  }
  std::string storageJSON() const { return readFile(stateDir() + "/storage.json"); }

  std::string mac, apps, sysApps, sysRoot;
};

inline int64_t allocated(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// A page without its header, whose duration varies from run to run.
inline std::string withoutHeader(const std::string& page, const std::string& title) {
  return std::regex_replace(page, std::regex("^\n  " + title + " [^\n]*\n\n"), "");
}

}  // namespace tarn::testing
