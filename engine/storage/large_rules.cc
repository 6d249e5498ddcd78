/*
 * Decides whether a large file is listed and where it lies. excludedForLarge combines the trash
 * test, substring lists of repository, cache, library and tool folders, the bundle test and the
 * home Library's system data. inBundle and inRepo check the disk for marker entries, so their
 * answers follow what exists now. whereOf tries app roots first, then names the file by its
 * top-level entry under home, found by relativeToHome.
 */
#include <algorithm>
#include <optional>

#include "base/paths.h"
#include "runtime/size.h"
#include "storage/categories.h"
#include "storage/large_files.h"
#include "storage/strings.h"
#include "storage/trash_folders.h"

namespace tarn {

namespace {

template <size_t N>
bool containsAny(std::string_view path, const std::string_view (&needles)[N]) {
  // A plain substring search, so needles starting with "/" match only whole folder names while
  // ".photoslibrary/" matches any folder ending that way.
  return std::any_of(std::begin(needles), std::end(needles),
                     [path](std::string_view n) { return path.find(n) != std::string_view::npos; });
}

// The path relative to the home folder, both cleaned first ("." for the
// home folder itself); nullopt for a path outside (or of the other kind,
// absolute against relative).
std::optional<std::string> relativeToHome(std::string_view path, std::string_view home) {
  const std::string p = cleanPath(path);
  const std::string h = cleanPath(home);
  if (isAbsPath(p) != isAbsPath(h)) return std::nullopt;
  if (p == h) return ".";
  if (h == "/") return p.substr(1);
  if (h == ".") {
    if (p == ".." || p.starts_with("../")) return std::nullopt;
    return p;
  }
  // Home "/h" and path "/h/Movies/a" give "Movies/a"; the added "/" keeps "/homer/x" outside "/h".
  if (p.starts_with(h + "/")) return p.substr(h.size() + 1);
  return std::nullopt;
}

}  // namespace

bool excludedForLarge(std::string_view path, std::string_view home) {
  if (inTrash(path, home)) return true;
  static constexpr std::string_view kLibraries[] = {
      "/.git/",        "/.Trashes/",    ".photoslibrary/", ".musiclibrary/",
      ".tvlibrary/",   ".photolibrary/", "Photo Booth Library/"};
  static constexpr std::string_view kCaches[] = {
      "/node_modules/", "/.terraform/",   "/Library/Caches/go-build/", "/.cache/uv/",
      "/.cache/huggingface/", "/go/pkg/mod/", "/.cargo/registry/", "/.rustup/toolchains/",
      "/.pnpm-store/", "/.npm/_cacache/", "/DerivedData/", "/site-packages/", "/.venv/"};
  static constexpr std::string_view kTools[] = {
      "/.local/bin/",
      "/.local/share/claude/",
      "/.codex/packages/",
      "/.vscode/extensions/",
      "/.cursor/extensions/",
      "/.windsurf/extensions/",
      "/Application Support/Claude/claude-code-vm/",
      "/Application Support/Google/GoogleUpdater/",
      ".AppBundle/"};
  if (containsAny(path, kLibraries) || containsAny(path, kCaches) || containsAny(path, kTools)) {
    return true;
  }
  if (inBundle(path)) return true;
  // Built from home as given, uncleaned; "/h/Library/Caches/com.apple.Safari/x" leaves
  // "Caches/com.apple.Safari/x", which matches, while "Caches/org.other/x" does not.
  const std::string library = joinPath(home, "Library") + "/";
  if (path.starts_with(library)) {
    const std::string_view rest = path.substr(library.size());
    static constexpr std::string_view kSystemData[] = {
        "Mail/",   "Messages/",    "Metadata/", "Biome/", "Suggestions/",
        "Application Support/MobileSync/", "Containers/com.apple.",
        "Group Containers/group.com.apple.", "Caches/com.apple.", "Application Support/com.apple."};
    for (std::string_view prefix : kSystemData) {
      if (rest.starts_with(prefix)) return true;
    }
  }
  return false;
}

bool inBundle(std::string_view path) {
  const std::vector<std::string_view> parts = splitAt(path, '/');
  static constexpr std::string_view kBundleExts[] = {".app",    ".kext",      ".appex",
                                                     ".bundle", ".plugin",    ".framework",
                                                     ".xcarchive"};
  static constexpr std::string_view kMarkers[] = {"Contents", "Info.plist", "Versions", "Products"};
  // Skips the first element (empty before a leading "/") and the last, the file itself, so a file
  // named Foo.app is never its own bundle.
  for (size_t i = 1; i + 1 < parts.size(); i++) {
    const size_t dot = parts[i].rfind('.');
    if (dot == std::string_view::npos) continue;
    // From the last dot: "Kit.framework" gives ".framework".
    const std::string_view ext = parts[i].substr(dot);
    if (std::find(std::begin(kBundleExts), std::end(kBundleExts), ext) == std::end(kBundleExts)) {
      continue;
    }
    // Offset just past this element inside path, so for "/t/Apps/Foo.app/Contents/MacOS/Foo" the
    // folder is "/t/Apps/Foo.app".
    const size_t end = static_cast<size_t>(parts[i].data() + parts[i].size() - path.data());
    const std::string folder(path.substr(0, end));
    for (std::string_view marker : kMarkers) {
      // A folder only named like a bundle, such as Bare.app holding just x, does not count.
      if (exists(folder + "/" + std::string(marker))) return true;
    }
  }
  return false;
}

bool inRepo(std::string_view path, std::string_view home) {
  const std::string h = cleanPath(home);
  // Climbs from the file's folder and stops before home itself, so a .git directly in home never
  // makes its files a repository.
  for (std::string dir = dirName(path); inside(dir, home) && dir != h; dir = dirName(dir)) {
    if (exists(joinPath(dir, ".git"))) return true;
    // Ends the climb at the top of an absolute or relative path.
    if (dir == "/" || dir == ".") break;
  }
  return false;
}

std::string whereOf(std::string_view path, std::string_view home,
                    const std::vector<std::string>& appRoots,
                    const std::set<std::string, std::less<>>& repoRoots) {
  // App roots win over every other rule, including an Applications folder inside home.
  for (const std::string& root : appRoots) {
    if (inside(path, root)) return "Applications";
  }
  std::optional<std::string> rel = relativeToHome(path, home);
  if (!rel || *rel == ".." || rel->starts_with("../")) return "Elsewhere";
  const std::string_view relView = *rel;
  const size_t slash = relView.find('/');
  const std::string_view top = relView.substr(0, slash);
  static constexpr std::string_view kUserFolders[] = {"Desktop", "Documents", "Downloads",
                                                      "Movies",  "Music",     "Pictures"};
  if (std::find(std::begin(kUserFolders), std::end(kUserFolders), top) != std::end(kUserFolders)) {
    // A repository under Downloads still reads as Downloads; in the other user folders it makes
    // the file Developer.
    if (top != "Downloads" && inRepo(path, home)) return "Developer";
    return std::string(top);
  }
  if (top == "Library") {
    std::string_view second;
    if (slash != std::string_view::npos) {
      second = relView.substr(slash + 1);
      // The second element: "Library/Mobile Documents/x/a" gives "Mobile Documents".
      second = second.substr(0, second.find('/'));
    }
    if (second == "CloudStorage" || second == "Mobile Documents") return "iCloud Drive";
    if (second == "Developer") return "Developer";
    return "Library";
  }
  // Hidden top-level folders, isDevHomeDir names, repo roots directly under home or any .git
  // between file and home make it Developer.
  if (top.starts_with(".") || isDevHomeDir(top) ||
      repoRoots.find(joinPath(home, top)) != repoRoots.end() || inRepo(path, home)) {
    return "Developer";
  }
  return "Home";
}

}  // namespace tarn
