/*
 * Holds the category table and the path rules that file a home-relative path under one category or
 * skip a folder in the walk. categoryOf looks only at the first three components. It tests, in
 * order, top-level media and documents folders, Applications, then Library subfolders by name,
 * then the Trash, hidden entries, known developer folders and repository roots. skipDir always
 * skips Library/CloudStorage and, without Full Disk Access, the protected Library folders.
 */
#include "storage/categories.h"

#include <algorithm>

#include "base/paths.h"

namespace tarn {

const std::array<categoryDef, kCategoryCount> categoryDefs = {{
    {"apps", "Apps", "apps", "Apps in Applications. Their caches and data are under System Data."},
    {"documents", "Documents", "large", "Documents, Desktop and Downloads, apart from code."},
    {"media", "Photos, music and movies", "large",
     "Pictures, Music and Movies, including the Photos library."},
    {"mail", "Mail and Messages", "system", "Mail downloads and Messages attachments."},
    {"icloud", "iCloud Drive", "large",
     "iCloud files kept on this Mac. Placeholders take no space."},
    {"developer", "Developer and agents", "agents",
     "Code, worktrees, toolchains and the caches agents fill."},
    {"system", "System Data", "system",
     "macOS, its caches, logs, swap, snapshots and app data. The System tab explains it."},
    {"other", "Other", "", "Everything else in your home folder."},
}};

namespace {

template <size_t N>
bool oneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr std::string_view kDevHomeDirs[] = {"go", "miniconda3", "anaconda3", "miniforge3",
                                             "Developer"};
constexpr std::string_view kDevCaches[] = {
    "go-build", "ms-playwright", "pip",        "deno",     "node-gyp", "Homebrew",
    "CocoaPods", "pnpm",         "Yarn",       "typescript", "JetBrains", "uv",
    "pypoetry", "bazel",         "com.apple.dt.Xcode", "org.swift.swiftpm"};

}  // namespace

bool isDevHomeDir(std::string_view name) { return oneOf(name, kDevHomeDirs); }
bool isDevCache(std::string_view name) { return oneOf(name, kDevCaches); }

// comps are path components below home. {"Library","Caches","pip"} is Developer,
// {"Library","Caches","Other"} is System Data, and {"Library"} alone is System Data.
int categoryOf(const std::vector<std::string_view>& comps, std::string_view home,
               const std::set<std::string, std::less<>>& repoRoots) {
  if (comps.empty()) return kCatOther;
  const std::string_view top = comps[0];
  static constexpr std::string_view kMedia[] = {"Movies", "Music", "Pictures"};
  static constexpr std::string_view kDocuments[] = {"Desktop", "Documents", "Downloads", "Public",
                                                    "Sites"};
  if (oneOf(top, kMedia)) return kCatMedia;
  if (oneOf(top, kDocuments)) return kCatDocuments;
  if (top == "Applications") return kCatApps;
  if (top == "Library") {
    if (comps.size() < 2) return kCatSystem;
    const std::string_view second = comps[1];
    const std::string_view third = comps.size() > 2 ? comps[2] : std::string_view();
    const bool hasThird = comps.size() > 2;
    if (second == "Mail" || second == "Messages") return kCatMail;
    if (second == "CloudStorage" || second == "Mobile Documents") return kCatICloud;
    if (second == "Developer") return kCatDeveloper;
    if (hasThird && second == "Caches" && isDevCache(third)) return kCatDeveloper;
    if (hasThird && second == "Containers" && third == "com.apple.mail") return kCatMail;
    if (hasThird && second == "Containers" && third == "com.docker.docker") return kCatDeveloper;
    // ends_with matches any prefix before "dev.orbstack" in the group container name.
    if (hasThird && second == "Group Containers" && third.ends_with("dev.orbstack")) {
      return kCatDeveloper;
    }
    static constexpr std::string_view kDevSupport[] = {"Claude", "Code", "Cursor", "JetBrains"};
    if (hasThird && second == "Application Support" && oneOf(third, kDevSupport)) {
      return kCatDeveloper;
    }
    return kCatSystem;
  }
  // Checked before the dot rule, so the Trash counts as Other rather than Developer.
  if (top == ".Trash") return kCatOther;
  if (top.substr(0, 1) == ".") return kCatDeveloper;
  if (isDevHomeDir(top)) return kCatDeveloper;
  // repoRoots holds absolute paths, and only a top-level home folder that is itself a root
  // matches.
  if (repoRoots.find(joinPath(home, top)) != repoRoots.end()) return kCatDeveloper;
  return kCatOther;
}

bool skipDir(const std::vector<std::string_view>& comps, bool fullDiskAccess) {
  if (comps.size() >= 2 && comps[0] == "Library") {
    if (comps[1] == "CloudStorage") return true;
    static constexpr std::string_view kProtected[] = {
        "Mail",     "Safari",    "Cookies",    "HomeKit",         "Messages",
        "Calendars", "Reminders", "Containers", "Group Containers"};
    if (!fullDiskAccess && oneOf(comps[1], kProtected)) return true;
  }
  // Only the Applications folder itself, one component deep, is skipped here.
  return comps.size() == 1 && comps[0] == "Applications";
}

}  // namespace tarn
