// The resize panel and the combine panel: what they show, what typing does,
// and that each commits exactly what it shows as one history step.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/main/tools_panel.h"
#include "ui/tools/combine_panel.h"
#include "ui/tools/resize_panel.h"
#include "ui/widgets/tool_overlay.h"

namespace lq::studio::test {

namespace {

// Reads the packed 32-bit pixel at (x, y) through the picture's read-only pixel view; callers keep
// x and y inside the picture.
uint32_t Px(const Image& img, int x, int y) { return img.PeekPixels().at(x, y); }

// Pulls one 8-bit channel out of a packed pixel: shift 0, 8, 16 or 24 picks a byte, so 0x11223344
// with shift 8 gives 0x33, that is 51.
int Channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

// Largest difference of any channel between two pictures of one size; -1 when
// the sizes differ.
int MaxDiff(const Image& a, const Image& b) {
  // An empty picture on either side is treated like a size mismatch, so a caller that wants a
  // difference above some bound fails instead of passing on nothing.
  if (!a || !b || a.width() != b.width() || a.height() != b.height()) return -1;
  // Starts at 0, so two identical pictures give 0 and any larger value is the worst single-channel
  // gap.
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int s : {0, 8, 16, 24}) worst = std::max(worst, std::abs(Channel(Px(a, x, y), s) - Channel(Px(b, x, y), s)));
  return worst;
}

// Replaces the box's text as a user typing it would.
void Type(NumberBox* box, const QString& text) {
  // Focus and select-all come first so the typed keys replace the whole current text instead of
  // being inserted beside it.
  box->setFocus();
  box->selectAll();
  // The keys go to the box's inner line edit, which is the widget that receives typing.
  QTest::keyClicks(box->edit(), text);
}

}  // namespace

// Each case gets a fresh window with a picture of its own size; the helpers below open the panels
// by their keyboard shortcuts and read the driver's result and source pictures.
class TestSideTools : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Replaces effect 300 with the fast test routine for the whole case, so any run the window
  // starts ends almost at once.
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;

  // A failing QVERIFY here returns only from this helper, not from the calling test case, which
  // then goes on with whatever the window holds.
  void Load(int width, int height) {
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", width, height)));
  }
  // Ctrl+R is how a user opens resizing; a null return means the overlay holds no resize panel,
  // which the tests use to check that the shortcut was refused.
  ResizePanel* OpenResize() {
    QTest::keyClick(w_.get(), Qt::Key_R, Qt::ControlModifier);
    return qobject_cast<ResizePanel*>(w_->overlay()->panel());
  }
  // F11 opens the combine panel; null again means it did not open.
  CombinePanel* OpenCombine() {
    QTest::keyClick(w_.get(), Qt::Key_F11);
    return qobject_cast<CombinePanel*>(w_->overlay()->panel());
  }
  // The resize and combine results are applied through the driver, so checks on the picture wait
  // until it is no longer busy.
  bool WaitIdle() { return WaitUntil([&] { return !w_->PictureBusy(); }); }
  // VIrImage is the current result; resizing must change it and VIrSourceImage alike, which is why
  // both sizes are read.
  QSize PictureSize() const { return QSize(w_->driver().VIrImage.width(), w_->driver().VIrImage.height()); }
  QSize SourceSize() const {
    return QSize(w_->driver().VIrSourceImage.width(), w_->driver().VIrSourceImage.height());
  }

 private slots:
  // The effect is swapped in before the window exists, and one step of 1 ms keeps any run short
  // unless a case says otherwise.
  void init() {
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    w_ = MakeWindow();
  }
  // Open messages are closed before the window goes, and the window is destroyed before effect_
  // puts the old routine back.
  void cleanup() {
    CloseMessages(w_.get());
    w_.reset();
    effect_.reset();
  }

  void resizeOpensOnceWithThePictureSize() {
    // Without a picture the Resize tool is disabled and the shortcut opens nothing.
    QVERIFY(!w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());  // no picture yet
    QVERIFY(!OpenResize());
    Load(400, 300);
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());
    ResizePanel* p = OpenResize();
    QVERIFY(p);
    QCOMPARE(p->widthPixels()->value(), 400.0);
    QCOMPARE(p->heightPixels()->value(), 300.0);
    QCOMPARE(p->widthPercent()->value(), 100.0);
    QCOMPARE(p->heightPercent()->value(), 100.0);
    QVERIFY(p->lockAspectRatio()->isChecked());
    // Pending events are handled before focus is checked.
    QCoreApplication::processEvents();
    QVERIFY(p->widthPercent()->hasFocus());
    // The width-percent box receives focus with its whole text selected, shown with two decimals,
    // so typing replaces it at once.
    QCOMPARE(p->widthPercent()->edit()->selectedText(), QString("100.00"));
    // Ctrl+R over the open panel, and the tool row, open nothing more.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
    w_->ShowResizeFrame();
    // Only one resize panel exists after the shortcut and the tool row were used again, and it is
    // still the one in the overlay.
    QCOMPARE(w_->findChildren<ResizePanel*>().size(), 1);
    QCOMPARE(w_->overlay()->panel(), p);
    // The Tab ring: width px, width %, height px, height %, lock, Cancel, OK, and round.
    const QList<QWidget*> ring = p->tabRing();
    p->widthPixels()->setFocus();
    // Tab is pressed ring.size() times from the first entry; i % size makes the last press expect
    // ring[0] again, proving the ring wraps. isAncestorOf accepts focus landing on a child, such
    // as a box's inner edit.
    for (int i = 1; i <= ring.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* f = QApplication::focusWidget();
      QVERIFY(f == ring[i % ring.size()] || ring[i % ring.size()]->isAncestorOf(f));
    }
    // Back from the first entry, Backtab reaches the last entry, OK, and then Cancel before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(p->okButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(p->cancelButton()->hasFocus());
    // Enter on Cancel cancels, whatever the boxes hold; nothing changed.
    p->widthPercent()->setValue(50);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!w_->OverlayVisible());
    QCOMPARE(PictureSize(), QSize(400, 300));
    // One history state means only the loaded picture; Cancel added no step.
    QCOMPARE(w_->history().Count(), 1);
  }

  // box names the typed field; pixels and the two percents are what the boxes show once linking
  // has run; applied is the size the picture has after OK.
  void resizeTypedSizes_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("box");  // wpx, wpct, hpx, hpct
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("waitForTimer");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<double>("widthPercent");
    QTest::addColumn<double>("heightPercent");
    QTest::addColumn<QSize>("applied");
    QTest::newRow("50 % locked") << true << "wpct" << "50" << true << QSize(200, 150) << 50.0 << 50.0
                                 << QSize(200, 150);
    // Locked at 400x300, height 100 is a third of 300, so width becomes 400/3 = 133.33, shown and
    // applied as 133, and both percents read 33.33.
    QTest::newRow("height 100 locked") << true << "hpx" << "100" << true << QSize(133, 100) << 33.33 << 33.33
                                       << QSize(133, 100);
    // Unlocked, width 80 of 400 is 20 % while the height keeps 300 and its 100 %.
    QTest::newRow("width 80 free") << false << "wpx" << "80" << true << QSize(80, 300) << 20.0 << 100.0
                                   << QSize(80, 300);
    QTest::newRow("height 25 % free") << false << "hpct" << "25" << true << QSize(400, 75) << 100.0 << 25.0
                                      << QSize(400, 75);
    // OK before the typing timer fired: the typed value counts.
    QTest::newRow("OK at once") << true << "wpct" << "50" << false << QSize(200, 150) << 50.0 << 50.0
                                << QSize(200, 150);
    // Beyond the box's range: clamped, and what is shown is what is applied.
    QTest::newRow("too wide, free") << false << "wpx" << "25000" << true << QSize(20000, 300) << 1000.0 << 100.0
                                    << QSize(20000, 300);
    // A negative percent is clamped to 0 and the height box shows 0 pixels, yet the applied size
    // stays 400x300 because a zero size changes nothing.
    QTest::newRow("negative") << false << "hpct" << "-500" << true << QSize(400, 0) << 100.0 << 0.0 << QSize(400, 300);
  }
  void resizeTypedSizes() {
    QFETCH(bool, locked);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(bool, waitForTimer);
    QFETCH(QSize, pixels);
    QFETCH(double, widthPercent);
    QFETCH(double, heightPercent);
    QFETCH(QSize, applied);
    Load(400, 300);
    ResizePanel* p = OpenResize();
    QVERIFY(p);
    p->lockAspectRatio()->setChecked(locked);
    // Codes other than the first three all fall through to the height-percent box.
    NumberBox* target = box == "wpx" ? p->widthPixels()
                        : box == "wpct" ? p->widthPercent()
                        : box == "hpx"  ? p->heightPixels()
                                        : p->heightPercent();
    Type(target, typed);
    // When waitForTimer is false, OK is clicked straight after typing, which checks that OK reads
    // the typed text before the linking timer has fired.
    if (waitForTimer) {
      QVERIFY(WaitUntil([&] {
        // Box values are doubles compared with whole pixel counts; equality holds because the
        // boxes hold whole pixels.
        return p->widthPixels()->value() == pixels.width() && p->heightPixels()->value() == pixels.height();
      }));
      QCOMPARE(p->widthPercent()->value(), widthPercent);
      QCOMPARE(p->heightPercent()->value(), heightPercent);
      // Each box shows the value it holds.
      for (NumberBox* b : {p->widthPixels(), p->heightPixels(), p->widthPercent(), p->heightPercent()})
        QCOMPARE(b->edit()->text(), b->textFromValue(b->value()) + b->suffix());
    }
    // A size this large is only checked, not made.
    if (applied.width() >= 20000) return;
    p->okButton()->click();
    QVERIFY(!w_->OverlayVisible());
    QVERIFY(WaitIdle());
    QCOMPARE(PictureSize(), applied);
    QCOMPARE(SourceSize(), applied);
    // An unchanged size adds no history step (count 1); any real resize adds exactly one (count
    // 2).
    QCOMPARE(w_->history().Count(), applied == QSize(400, 300) ? 1 : 2);
    if (applied != QSize(400, 300)) {
      // One step back is the old size.
      w_->Undo();
      QCOMPARE(PictureSize(), QSize(400, 300));
    }
  }

  // 600 % of 4000 would be 24000, past the 20000 width limit, so width clamps to 20000, its
  // percent becomes 500, and the locked height follows to 15000, also 500 %.
  void resizeLinkingKeepsWithinLimits() {
    Load(4000, 3000);
    ResizePanel* p = OpenResize();
    QVERIFY(p);
    Type(p->widthPercent(), "600");
    QVERIFY(WaitUntil([&] { return p->widthPixels()->value() == 20000; }));
    QCOMPARE(p->heightPixels()->value(), 15000.0);
    QCOMPARE(p->widthPercent()->value(), 500.0);
    QCOMPARE(p->heightPercent()->value(), 500.0);
    // Enter in a box commits its text first: 10 % of the picture.
    Type(p->heightPercent(), "10");
    // Return commits the typed 10 % and applies it: 10 % of 4000x3000 is 400x300, one new step.
    QTest::keyClick(p->heightPercent()->edit(), Qt::Key_Return);
    QVERIFY(WaitIdle());
    QCOMPARE(PictureSize(), QSize(400, 300));
    QCOMPARE(w_->history().Count(), 2);
  }

  // A picture wider than a typed width can reach (wider rows clamp at 20000) must come through an
  // untouched OK without being resized or gaining a step.
  void resizeOfAWidePictureWithoutEditsChangesNothing() {
    Load(20500, 8);
    ResizePanel* p = OpenResize();
    QVERIFY(p);
    QCOMPARE(p->widthPixels()->value(), 20500.0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(WaitIdle());
    QCOMPARE(PictureSize(), QSize(20500, 8));
    QCOMPARE(w_->history().Count(), 1);
  }

  void resizeRefusesASizeThatCannotBeMade() {
    Load(40, 30);
    const Image before = w_->driver().VIrImage;
    // A size that cannot be made is refused with a false return and an error message box, leaving
    // picture and history as they were.
    QVERIFY(!w_->DoResizeImage(60000, 60000));
    QVERIFY(WaitIdle());
    QCOMPARE(OpenMessages(w_.get()).size(), 1);
    QVERIFY(OpenMessages(w_.get()).first().startsWith("Error: "));
    QVERIFY(w_->driver().VIrImage == before);
    QCOMPARE(w_->history().Count(), 1);
    // A zero size closes the panel and changes nothing.
    CloseMessages(w_.get());
    ResizePanel* p = OpenResize();
    QVERIFY(p);
    p->lockAspectRatio()->setChecked(false);
    // With the lock off only the width becomes 0; OK then closes the panel without any change.
    Type(p->widthPixels(), "0");
    p->okButton()->click();
    QVERIFY(!w_->OverlayVisible());
    QVERIFY(WaitIdle());
    QVERIFY(w_->driver().VIrImage == before);
    QCOMPARE(w_->history().Count(), 1);
    // The studio is usable afterwards.
    QVERIFY(w_->DoResizeImage(20, 15));
    QVERIFY(WaitIdle());
    QCOMPARE(PictureSize(), QSize(20, 15));
  }

  // A result that differs from its source: the quick test effect tints it.
  void LoadWithResult(int width, int height) {
    Load(width, height);
    // The spy is made before the run starts so the finish signal cannot be missed.
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    // Waiting for no active workers as well ensures the worker thread is done, not only the signal
    // sent.
    QVERIFY(WaitUntil([&] { return ended.count() == 1 && w_->driver().ActiveWorkers() == 0; }));
    // A gap above 40 in some channel between result and source keeps the blend modes
    // distinguishable from each other.
    QVERIFY(MaxDiff(w_->driver().VIrImage, w_->driver().VIrSourceImage) > 40);
  }

  void combineAppliesWhatItShows() {
    LoadWithResult(90, 60);
    EffectDriver& d = w_->driver();
    // The fixed result and source are kept so every case can compute its expected pixels and start
    // again from the same base.
    const Image base = d.VIrImage, source = d.VIrSourceImage;
    int states = w_->history().Count();
    // mode is the list index: 0 Normal, 1 Multiply, 2 Darken, 3 Lighten. waitSettle false presses
    // Return before blendAmount has caught up with the slider, checking that the commit uses the
    // shown value.
    struct Case {
      const char* what;
      int amount;
      int mode;
      bool waitSettle;
    };
    const Case cases[] = {{"0 %", 0, 0, true}, {"100 % Normal", 100, 0, true}, {"80 % at once", 80, 0, false},
                          {"Multiply", 100, 1, true}, {"Darken", 100, 2, false}, {"Lighten", 100, 3, true}};
    for (const Case& c : cases) {
      CombinePanel* p = OpenCombine();
      QVERIFY2(p, c.what);
      // Each freshly opened panel starts at 50 % Normal; nothing carries over from the last
      // opening.
      QCOMPARE(p->amountSlider()->value(), 50);
      QCOMPARE(p->amountLabel()->text(), QString("50%"));
      QCOMPARE(p->modeList()->currentText(), QString("Normal"));
      p->modeList()->setCurrentIndex(c.mode);
      p->amountSlider()->setValue(c.amount);
      QCOMPARE(p->amountLabel()->text(), QString("%1%").arg(c.amount));
      // blendAmount is compared as a float with the same division, c.amount / 100.0f, so equality
      // is exact.
      if (c.waitSettle) QVERIFY(WaitUntil([&] { return p->blendAmount() == c.amount / 100.0f; }));
      QTest::keyClick(p, Qt::Key_Return);
      QVERIFY2(!w_->OverlayVisible(), c.what);
      const Image got = d.VIrImage;
      QVERIFY2(d.VIrSourceImage == source, c.what);
      QCOMPARE(got.width(), base.width());
      // Independent of the blend code: per-pixel rules on opaque pictures.
      for (QPoint pt : {QPoint(0, 0), QPoint(45, 30), QPoint(89, 59), QPoint(17, 52)}) {
        const uint32_t b = Px(base, pt.x(), pt.y()), s = Px(source, pt.x(), pt.y()), g = Px(got, pt.x(), pt.y());
        // Only the three colour channels are checked; alpha is skipped because the pictures are
        // opaque.
        for (int shift : {0, 8, 16}) {
          const int cb = Channel(b, shift), cs = Channel(s, shift), cg = Channel(g, shift);
          int want = 0;
          switch (c.mode) {
            // Normal mixes with rounding: source 200, base 100 at 80 % gives (16000 + 2000 + 50) /
            // 100 = 180.
            case 0: want = (cs * c.amount + cb * (100 - c.amount) + 50) / 100; break;
            // Multiply scales to 0..255 with rounding: 255 and 128 give (32640 + 127) / 255 = 128.
            case 1: want = (cs * cb + 127) / 255; break;
            case 2: want = std::min(cs, cb); break;
            default: want = std::max(cs, cb); break;
          }
          // A margin of 2 allows for rounding differences between these rules and the blend code.
          QVERIFY2(std::abs(cg - want) <= 2, c.what);
        }
      }
      // One step per apply; the next case starts from the same base again.
      QCOMPARE(w_->history().Count(), states + 1);
      // Result and history are put back to a single state holding base and source, so states = 1
      // makes the next case's states + 1 check count only its own apply.
      d.VIrImage = base;
      d.FHistory->Clear();
      d.FHistory->Save(base, source);
      states = 1;
    }
  }

  void combineCommitsOnce() {
    LoadWithResult(60, 40);
    const int states = w_->history().Count();
    // Enter twice.
    CombinePanel* p = OpenCombine();
    QVERIFY(p);
    // The guard watches the first panel and becomes null once that panel is deleted.
    QPointer<CombinePanel> guard(p);
    QTest::keyClick(p, Qt::Key_Return);
    // The second Return must not commit again; the first closed the panel.
    QTest::keyClick(p, Qt::Key_Return);
    QCOMPARE(w_->history().Count(), states + 1);
    // Apply, then Cancel on the same panel: still one step, no second panel.
    p = OpenCombine();
    QVERIFY(p);
    p->applyButton()->click();
    p->cancelButton()->click();
    // Apply commits and closes; the later Cancel and Escape must neither undo that step nor add
    // one.
    QTest::keyClick(p, Qt::Key_Escape);
    QCOMPARE(w_->history().Count(), states + 2);
    QVERIFY(!w_->OverlayVisible());
    // deleteLater only runs when deferred deletes are processed, so they are flushed before the
    // guard and child list are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
    QVERIFY(w_->findChildren<CombinePanel*>().isEmpty());
    // Cancel leaves the picture alone.
    const Image now = w_->driver().VIrImage;
    p = OpenCombine();
    QVERIFY(p);
    QTest::keyClick(p, Qt::Key_Escape);
    QVERIFY(w_->driver().VIrImage == now);
    QCOMPARE(w_->history().Count(), states + 2);
  }

  void combinePreviewAndSmallerBlendPicture() {
    LoadWithResult(80, 60);
    EffectDriver& d = w_->driver();
    const Image base = d.VIrImage;
    // A 20x10 blend picture over an 80x60 base shows how a smaller picture is placed.
    const Image small = Pattern(20, 10);
    w_->ShowCombineImagesFrame(small);
    auto* p = qobject_cast<CombinePanel*>(w_->overlay()->panel());
    QVERIFY(p);
    // The right button shows the base alone while held.
    CombinePreview* pv = p->preview();
    QTest::mousePress(pv, Qt::RightButton, {}, QPoint(100, 100));
    QVERIFY(pv->showingBase());
    QTest::mouseRelease(pv, Qt::RightButton, {}, QPoint(100, 100));
    QVERIFY(!pv->showingBase());
    // Wheel zoom keeps the point under the pointer and its limits.
    const QPointF at(300, 200);
    // The picture point under the pointer is (pointer - pan) / zoom; it is computed before and
    // after zooming to check that it stays put.
    const QPointF before = (at - pv->pan()) / double(pv->zoom());
    // Forty wheel notches of 120 go past the ceiling; zoom stops at 10.
    for (int i = 0; i < 40; ++i) pv->ZoomAt(at, 120);
    QCOMPARE(pv->zoom(), 10.0f);
    const QPointF after = (at - pv->pan()) / double(pv->zoom());
    QVERIFY(std::abs(after.x() - before.x()) < 0.01 && std::abs(after.y() - before.y()) < 0.01);
    p->amountSlider()->setValue(100);
    p->applyButton()->click();
    const Image got = d.VIrImage;
    QCOMPARE(got.width(), 80);
    // At 100 % the small picture covers only its own area at the top left: (5,5) and (19,9) take
    // its pixels, while (40,30) and (25,5), outside it, keep the base.
    QCOMPARE(Px(got, 5, 5), Px(small, 5, 5));
    QCOMPARE(Px(got, 19, 9), Px(small, 19, 9));
    QCOMPARE(Px(got, 40, 30), Px(base, 40, 30));
    QCOMPARE(Px(got, 25, 5), Px(base, 25, 5));
  }

  void combineAndResizeWaitWhileWorkHoldsThePicture() {
    Load(50, 40);
    // A full run holds the picture: neither panel opens.
    SlowEffect::Reset(1000, 2);
    w_->ApplyEffect();
    QVERIFY(w_->driver().IsEffectRunning());
    QVERIFY(!OpenResize());
    QVERIFY(!OpenCombine());
    // Resizing through the code path is refused too, not only the panels.
    QVERIFY(!w_->DoResizeImage(20, 10));
    QVERIFY(!w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());
    w_->CancelRun();
    // Both the busy flag and the worker count must clear before the tool is expected to be enabled
    // again.
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy() && w_->driver().ActiveWorkers() == 0; }));
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());
    QCOMPARE(PictureSize(), QSize(50, 40));
  }
};

LQ_STUDIO_TEST(TestSideTools)

}  // namespace lq::studio::test

#include "side_tools_test.moc"
