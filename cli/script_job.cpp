/*
 * Command-line script support. LoadCheckedScript reads and parses a script file, and
 * CliScriptContext builds the context a script runs with. RunScriptPumping runs the script on a
 * worker thread while the calling thread turns the host's loop. Step callbacks are posted to that
 * loop, so they run on the calling thread in order. StatusLine redraws one line of stderr when it
 * is a terminal.
 */
#include "cli/script_job.h"

#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/pipeline.h"
#include "cli/runner.h"
#include "effects/overlay/frame.h"
#include "resources/repository.h"
#include "script/parser.h"
#include "script/script_file.h"

namespace lq::cli {

bool LoadCheckedScript(const std::string& who, const std::string& path, std::vector<TScriptCommand>& commands) {
  TScriptFile file;
  std::string error;
  if (!LoadScriptFile(path, file, &error)) {
    fmt::print(stderr, "{}: {}\n", who, error);
    return false;
  }
  TScriptParseResult parsed = ParseScript(file.Lines);
  if (!parsed.Ok) {
    fmt::print(stderr, "{}: Script has errors:\n", who);
    for (const std::string& e : parsed.Errors) fmt::print(stderr, "{}\n", e);
    return false;
  }
  // A script that parses cleanly but holds no commands is still refused.
  if (parsed.Commands.empty()) {
    fmt::print(stderr, "{}: {}: Script is empty\n", who, path);
    return false;
  }
  commands = std::move(parsed.Commands);
  return true;
}

TScriptContext CliScriptContext(const EffectDriver& driver, const std::vector<TScriptCommand>& script) {
  const TScriptNeeds needs = ScriptNeeds(script);
  const TFrameSettings frame;
  // The frame picture is fetched from the repository only when the script uses frames; otherwise
  // an empty image is passed.
  return BuildScriptContext(needs.Frames ? Repository().Picture("Frame") : Image(), frame.StoredFrameSize,
                            frame.StoredFrameColor, driver.StoredTextureBitmap, driver.StoredTextureStrength,
                            driver.StoredTextureScale, needs);
}

Image RunScriptPumping(HeadlessHost& host, const std::vector<TScriptCommand>& script, const Image& img,
                       const TScriptContext& context, const TScriptProgressProc& onStep, std::string& error) {
  std::atomic<bool> done{false};
  Image result;
  std::string runError;
  // The calling thread's bound random stream is handed to the worker, so a seeded run draws the
  // same numbers on either thread.
  std::thread worker([&, random = BoundRandomStream()] {
    // A seeded run's stream goes along to the script's thread.
    RandomStreamScope stream(random);
    TScriptEngine engine;
    // Step texts are printed by this thread, in order, like everything else on the loop.
    if (onStep)
      engine.OnProgress = [&host, onStep](int step, int total, const std::string& text) {
        host.loop().Post([onStep, step, total, text] { onStep(step, total, text); });
      };
    engine.OnCancel = [] { return Runner::Interrupted(); };
    result = engine.Run(script, img, img, context, runError);
    done = true;
  });
  // Ctrl+C reaches the script through OnCancel and also sets the driver's Cancel for an effect
  // that is running.
  host.loop().RunUntil([&] {
    if (Runner::Interrupted()) host.driver().Cancel = true;
    return done.load();
  });
  // Joined before result and runError are read, since the worker writes them. ProcessPending then
  // runs step callbacks posted after the loop stopped.
  worker.join();
  host.loop().ProcessPending();
  error = runError;
  return result;
}

StatusLine::StatusLine() : tty_(isatty(STDERR_FILENO) != 0 && !Quiet()) {}

void StatusLine::Show(const std::string& text) {
  if (!tty_) return;
  fmt::print(stderr, "\r\033[K{}", text);
  std::fflush(stderr);
  shown_ = true;
}

void StatusLine::Clear() {
  if (!tty_ || !shown_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace lq::cli
