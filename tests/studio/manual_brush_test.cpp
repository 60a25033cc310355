// The manual brush: a stroke lays the effect in only where it went, as one
// history step; nothing changes the picture while an application runs; the
// strokes follow the picture through every change; Escape and closing end an
// application cleanly.
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "tests/studio/studio_test.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/manual_brush/brush_layer.h"

namespace lq::studio::test {

namespace {

// An effect held until the test lets it go (a slow application); a
// cancelled run stops waiting.
struct HeldEffect {
  static std::mutex m;
  static std::condition_variable cv;
  static bool open;
  static std::atomic<bool> entered;
  static std::atomic<int> runs;
  static Image lastStart;
  static void Reset(bool startOpen) {
    std::lock_guard<std::mutex> lk(m);
    open = startOpen;
    entered = false;
  }
  static void Open() {
    std::lock_guard<std::mutex> lk(m);
    open = true;
    cv.notify_all();
  }
  static void Proc(const Image& src, Surface& dst, int, int, int, int, int, bool) {
    ++runs;
    entered = true;
    {
      std::unique_lock<std::mutex> lk(m);
      while (!open && !IsEffectCancelled()) cv.wait_for(lk, std::chrono::milliseconds(2));
    }
    CheckCancellation();
    lastStart = Driver().StartImage();
    dst.GetCanvas()->DrawImage(src, 0, 0);
    dst.GetCanvas()->DrawColor(0xFF00C000);  // opaque green
  }
};
std::mutex HeldEffect::m;
std::condition_variable HeldEffect::cv;
bool HeldEffect::open = true;
std::atomic<bool> HeldEffect::entered{false};
std::atomic<int> HeldEffect::runs{0};
Image HeldEffect::lastStart;

constexpr int kImpasto = 304;

bool IsGreen(uint32_t p) { return ((p >> 8) & 0xFF) >= 0xB0 && ((p >> 16) & 0xFF) < 0x30 && (p & 0xFF) < 0x30; }

}  // namespace

class TestManualBrush : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;

  BrushLayer* Layer() { return w_->manualBrush(); }
  // Screen point of a picture point.
  QPoint At(double x, double y) {
    WorkspaceView* ws = w_->workspace();
    return QPointF(ws->panOffset().x() + x * ws->zoomFactor(), ws->panOffset().y() + y * ws->zoomFactor()).toPoint();
  }
  void Stroke(QPoint from, QPoint to) {
    QTest::mousePress(Layer(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(Layer(), from + (to - from) * i / 10);
    QTest::mouseRelease(Layer(), Qt::LeftButton, {}, to);
  }
  bool Idle() { return Layer() && !Layer()->applying() && !w_->PictureBusy(); }
  uint32_t Pixel(int x, int y) { return w_->driver().VIrImage.PeekPixels().at(x, y); }

 private slots:
  void init() {
    effect_ = std::make_unique<ScopedEffect>(kImpasto, &HeldEffect::Proc);
    HeldEffect::Reset(true);
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 160, 100)));
    w_->SelectEffect(kImpasto);
    QVERIFY(WaitUntil([&] { return !w_->updatePreviewTimer().isActive() && w_->driver().ActiveWorkers() == 0; }));
    w_->workspace()->FullSizeAndCenter();
    w_->ShowManualBrushFrame();
    QVERIFY(Layer());
    Layer()->controls()->sizeSlider()->setValue(20);
    Layer()->controls()->softnessSlider()->setValue(0);
  }
  void cleanup() {
    HeldEffect::Open();
    CloseMessages(w_.get());
    w_.reset();
    effect_.reset();
  }

  void strokeLaysTheEffectWhereItWent() {
    const int steps = w_->history().Count();
    const Image before = w_->driver().VIrImage, source = w_->driver().VIrSourceImage;
    const QPointF pan = w_->workspace()->panOffset();
    // From inside the picture to well beyond its right edge.
    Stroke(At(40, 50), At(400, 50));
    QVERIFY(WaitUntil([&] { return w_->history().Count() == steps + 1 && Idle(); }));
    QVERIFY(IsGreen(Pixel(40, 50)));
    QVERIFY(IsGreen(Pixel(159, 50)));
    QCOMPARE(Pixel(40, 5), before.PeekPixels().at(40, 5));    // off the stroke
    QCOMPARE(Pixel(20, 95), before.PeekPixels().at(20, 95));
    QCOMPARE(w_->driver().VIrSourceImage, source);
    QCOMPARE(w_->workspace()->panOffset(), pan);  // the view stays
    // The region's start image is the result there, not a shared global.
    QVERIFY(HeldEffect::lastStart);
    QVERIFY(HeldEffect::lastStart.width() < 160);
    QCOMPARE(Driver().StartImageOverride, Image());

    // A stroke that misses the picture entirely closes the brush, no step.
    Stroke(At(-200, -150), At(-150, -150));
    QVERIFY(WaitUntil([&] { return !Layer(); }));
    QCOMPARE(w_->history().Count(), steps + 1);
    QVERIFY(!w_->PictureBusy());
  }

  void nothingChangesThePictureWhileApplying() {
    HeldEffect::Reset(false);
    const int steps = w_->history().Count();
    const Image before = w_->driver().VIrImage;
    Stroke(At(30, 30), At(90, 60));
    QVERIFY(WaitUntil([&] { return HeldEffect::entered.load(); }));
    QVERIFY(Layer()->applying());
    QTest::keyClick(w_.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(w_.get(), Qt::Key_R);
    QVERIFY(!w_->RotateImage(false));
    QVERIFY(!w_->SwapImages());
    QCOMPARE(w_->driver().VIrImage, before);
    QCOMPARE(w_->history().Count(), steps);
    // A second stroke is refused while the first is applied.
    const int runs = HeldEffect::runs;
    Stroke(At(100, 80), At(120, 80));
    HeldEffect::Open();
    QVERIFY(WaitUntil([&] { return Idle(); }));
    QCOMPARE(HeldEffect::runs.load(), runs);
    QCOMPARE(w_->history().Count(), steps + 1);
    QVERIFY(IsGreen(Pixel(60, 45)));
    QVERIFY(!IsGreen(Pixel(120, 80)));
    // Undo works again and takes exactly that step back.
    w_->Undo();
    QVERIFY(!IsGreen(Pixel(60, 45)));
  }

  void escapeStopsAnApplicationAndStrokesGoOn() {
    HeldEffect::Reset(false);
    const int steps = w_->history().Count();
    const Image before = w_->driver().VIrImage;
    Stroke(At(30, 30), At(60, 30));
    QVERIFY(WaitUntil([&] { return HeldEffect::entered.load(); }));
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QVERIFY(WaitUntil([&] { return Idle(); }));
    QVERIFY(Layer());  // still open, strokes discarded
    QCOMPARE(w_->driver().VIrImage, before);
    QCOMPARE(w_->history().Count(), steps);
    QVERIFY(Layer()->mask().maskBounds().isEmpty());
    HeldEffect::Reset(true);
    Stroke(At(100, 70), At(130, 70));
    QVERIFY(WaitUntil([&] { return w_->history().Count() == steps + 1 && Idle(); }));
    QVERIFY(IsGreen(Pixel(115, 70)));
    QVERIFY(!IsGreen(Pixel(45, 30)));
    // Escape with nothing running closes the brush.
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QVERIFY(!Layer());
  }

  void strokesFollowThePicture() {
    // Rotate the 160 x 100 picture, then stroke near the bottom of its new shape.
    QVERIFY(w_->RotateImage(true));
    QCOMPARE(Layer()->mask().imageSize(), QSize(100, 160));
    const int steps = w_->history().Count();
    Stroke(At(20, 150), At(80, 150));
    QVERIFY(WaitUntil([&] { return w_->history().Count() == steps + 1 && Idle(); }));
    QCOMPARE(w_->driver().VIrImage.width(), 100);
    QVERIFY(IsGreen(Pixel(50, 150)));
    // Undo to another size: the mask follows again.
    w_->Undo();
    w_->Undo();
    QCOMPARE(Layer()->mask().imageSize(), QSize(160, 100));
  }

  void closingDuringAnApplicationLeavesTheNextPanelAlone() {
    HeldEffect::Reset(false);
    const int steps = w_->history().Count();
    Layer()->controls()->sizeSlider()->setValue(37);
    Stroke(At(30, 30), At(60, 30));
    QVERIFY(WaitUntil([&] { return HeldEffect::entered.load(); }));
    w_->CloseManualBrushFrame();
    w_->ShowManualBrushFrame();
    QVERIFY(Layer());
    QCOMPARE(Layer()->controls()->sizeSlider()->value(), 37);  // settings kept
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
    QVERIFY(!Layer()->applying());
    QCOMPARE(w_->history().Count(), steps);
    // The new panel works.
    HeldEffect::Reset(true);
    Stroke(At(100, 70), At(130, 70));
    QVERIFY(WaitUntil([&] { return w_->history().Count() == steps + 1 && Idle(); }));
  }
};

LQ_STUDIO_TEST(TestManualBrush)

}  // namespace lq::studio::test

#include "manual_brush_test.moc"
