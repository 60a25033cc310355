// lumaquill-cli run SCRIPT.lqs INPUT... (-o OUT | --out-dir DIR)
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "engine/random.h"

#include "document/batch_plan.h"
#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/pipeline.h"
#include "cli/runner.h"
#include "cli/script_job.h"

namespace lq::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWho = "lumaquill-cli run";

// Exactly one of out and outDir must be non-empty; RunRun rejects anything else.
struct RunOptions {
  std::string script;
  std::vector<std::string> inputs;
  std::string out;
  std::string outDir;
  OutputOptions output;
};

// Every check that exits with 2 runs before any picture is read. After that, a picture that fails
// is reported and skipped. ExitStatus receives true only when every planned item was written.
int RunRun(const RunOptions& o) {
  // The whole script is checked before any picture is read.
  std::vector<TScriptCommand> script;
  if (!LoadCheckedScript(kWho, o.script, script)) return 2;
  if (o.inputs.empty()) {
    fmt::print(stderr, "{}: no input files\n", kWho);
    return 2;
  }
  // Rejects the case where both are empty as well as the case where both are given.
  if (o.out.empty() == o.outDir.empty()) {
    fmt::print(stderr, "{}: give either -o OUT or --out-dir DIR\n", kWho);
    return 2;
  }
  if (!o.out.empty() && o.inputs.size() != 1) {
    fmt::print(stderr, "{}: -o takes one input; use --out-dir for several\n", kWho);
    return 2;
  }
  // Standard input is accepted only with -o, and the check above then makes it the sole input.
  if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 0 && o.out.empty()) {
    fmt::print(stderr, "{}: standard input (-) needs -o OUT or -o -\n", kWho);
    return 2;
  }
  OutputSettings settings;
  if (!CheckOutputOptions(kWho, o.output, &settings)) return 2;
  std::vector<TBatchItem> items;
  SaveFormat outFormat = settings.format;
  if (!o.out.empty()) {
    // A format of Invalid from resolving the -o name aborts the run with status 2.
    outFormat = ResolveOutputFile(kWho, o.out, settings);
    if (outFormat == SaveFormat::Invalid) return 2;
    items.push_back({o.inputs[0], o.out, false});
  } else {
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir)) {
      fmt::print(stderr, "{}: cannot create directory {}\n", kWho, o.outDir);
      return 1;
    }
    // When no format was forced, PlanOutputs gets an empty extension, and each output's format is
    // later taken from its own name. Items marked renamed clashed with another output of this run
    // and are reported unless running quietly.
    items = PlanOutputs(o.inputs, o.outDir, outFormat == SaveFormat::Invalid ? "" : ExtensionFor(outFormat));
    for (const TBatchItem& it : items)
      if (it.renamed && !Quiet())
        fmt::print(stderr, "{}: {} is written as {}: its usual name belongs to another file of this run\n", kWho,
                   it.input, it.output);
  }

  // The command line's host, set up as for every other command; the progress
  // line here shows script steps.
  Runner runner;
  HeadlessHost& host = runner.host();
  StatusLine status;
  std::string label, stepText;
  int percent = -1;
  // Shows the percentage only when it is within 0..100. A new step sets it to -1, hiding it until
  // the host reports progress. For example, step 2 of 3 "Blur" at 45% on photo.jpg gives "Step
  // 2/3: Blur  45%  photo.jpg".
  auto redraw = [&] {
    status.Show(percent >= 0 && percent <= 100 ? fmt::format("{} {:3}%  {}", stepText, percent, label)
                                               : fmt::format("{}  {}", stepText, label));
  };
  host.onProgress = [&](int p) {
    percent = p;
    redraw();
  };
  auto onStep = [&](int step, int total, const std::string& text) {
    stepText = fmt::format("Step {}/{}: {}", step, total, text);
    percent = -1;
    redraw();
  };

  // The script context is built once and shared by every picture of the batch.
  const TScriptContext context = CliScriptContext(host.driver(), script);
  int written = 0;
  for (const TBatchItem& item : items) {
    if (Runner::Interrupted()) break;
    std::string error;
    LoadedImage loaded = LoadInput(kWho, item.input, &error);
    if (!loaded.image) {
      // The progress line is cleared first so the error message is not printed over it.
      status.Clear();
      fmt::print(stderr, "{}\n", error);
      continue;
    }
    const Image& src = loaded.image;
    label = item.input == "-" ? "standard input" : fs::path(item.input).filename().string();
    // Every picture of a seeded run starts the same sequence afresh.
    std::atomic<uint32_t> stream{settings.seed};
    RandomStreamScope seeded(settings.seeded ? &stream : nullptr);
    Image result = RunScriptPumping(host, script, src, context, onStep, error);
    status.Clear();
    if (!result) {
      fmt::print(stderr, "{}: {}\n", item.input, error);
      continue;
    }
    // A forced format applies to every output; otherwise SaveFormatFor picks one from each output
    // name.
    const SaveFormat format = outFormat != SaveFormat::Invalid ? outFormat : SaveFormatFor(item.output, true);
    // The metadata read with the input is handed to the save.
    if (!SaveOutput(result, item.output, format, settings, &loaded.metadata, &error)) {
      fmt::print(stderr, "{}: {}\n", item.output, error);
      continue;
    }
    if (Verbose())
      fmt::print(stderr, "{}: {} -> {} ({}x{})\n", kWho, item.input, item.output == "-" ? "standard output" : item.output,
                 result.width(), result.height());
    ++written;
  }
  status.Clear();
  if (Runner::Interrupted()) fmt::print(stderr, "Cancelled.\n");
  // An interrupt or any skipped picture leaves written short of the item count, making the status
  // a failure.
  return ExitStatus(written == int(items.size()));
}

}  // namespace

void AddRunCommand(CLI::App& app, int& status) {
  auto opts = std::make_shared<RunOptions>();
  auto* cmd = app.add_subcommand("run", "Run a script (.lqs) on each input picture");
  cmd->add_option("script", opts->script, "SCRIPT.lqs")->required();
  cmd->add_option("inputs", opts->inputs, "INPUT...")->required();
  cmd->add_option("-o,--out", opts->out,
                  "output file (one input), - for standard output; the extension (or --format) picks the format");
  cmd->add_option("--out-dir", opts->outDir,
                  "output folder; each output is named name_LQ.ext (name_LQ_2.ext, ... when taken)");
  AddOutputOptions(cmd, opts->output);
  cmd->callback([opts, &status] { status = RunRun(*opts); });
}

}  // namespace lq::cli
