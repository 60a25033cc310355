/*
 * Registers all seven subcommands on one app, each sharing the same status variable their
 * callbacks write to. It also defines ParseInt, which narrows ParseNumber's 64-bit result to int.
 */
#include "cli/commands.h"

#include <charconv>

#include "cli/pipeline.h"

namespace lq::cli {

void AddEffectsCommand(CLI::App& app, int& status);
void AddApplyCommand(CLI::App& app, int& status);
void AddDemoCommand(CLI::App& app, int& status);
void AddResourcesCommand(CLI::App& app, int& status);
void AddRunCommand(CLI::App& app, int& status);
void AddBatchCommand(CLI::App& app, int& status);
void AddPresetCommand(CLI::App& app, int& status);

bool ParseInt(const std::string& s, int* v) {
  int64_t n = 0;
  // Values outside the int range are rejected rather than wrapped, so "3000000000" fails.
  if (!ParseNumber(s, &n) || n < INT32_MIN || n > INT32_MAX) return false;
  *v = int(n);
  return true;
}

void AddCommands(CLI::App& app, int& status) {
  AddEffectsCommand(app, status);
  AddApplyCommand(app, status);
  AddDemoCommand(app, status);
  AddResourcesCommand(app, status);
  AddRunCommand(app, status);
  AddBatchCommand(app, status);
  AddPresetCommand(app, status);
}

}  // namespace lq::cli
