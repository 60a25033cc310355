/*
 * Drives effect runs for the command line through a headless host. Apply loads the picture into
 * the host's effect driver, starts the effect, and turns the host's loop until a full run ends,
 * drawing a progress bar on a terminal meanwhile. A process-wide flag, set by SIGINT or SIGTERM,
 * is polled inside the loop and becomes the driver's Cancel. ParseEffect maps a command-line word
 * to an effect number.
 */
#include "cli/runner.h"

#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <cctype>
#include <cstring>

#include "cli/pipeline.h"
#include "engine/catalogue.h"

namespace lq::cli {

namespace {
std::atomic<bool> g_interrupted{false};

// Stores only to an atomic flag; the loop in Apply and the readers that poll Interrupted notice
// it.
void OnSigint(int) {
  g_interrupted = true;
  // A second Ctrl+C ends the program at once.
  std::signal(SIGINT, SIG_DFL);
}
}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnSigint);
  std::signal(SIGTERM, OnSigint);
}

// Progress is drawn only when stderr is a terminal and -q was not given; the interrupt handler is
// installed again here.
Runner::Runner() : tty_(isatty(STDERR_FILENO) != 0 && !Quiet()) {
  host_.SetHistoryEnabled(false);
  // Nothing shows work in progress here: effects need not copy it.
  host_.showsWorkInProgress = false;
  host_.onProgress = [this](int v) { DrawProgress(v); };
  InstallInterruptHandler();
}

Runner::~Runner() = default;

bool Runner::Interrupted() { return g_interrupted.load(); }

void Runner::DrawProgress(int percent) {
  if (!tty_) return;
  if (percent < 0) {
    fmt::print(stderr, "\r\033[K");
    return;
  }
  constexpr int kWidth = 30;
  // Fills percent of 30 cells; at 50% that is 15 '#' and 15 '.'. The line is redrawn in place
  // after a carriage return and erase-line.
  int filled = percent * kWidth / 100;
  fmt::print(stderr, "\r\033[K[{}{}] {:3}% {}", std::string(size_t(filled), '#'),
             std::string(size_t(kWidth - filled), '.'), percent, label_);
}

Image Runner::Apply(int number, const std::array<int, 5>& p, const Image& src, const std::string& label,
                    std::string* error) {
  if (g_interrupted) {
    if (error) *error = "cancelled";
    return {};
  }
  label_ = label;
  EffectDriver& d = host_.driver();
  d.VIrImage = src;
  d.VIrSourceImage = src;
  // Remembers how many full runs had ended, so the loop below waits for this run's end and not an
  // earlier one.
  int ended = host_.fullRunsEnded;
  if (tty_) DrawProgress(0);
  d.ProcessEffect(number, p[0], p[1], p[2], p[3], p[4], false);
  // Messages present right after starting mean the effect was refused. The last message becomes
  // the error, and all are cleared for the next call.
  if (!host_.messages.empty()) {
    if (error) *error = host_.messages.back();
    host_.messages.clear();
    return {};
  }
  host_.loop().RunUntil([&] {
    if (g_interrupted) d.Cancel = true;
    return host_.fullRunsEnded != ended;
  });
  if (tty_) DrawProgress(-1);
  switch (host_.lastOutcome) {
    case EffectHost::Outcome::Succeeded: return d.VIrImage;
    case EffectHost::Outcome::Aborted:
      if (error) *error = "cancelled";
      return {};
    default:
      if (error) *error = "the effect failed";
      return {};
  }
}

// Trims spaces, then tries in order: a number below 1000 that names a known effect, the script
// table, list names and script ids, and finally message names, with case ignored. A word that
// parses as a number never falls through to name matching.
int ParseEffect(const std::string& word) {
  size_t b = 0, e = word.size();
  while (b < e && std::isspace(static_cast<unsigned char>(word[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(word[e - 1]))) --e;
  const std::string w = word.substr(b, e - b);
  int64_t v = 0;
  if (ParseNumber(w, &v)) return v >= 0 && v < 1000 && FindEffect(int(v)) ? int(v) : -1;
  const int n = EffectIdFromScriptText(w);
  if (FindEffect(n)) return n;
  // Names the script table lacks ("Comic print") and the names messages use.
  auto same = [&](const char* name) {
    if (!name || std::strlen(name) != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(w[i])))
        return false;
    return true;
  };
  for (const EffectInfo& info : Catalogue())
    if (same(info.listName) || same(info.scriptId)) return info.number;
  for (const EffectInfo& info : Catalogue())
    if (same(info.messageName)) return info.number;
  return -1;
}

}  // namespace lq::cli
