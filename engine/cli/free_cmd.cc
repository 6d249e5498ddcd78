#include "cli/free_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/term.h"
#include "base/utf8.h"
#include "cli/live_scan.h"
#include "cli/report_header.h"
#include "core/freeing.h"
#include "runtime/size.h"
#include "core/snapshots.h"
#include "runtime/state.h"
#include "platform/file_io.h"

namespace tarn {

namespace {

void print(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

// One line of standard input, without its line feed; at the end of input
// what was read so far; "" after a read error. Reads byte by byte so that
// nothing past the line is taken from a shared input.
std::string readAnswer() {
  std::string line;
  return platform::readLineBytewise(platform::kStandardInput, &line) == 0 ? line : "";
}

// Only "y" and "yes", in any case and with white space around, say yes.
bool saysYes(std::string_view answer) {
  const std::string a = lowerASCII(trimSpace(answer));
  return a == "y" || a == "yes";
}

}  // namespace

int cmdFree(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err) {
  // Held from before the scan to the last removal, so that no other free
  // works from a plan of what this one is removing (both would claim the
  // same bytes). A dry run frees nothing and needs no turn.
  errorOr<std::optional<unlockFn>> turn = std::optional<unlockFn>();
  if (!flags.has("dry-run")) {
    turn = stateLockFree();
    if (!turn.ok()) {
      // Freeing without a turn could run beside another free unseen.
      print(err, "tarn: cannot take free.lock, so nothing is freed: " + turn.err().message() + "\n");
      return 1;
    }
    if (!*turn) {
      std::fputs("tarn: another tarn free is running\n", err);
      return 1;
    }
  }
  const Report r = scan(ctx);

  idSet ids;
  if (flags.has("only")) {
    const std::string list = flags.get("only");
    if (list.empty()) {
      std::fputs("tarn: --only needs step ids, like --only share-identical (see tarn plan --json)\n", err);
      return 2;
    }
    ids = idList(list);  // never empty: an empty piece is a member too
  }
  // The listing and the freeing pass each get their own picker of this
  // choice; a floor picker remembers what it took.
  const freeChoice choice(std::move(ids), flags.has("floor"), r.Floor - r.Free);
  const std::vector<const Item*> chosen = pickItems(r, choice.make());
  int64_t total = 0;
  for (const Item* it : chosen) total += it->Bytes;

  printHeader(out, r);
  if (chosen.empty()) {
    print(out, "  Nothing to free without asking you. " + muted("See tarn plan.") + "\n\n");
    return 0;
  }
  for (const Item* it : chosen) {
    print(out, "    " + accent("✓") + "  " + row(visible(it->Title), fmtGB(it->Bytes), kScreenWidth - 5) + "\n");
    print(out, "       " + muted(visible(it->Cmd)) + "\n");
  }
  print(out, "\n");

  if (flags.has("dry-run")) {
    print(out, "  Would free " + bold(fmtGB(total)) + ". Nothing was changed.\n\n");
    return 0;
  }
  if (!flags.has("yes") && !flags.has("y")) {
    print(out, "  Free " + bold(fmtGB(total)) + "? " + muted("[y/N]") + " ");
    std::fflush(out);
    if (!saysYes(readAnswer())) {
      print(out, "  Nothing was changed.\n\n");
      return 0;
    }
  }

  const int64_t before = r.Free;
  const std::vector<Result> results = Freeing(r, choice.make(), [out](const Item& it) {
    print(out, "  " + muted("→") + " " + visible(it.Title) + "\n");
    std::fflush(out);  // the action may take a while
  });
  const int64_t after = diskSpace(ctx.folders.home).free;
  print(out, "\n");
  for (const Result& res : results) {
    if (!res.Err.empty()) print(out, "  " + amber("!") + " " + visible(res.Title) + ": " + visible(res.Err) + "\n");
  }
  print(out, "  " + bold(fmtGB(after)) + " free, up from " + fmtGB(before) + ". " +
        muted("APFS can take a minute to show all of it.") + "\n");
  const std::string note = snapshotNote(r, total, after - before);
  if (!note.empty()) {
    print(out, "\n");
    for (const std::string& line : wrap(note, kScreenWidth)) print(out, "  " + amber(line) + "\n");
  }
  print(out, "\n");
  std::fflush(out);
  return 0;
}

}  // namespace tarn
