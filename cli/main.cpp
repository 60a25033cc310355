// lumaquill-cli: the engine without a window.
#include <malloc.h>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/runner.h"
#include "document/pixel_limit.h"
#include "engine/random.h"

int main(int argc, char** argv) {
  // Picture-sized buffers come from the system and go back to it when freed.
  // The C library's own sliding threshold would keep them in the heap after
  // the first one is freed, where they add to the peak of every later step
  // (and of every later file in a batch).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  lq::cli::PrepareStandardStreams();
  lq::cli::InstallInterruptHandler();
  lq::Randomize();
  CLI::App app{"Lumaquill Studio command line: turns photographs into drawings and paintings."};
  app.name("lumaquill-cli");
  app.set_version_flag("--version", "lumaquill-cli 4.20");
  app.require_subcommand(1);
  // -q and -v may also follow the command's name.
  app.fallthrough();
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "print errors only: no progress, summaries or warnings");
  app.add_flag("-v,--verbose", verbose, "also print what each picture became, and why a load failed");
  app.parse_complete_callback([&] {
    if (quiet && verbose) throw CLI::ValidationError("-q and -v", "cannot be used together");
    lq::cli::SetVerbosity(quiet ? lq::cli::Verbosity::Quiet
                                : verbose ? lq::cli::Verbosity::Verbose : lq::cli::Verbosity::Normal);
  });
  int status = 0;
  lq::cli::AddCommands(app, status);
  // The budget for every picture read, before or after the command's name.
  app.add_option_function<int64_t>(
         "--max-pixels", [](int64_t n) { lq::SetPixelLimit(n); },
         "largest picture read, in pixels (default: the larger of 200 million and what fits in a quarter of the "
         "free memory; or set LUMAQUILL_MAX_PIXELS)")
      ->check(CLI::PositiveNumber);
  int first = 1;
  while (first < argc && (std::string(argv[first]) == "-q" || std::string(argv[first]) == "--quiet" ||
                          std::string(argv[first]) == "-v" || std::string(argv[first]) == "--verbose"))
    ++first;
  if (first < argc && argv[first][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      known = known || sub->check_name(argv[first]);
    if (!known) {
      lq::cli::Print(stderr, "lumaquill-cli: unknown command '{}' (see --help)\n", argv[first]);
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    lq::cli::Print(stderr, "lumaquill-cli: {} (see --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    lq::cli::Print(stderr, "lumaquill-cli: {}\n", e.what());
    return 1;
  }
  return status;
}
