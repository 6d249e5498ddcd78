#pragma once

// A stand-in for outside programs in tests of the service managers: it
// records every command line and answers from a table of scripted results.

#include <map>
#include <string>
#include <vector>

#include "platform/service.h"

namespace tarn::platform {

class fakePrograms {
 public:
  // The answer to a command line, its words joined by spaces; any command
  // without one succeeds silently.
  void answer(const std::string& line, bool ok, const std::string& output) { answers_[line] = {ok, output}; }

  programRunner runner() {
    return [this](const std::vector<std::string>& argv) {
      std::string line;
      for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
      calls.push_back(line);
      const auto it = answers_.find(line);
      return it == answers_.end() ? programResult{true, ""} : it->second;
    };
  }

  std::vector<std::string> calls;

 private:
  std::map<std::string, programResult> answers_;
};

}  // namespace tarn::platform
