#include <cstdlib>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "runtime/run.h"
#include "runtime/size.h"
#include "platform/dir_reader.h"
#include "platform/fs.h"
#include "storage/storage_scan.h"

namespace tarn {

namespace {

constexpr std::chrono::seconds kPurgeableTimeout{5};

// The home path reaches the script as its argument, never as script text,
// so no folder name can change what the script does.
constexpr std::string_view kPurgeableScript =
    "function run(argv) {\n"
    "ObjC.import(\"Foundation\");\n"
    "var u=$.NSURL.fileURLWithPath(argv[0]);\n"
    "var k=$.NSArray.arrayWithArray([\"NSURLVolumeAvailableCapacityForImportantUsageKey\","
    "\"NSURLVolumeAvailableCapacityKey\"]);\n"
    "var r=u.resourceValuesForKeysError(k, null);\n"
    "return r.objectForKey(\"NSURLVolumeAvailableCapacityForImportantUsageKey\").longLongValue"
    " + \" \" + r.objectForKey(\"NSURLVolumeAvailableCapacityKey\").longLongValue;\n"
    "}";

}  // namespace

// Reads the two capacities out of the script's answer: the difference is
// what macOS would free for important use beyond what is free now.
int64_t purgeableFromOutput(std::string_view out) {
  std::vector<std::string> f = fields(out);
  if (f.size() != 2) return 0;
  const int64_t important = parseInt(f[0]).value_or(0);
  const int64_t available = parseInt(f[1]).value_or(0);
  return available < important ? subBytes(important, available) : 0;
}

int64_t storageScan::purgeableBytes(const std::string& home) {
  // An absolute path cannot be mistaken for an option by the script host.
  std::string path = absolutePath(home);
  commandOutput r = run(kPurgeableTimeout, "", "osascript",
                        {"-l", "JavaScript", "-e", std::string(kPurgeableScript), path});
  if (r.err) return 0;
  return purgeableFromOutput(r.out);
}

bool fullDiskAccessProbe(const std::string& home) {
  return platform::folderReadable(joinPath({home, "Library", "Safari"})) ||
         platform::folderReadable(joinPath({home, "Library", "Mail"}));
}

bool storageScan::hasFullDiskAccess(const std::string& home) {
  // Where no folder is guarded, nothing is withheld: the probe folders may
  // simply not exist (no Safari or Mail on Linux).
  return !platform::guardsPrivateFolders() || fullDiskAccessProbe(home);
}

void storageScan::disk(Storage& st) {
  auto space = diskSpace(home);
  st.Free = space.free;
  st.Capacity = space.capacity;
  st.Used = st.Capacity - st.Free;
  if (useDiskTools) st.Purgeable = purgeableBytes(home);
  fda = hasFullDiskAccess(home);
}

}  // namespace tarn
