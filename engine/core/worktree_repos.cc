// Where the repositories with linked worktrees are: a shallow search of the
// configured roots, then the agents' worktree folders, whose worktrees lead
// back to their main repositories.

#include <set>

#include "base/env.h"
#include "base/paths.h"
#include "runtime/folder_list.h"
#include "runtime/run.h"
#include "core/worktrees.h"
#include "platform/fs.h"

namespace tarn {

namespace {

// Below a configured root, repositories are looked for this many folders
// deep; agents keep theirs at most this deep below their worktree folder.
constexpr int kMaxDepth = 3;

class repoList {
 public:
  void record(std::string_view folder) {
    std::string clean = cleanPath(folder);
    if (seen_.insert(clean).second) list_.push_back(std::move(clean));
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> list_;
};

bool isFolder(const std::string& path, bool followLink) {
  platform::fileStat st;
  if (hasNulByte(path)) return false;
  return platform::statAt(platform::kCwd, path.c_str(), &st, followLink) == 0 && st.kind == platform::fileKind::folder;
}

void searchRoot(const std::string& folder, int depth, repoList& found) {
  if (isFolder(joinPath(folder, ".git/worktrees"), /*followLink=*/true)) found.record(folder);
  if (depth == kMaxDepth) return;
  // The root itself may be a link to a folder; below it, links are not entered.
  for (const platform::dirEntry& e : listFolder(folder, /*statFolders=*/false)) {
    if (e.kind != platform::fileKind::folder || e.name.starts_with(".") || isDepDir(e.name) ||
        e.name == "Library") {
      continue;
    }
    searchRoot(joinPath(folder, e.name), depth + 1, found);
  }
}

// A linked worktree has a .git file naming its repository's git folder; git
// itself tells where that is. Folders holding one are not entered.
void searchAgentFolder(const std::string& folder, int depth, repoList& found) {
  // Links are never followed here, not even to the agent's folder itself.
  if (depth == 0 && !isFolder(folder, /*followLink=*/false)) return;
  const std::vector<platform::dirEntry> entries = listFolder(folder, /*statFolders=*/false);
  for (const platform::dirEntry& e : entries) {
    if (e.name != ".git" || e.kind == platform::fileKind::folder) continue;
    commandOutput common = gitRun(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (common.err.ok()) found.record(dirName(common.out));
    return;
  }
  if (depth == kMaxDepth) return;
  for (const platform::dirEntry& e : entries) {
    if (e.kind == platform::fileKind::folder) searchAgentFolder(joinPath(folder, e.name), depth + 1, found);
  }
}

}  // namespace

std::vector<std::string> findRepos(const std::vector<std::string>& repoRoots, const std::string& home) {
  repoList found;
  for (const std::string& root : repoRoots) searchRoot(root, 0, found);
  const std::string agentFolders[] = {
      joinPath(envOr("CODEX_HOME", joinPath(home, ".codex")), "worktrees"),
      joinPath({home, ".cursor", "worktrees"}),
      joinPath({home, "conductor", "workspaces"}),
      joinPath({home, ".claude-squad", "worktrees"}),
  };
  for (const std::string& folder : agentFolders) searchAgentFolder(folder, 0, found);
  return found.take();
}

}  // namespace tarn
