#include "cli/hook_cmd.h"

#include <cstdio>

#include "runtime/files.h"
#include "runtime/task_group.h"
#include "platform/signals.h"
#include "platform/file_io.h"
#include "platform/output.h"
#include "services/hook.h"

namespace tarn {
namespace {

void runHook(const configSource& config, const std::vector<std::string>& words) {
  const hookAnswer answer = answerHook(config, words, readHookInput(platform::kStandardInput));
  if (!answer.reply.empty()) (void)writeAll(platform::kStandardOutput, answer.reply, "standard output");
  afterHook(answer);
}

}  // namespace

int cmdHook(const runContext& ctx, const flagSet&, const std::vector<std::string>& words) {
  // Claude Code must never see the hook fail.
  platform::exitQuietlyOnFault(0);
  // The hook's answer is what it printed so far; the status stays 0 and
  // the fault goes where the agent keeps a hook's own words.
  if (error err = runCaught([&] { runHook(ctx.config, words); })) std::fprintf(stderr, "tarn: hook: %s\n", err.message().c_str());
  return 0;
}

}  // namespace tarn
