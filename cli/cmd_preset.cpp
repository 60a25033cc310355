// lumaquill-cli preset save FILE.lqk [--effect ID [P1..P5]]...
//
// Writes a parameter file as the studio saves it: every effect at its
// defaults, except the values given here.
#include <fmt/core.h>

#include "cli/commands.h"
#include "cli/runner.h"
#include "document/presets.h"
#include "engine/catalogue.h"

namespace lq::cli {

namespace {

constexpr const char* kWho = "lumaquill-cli preset save";

// Starts from the initialized table, then applies each "--effect ID [P1..P5]" group in order. A
// later group for the same effect overwrites earlier values. Usage errors exit with 2, and a
// failed save exits with 1.
int SavePreset(const std::string& file, const std::vector<std::string>& args) {
  ParamTable table;
  InitializeParameters(table);
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] != "--effect") {
      fmt::print(stderr, "{}: expected --effect ID [P1..P5], got '{}'\n", kWho, args[i]);
      return 2;
    }
    if (++i >= args.size()) {
      fmt::print(stderr, "{}: --effect needs an effect (number, script id or name)\n", kWho);
      return 2;
    }
    const int number = ParseEffect(args[i]);
    // A negative result from ParseEffect means no match.
    if (number < 0) {
      fmt::print(stderr, "{}: unknown effect '{}' (see lumaquill-cli effects)\n", kWho, args[i]);
      return 2;
    }
    TParameters* set = ParamsFor(table, number);
    ++i;
    // Reads at most five values. The first argument that is not an integer ends the group
    // unconsumed, so the outer loop checks it for --effect. For example, "--effect 3 40 60
    // --effect 5" sets P1=40 and P2=60 of effect 3. Parameters not given keep the values already
    // in the table.
    for (int k = 1; k <= 5 && i < args.size(); ++k, ++i) {
      int v;
      if (!ParseInt(args[i], &v)) break;
      if (v < 0 || v > 100) {
        fmt::print(stderr, "{}: parameter P{} must be 0..100, got {}\n", kWho, k, v);
        return 2;
      }
      set->SetValue(k, v);
    }
  }
  std::string error;
  if (!SaveParameters(file, table, &error)) {
    fmt::print(stderr, "{}: Error saving parameters: {}\n", kWho, error);
    return 1;
  }
  return 0;
}

}  // namespace

void AddPresetCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("preset", "Parameter files (.lqk) as the studio reads and writes them");
  cmd->require_subcommand(1);
  auto file = std::make_shared<std::string>();
  auto* save = cmd->add_subcommand(
      "save", "Write FILE.lqk: every effect at its defaults, then each --effect ID P1..P5 given (missing values keep "
              "the defaults)");
  save->add_option("file", *file, "FILE.lqk")->required();
  // Extras are allowed so the --effect groups reach SavePreset through remaining() instead of
  // being rejected. fallthrough(false) keeps them from being handed to the parent commands.
  save->allow_extras();
  save->fallthrough(false);
  save->callback([save, file, &status] { status = SavePreset(*file, save->remaining()); });
}

}  // namespace lq::cli
