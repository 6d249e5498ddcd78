/*
 * Implements the config and setup commands. config may first set one numeric setting through
 * setConfigValue, then prints the configuration path (home shown as ~) and the configuration
 * indented. setup may first switch one item through applySetup, then prints the listing built from
 * setupItems. A refusal writes "tarn: <message>" to `err`, prints no page and returns its status.
 */
#include "cli/settings_cmd.h"

#include <cmath>
#include <string>

#include "base/numbers.h"
#include "base/term.h"
#include "runtime/config.h"
#include "core/setup.h"

namespace tarn {

namespace {

void printListing(std::FILE* out) {
  std::string page = "\n  " + bold("Stop the copies") + muted(" · make agent worktrees share what is already on disk") +
                     "\n\n";
  for (const SetupItem& it : setupItems()) {
    // Items of kind "tip" show "tip" in the state column, and every other item shows on or off.
    // Only "switch" items get the "tarn setup on ID" hint line.
    const std::string state = it.Kind == "tip" ? muted("tip") : it.On ? accent("on") : muted("off");
    page += "  " + row(bold(it.Tool) + "  " + it.Title, state, kScreenWidth) + "\n";
    // The why and measured lines wrap at 70 cells, so with their four-space indent they stay
    // within the 74-cell screen.
    for (const std::string& line : wrap(it.Why, 70)) page += "    " + muted(line) + "\n";
    for (const std::string& line : wrap("Measured: " + it.Measured, 70)) page += "    " + soft(line) + "\n";
    if (!it.Note.empty()) page += "    " + amber(visible(it.Note)) + "\n";
    if (!it.Tip.empty()) page += "    " + accent(it.Tip) + "\n";
    if (it.Kind == "switch") page += "    " + muted("tarn setup on " + it.ID) + "\n";
    page += "\n";
  }
  std::fputs(page.c_str(), out);
}

}  // namespace

int cmdConfig(const runContext& ctx, const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  Config c;
  // Any count of words other than two, including a single word, only shows the current
  // configuration.
  if (words.size() == 2) {
    // Text that is no number fails the same check as a number of 0 or less.
    const settingResult res = setConfigValue(words[0], parseFloat(words[1]).value_or(std::nan("")));
    if (res.err) {
      std::fprintf(err, "tarn: %s\n", visible(res.err.message()).c_str());
      // saveFailed separates a file that could not be written (1) from a bad name or value (2).
      return res.saveFailed ? 1 : 2;
    }
    // The page shows the configuration returned by the set, not the one in the context, which was
    // read before the change.
    c = res.config;
  } else {
    c = ctx.config.current();
  }
  std::fprintf(out, "%s\n%s", muted(visible(tilde(configPath(), ctx.folders.home))).c_str(), encodeIndented(c).c_str());
  std::fflush(out);
  return 0;
}

int cmdSetup(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  if (words.size() == 2 && (words[0] == "on" || words[0] == "off")) {
    if (error failed = applySetup(words[1], words[0] == "on")) {
      std::fflush(out);
      std::fprintf(err, "tarn: %s\n", visible(failed.message()).c_str());
      return 2;
    }
    // This confirmation ends with a blank line, and the listing then opens with its own newline.
    // That is why the test expects three newlines before "Stop the copies".
    std::fprintf(out, "  %s %s. New shells pick it up; agents started from them too.\n\n", accent(words[1]).c_str(),
                 words[0].c_str());
  }
  // The listing follows a successful switch and also any other words, so malformed arguments still
  // list rather than fail.
  printListing(out);
  return 0;
}

}  // namespace tarn
