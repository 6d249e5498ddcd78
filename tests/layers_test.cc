// The engine's folders are floors: each file includes only its own folder and
// the floors below it, no header includes itself round a loop, and no two
// components need each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Lowest first. Folders on one floor are siblings: neither includes the other.
const std::vector<std::vector<std::string>> kFloors = {
    {"platform"}, {"base"}, {"runtime"}, {"core", "storage"}, {"services"}, {"cli"}};

int floorOf(const std::string& folder) {
  for (size_t i = 0; i < kFloors.size(); i++) {
    if (std::find(kFloors[i].begin(), kFloors[i].end(), folder) != kFloors[i].end()) return static_cast<int>(i);
  }
  return -1;
}

fs::path engineDir() {
  const char* source = std::getenv("TARN_TEST_SOURCE");
  return fs::path(source != nullptr ? source : ".") / "engine";
}

// Every source file of the engine, by its path under engine/ ("base/json.h"),
// with the engine paths it includes.
std::map<std::string, std::vector<std::string>> includeGraph() {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([a-z_]+/[^"]+)")re");
  std::map<std::string, std::vector<std::string>> graph;
  if (!fs::is_directory(engineDir())) return graph;
  for (const auto& entry : fs::recursive_directory_iterator(engineDir())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
    std::vector<std::string>& includes = graph[fs::relative(entry.path(), engineDir()).generic_string()];
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, kInclude) && floorOf(m[1].str().substr(0, m[1].str().find('/'))) >= 0) {
        includes.push_back(m[1]);
      }
    }
  }
  return graph;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Layers, NoFileIncludesAHigherFloor) {
  const auto graph = includeGraph();
  ASSERT_GT(graph.size(), 100u) << "engine sources not found under " << engineDir();
  std::vector<std::string> upward;
  for (const auto& [file, includes] : graph) {
    const int own = floorOf(folderOf(file));
    if (own < 0) continue;
    for (const std::string& inc : includes) {
      const int theirs = floorOf(folderOf(inc));
      if (theirs > own || (theirs == own && folderOf(inc) != folderOf(file))) {
        upward.push_back(file + " includes " + inc);
      }
    }
  }
  EXPECT_EQ(upward, std::vector<std::string>{});
}

// The first loop found in `graph`, as the nodes round it with the first
// repeated at the end; empty when there is none.
std::vector<std::string> firstCycle(const std::map<std::string, std::vector<std::string>>& graph) {
  enum class mark { unseen, open, done };
  std::map<std::string, mark> marks;
  std::vector<std::string> path;
  std::vector<std::string> cycle;
  std::function<void(const std::string&)> visit = [&](const std::string& file) {
    marks[file] = mark::open;
    path.push_back(file);
    const auto it = graph.find(file);
    if (it != graph.end()) {
      for (const std::string& inc : it->second) {
        if (!cycle.empty()) break;
        if (marks[inc] == mark::open) {
          cycle.assign(std::find(path.begin(), path.end(), inc), path.end());
          cycle.push_back(inc);
        } else if (marks[inc] == mark::unseen) {
          visit(inc);
        }
      }
    }
    path.pop_back();
    marks[file] = mark::done;
  };
  for (const auto& [file, includes] : graph) {
    if (cycle.empty() && marks[file] == mark::unseen) visit(file);
  }
  return cycle;
}

TEST(Layers, NoIncludeCycle) {
  const auto graph = includeGraph();
  ASSERT_GT(graph.size(), 100u) << "engine sources not found under " << engineDir();
  EXPECT_EQ(firstCycle(graph), std::vector<std::string>{});
}

// A component is a header with its source ("core/scanner" for scanner.h and
// scanner.cc). One whose source includes the header of another whose source
// includes the first's header is a loop the file graph cannot see: neither
// can be understood, built or tested without the other.
TEST(Layers, NoComponentCycle) {
  const auto files = includeGraph();
  ASSERT_GT(files.size(), 100u) << "engine sources not found under " << engineDir();
  const auto componentOf = [](const std::string& path) { return path.substr(0, path.rfind('.')); };
  std::map<std::string, std::vector<std::string>> components;
  for (const auto& [file, includes] : files) {
    std::vector<std::string>& uses = components[componentOf(file)];
    for (const std::string& inc : includes) {
      const std::string used = componentOf(inc);
      if (used != componentOf(file) && std::find(uses.begin(), uses.end(), used) == uses.end()) {
        uses.push_back(used);
      }
    }
  }
  EXPECT_EQ(firstCycle(components), std::vector<std::string>{});
}

TEST(Layers, SystemHeadersOnlyInPlatform) {
  // System calls go through platform's interfaces, so no other folder names
  // the system's own headers.
  static const std::regex kSystemHeader(R"re(^\s*#\s*include\s*<((unistd|fcntl|dirent|signal|poll)\.h|sys/[^>]+)>)re");
  ASSERT_TRUE(fs::is_directory(engineDir())) << "engine sources not found under " << engineDir();
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(engineDir())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
    const std::string file = fs::relative(entry.path(), engineDir()).generic_string();
    if (folderOf(file) == "platform") continue;
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, kSystemHeader)) found.push_back(file + " includes <" + m[1].str() + ">");
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarn
