// The studio test program: runs the test class named as its first argument,
// or every class.
#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "document/imagefile.h"
#include "engine/gfx/surface.h"
#include "tests/studio/studio_test.h"
#include "ui/widgets/theme.h"
#include "ui/main/workspace_view.h"

namespace lq::studio::test {

namespace {
// Keeps the table in a function-local static so registrations made during static initialisation of
// other files find it already built; the map keeps names sorted, so the run-all loop goes in name
// order.
std::map<std::string, TestRunner>& Registry() {
  static std::map<std::string, TestRunner> r;
  return r;
}
}  // namespace

// Returns true only so a registration can initialise a static variable; a second registration
// under the same name replaces the first.
bool RegisterTestClass(const char* name, TestRunner run) {
  Registry()[name] = std::move(run);
  return true;
}

// Pumps the event loop until done holds, and checks once more after the deadline so a late success
// still counts.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Turns off maximising and the update check, and uses a fixed 1280 x 860 size.
std::unique_ptr<MainWindow> MakeWindow(MainWindow::Options options) {
  options.maximise = false;
  options.updateCheckAtStart = false;
  auto w = std::make_unique<MainWindow>(options);
  w->resize(1280, 860);
  w->show();
  // The start-up steps run 10 ms after the window shows.
  WaitUntil([&] { return w->initialized(); });
  return w;
}

QStringList OpenMessages(QWidget* window) {
  QStringList out;
  for (QMessageBox* b : window->findChildren<QMessageBox*>())
    if (b->isVisible()) out << b->text();
  return out;
}

void CloseMessages(QWidget* window) {
  for (QMessageBox* b : window->findChildren<QMessageBox*>()) b->close();
  QCoreApplication::processEvents();
}

// Counters and switches shared by every run of the effect; Reset restores these defaults between
// tests.
std::atomic<int> SlowEffect::steps{10}, SlowEffect::stepMs{10};
std::atomic<int> SlowEffect::started{0}, SlowEffect::finished{0};
std::atomic<bool> SlowEffect::ranOnGuiThread{false};
std::atomic<bool> SlowEffect::ignoreCancel{false};
std::atomic<int> SlowEffect::lastPercent{0};

void SlowEffect::Reset(int s, int ms) {
  steps = s;
  stepMs = ms;
  started = 0;
  finished = 0;
  ranOnGuiThread = false;
  ignoreCancel = false;
  lastPercent = 0;
}

// Preview runs poll for cancellation at each step; final runs report progress instead.
void SlowEffect::Proc(const Image& src, Surface& dst, int, int, int, int, int, bool preview) {
  ++started;
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) ranOnGuiThread = true;
  const int n = steps;
  for (int i = 1; i <= n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs.load()));
    if (ignoreCancel) continue;
    if (preview) {
      CheckCancellation();
    } else {
      // Divides by n + 1 so the steps stay below 100; with n = 10, step 10 gives 1000 / 11 = 90.
      lastPercent = i * 100 / (n + 1);
      SafeUpdateProgress(lastPercent);
    }
  }
  Canvas* c = dst.GetCanvas();
  c->DrawImage(src, 0, 0);
  c->DrawColor(0x80FF0000);
  // 101 is sent only after drawing, as the finishing report.
  if (!preview && !ignoreCancel) SafeUpdateProgress(101);
  ++finished;
}

Image Pattern(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | uint32_t((x * 255 / std::max(1, w - 1)) << 16) |
                                              uint32_t((y * 255 / std::max(1, h - 1)) << 8) | uint32_t((x ^ y) & 0xFF);
  return Image::MakeFromPixels(w, h, std::move(px), true);
}

QString WritePatternPng(const QString& dir, const QString& name, int w, int h) {
  QString path = QDir(dir).filePath(name);
  WriteImageFile(Pattern(w, h), QFile::encodeName(path).toStdString());
  return path;
}

}  // namespace lq::studio::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lq::studio::theme::InstallUiFont(QString());
  lq::studio::theme::ApplyApplicationStyle();
  auto& reg = lq::studio::test::Registry();
  if (argc > 1 && reg.count(argv[1])) {
    // The class name is ours; the rest are Qt Test's options.
    std::vector<char*> args = {argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    return reg[argv[1]](int(args.size()), args.data());
  }
  // A first argument starting with '-' is not a class name, so every class runs with all the
  // arguments.
  if (argc > 1 && argv[1][0] != '-') {
    std::fprintf(stderr, "unknown test class %s\n", argv[1]);
    return 2;
  }
  int failures = 0;
  // The result is the number of classes that failed, not the number of failed tests.
  for (auto& [name, run] : reg) failures += run(argc, argv) != 0;
  return failures;
}
