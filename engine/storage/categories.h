#pragma once

// The storage categories and the rules that put each place of the home
// folder into one of them.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct categoryDef {
  std::string_view id;
  std::string_view label;
  std::string_view tab;  // the dashboard tab that explains it; may be empty
  std::string_view note;
};

// The eight categories in display order; a category's index here is how the
// walk refers to it.
inline constexpr int kCategoryCount = 8;
extern const std::array<categoryDef, kCategoryCount> categoryDefs;

enum categoryIndex : int {
  kCatApps = 0,
  kCatDocuments,
  kCatMedia,
  kCatMail,
  kCatICloud,
  kCatDeveloper,
  kCatSystem,
  kCatOther,
};

// Top-level home folders that hold developer data.
bool isDevHomeDir(std::string_view name);
// Folders of Library/Caches that hold developer data.
bool isDevCache(std::string_view name);

// The category of a place given by its components below the home folder
// (only the first three matter). `repoRoots` holds cleaned folders; a
// top-level folder home/NAME in it counts as developer data.
int categoryOf(const std::vector<std::string_view>& comps, std::string_view home,
               const std::set<std::string, std::less<>>& repoRoots);

// Whether the home walk leaves out the subfolder with these components.
// Without Full Disk Access the protected Library folders are left out.
bool skipDir(const std::vector<std::string_view>& comps, bool fullDiskAccess);

}  // namespace tarn
