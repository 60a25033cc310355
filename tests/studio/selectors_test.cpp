// The texture and frame selectors opened from the window: what they apply,
// what they remember for later runs, and that the frame tools hold the picture
// while they work and always give the window back.
#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <new>

#include "effects/overlay/texture_overlay.h"
#include "tests/studio/studio_test.h"
#include "ui/main/batch_mode.h"
#include "ui/main/tools_panel.h"
#include "ui/main/view_math.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/frame_selector/frame_selector.h"
#include "ui/tools/texture_selector/texture_selector.h"
#include "ui/tools/tool_choices.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/tool_overlay.h"

namespace lq::studio::test {

namespace {

// What the test effect (SlowEffect) makes of a picture.
Image RedTint(const Image& img) {
  auto s = Surface::MakeRaster(img.width(), img.height());
  s->GetCanvas()->DrawImage(img, 0, 0);
  s->GetCanvas()->DrawColor(0x80FF0000);
  return s->MakeImageSnapshot();
}

bool SamePixels(const Image& a, const Image& b) {
  if (!a || !b || a.width() != b.width() || a.height() != b.height()) return false;
  ConstPixelView va = a.PeekPixels(), vb = b.PeekPixels();
  for (int y = 0; y < va.height; ++y)
    if (std::memcmp(va.row(y), vb.row(y), size_t(va.width) * 4) != 0) return false;
  return true;
}

QString SavePng(const QString& dir, const QString& name, const QImage& img) {
  QString path = QDir(dir).filePath(name);
  img.save(path, "PNG");
  return path;
}

// One row of greys: the texture's phase can only be 0, so every application
// is predictable.
QImage GrainRow() {
  QImage img(64, 1, QImage::Format_ARGB32);
  for (int x = 0; x < 64; ++x) img.setPixel(x, 0, qRgb(x * 4, x * 4, x * 4));
  return img;
}

// A square frame: an opaque border 50 wide around a transparent window.
QImage SquareFrame() {
  QImage img(300, 300, QImage::Format_ARGB32);
  img.fill(QColor(90, 60, 20));
  for (int y = 50; y < 250; ++y)
    for (int x = 50; x < 250; ++x) img.setPixel(x, y, 0);
  return img;
}

}  // namespace

class TestSelectors : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;
  // Opened at the end of every test, so a failed check never leaves a worker waiting.
  std::shared_ptr<Latch> gate_ = std::make_shared<Latch>();

  EffectDriver& d() { return w_->driver(); }

  TextureSelector* OpenTextureSelector() {
    QTest::mouseClick(w_->toolsPanel()->tool(ToolsPanel::AddTexture), Qt::LeftButton);
    return qobject_cast<TextureSelector*>(w_->overlay()->panel());
  }
  FrameSelector* OpenFrameSelector() {
    QTest::mouseClick(w_->toolsPanel()->tool(ToolsPanel::AddFrame), Qt::LeftButton);
    return qobject_cast<FrameSelector*>(w_->overlay()->panel());
  }
  // Opens the frame selector with the square frame loaded and chosen.
  FrameSelector* OpenWithSquareFrame() {
    FrameSelector* f = OpenFrameSelector();
    if (!f) return nullptr;
    QSignalSpy loaded(f, &FrameSelector::loadFinished);
    f->LoadCustomFrame(SavePng(dir_.path(), "square.png", SquareFrame()));
    if (!WaitUntil([&] { return loaded.count() == 1; }) || !loaded[0][0].toBool()) return nullptr;
    return f;
  }
  // A full run of the test effect; true when it succeeded.
  bool RunEffect() {
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    return WaitUntil([&] { return ended.count() == 1; }) &&
           ended[0][1].toInt() == int(EffectHost::Outcome::Succeeded);
  }
  void ShowPicture(const Image& img) {
    d().VIrImage = img;
    d().VIrSourceImage = img;
    w_->RepaintWorkspace();
  }

 private slots:
  void init() {
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 300, 200)));
    QVERIFY(WaitUntil([&] { return !w_->updatePreviewTimer().isActive() && d().ActiveWorkers() == 0; }));
  }
  void cleanup() {
    gate_->Open();
    gate_ = std::make_shared<Latch>();
    CloseMessages(w_.get());
    w_.reset();
    effect_.reset();
  }

  void textureIsAppliedOnceAndThenByEveryRun() {
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::AddTexture)->isEnabled());
    TextureSelector* t = OpenTextureSelector();
    QVERIFY(t);
    QSignalSpy loaded(t, &TextureSelector::loadFinished);
    QVERIFY(t->LoadCustomTexture(SavePng(dir_.path(), "grain.png", GrainRow())));
    QVERIFY(WaitUntil([&] { return loaded.count() == 1; }));
    const Image grain = t->selectedTexture();
    QCOMPARE(grain.width(), 64);
    t->strengthBox()->setFocus();
    t->strengthBox()->selectAll();
    QTest::keyClicks(t->strengthBox(), "80");
    t->scaleBox()->setFocus();
    t->scaleBox()->selectAll();
    QTest::keyClicks(t->scaleBox(), "2");
    const Image before = d().VIrImage, source = d().VIrSourceImage;
    const int steps = w_->history().Count();
    QTest::mouseClick(t->applyButton(), Qt::LeftButton);
    QVERIFY(!w_->OverlayVisible());
    QCOMPARE(w_->history().Count(), steps + 1);
    QCOMPARE(d().VIrSourceImage, source);
    QVERIFY(SamePixels(d().VIrImage, ApplyCustomTextureAt(before, grain, 80, 2.0f, 0)));
    // The choice stays for the automatic overlay of every result.
    QCOMPARE(d().StoredTextureBitmap, grain);
    QCOMPARE(d().StoredTextureStrength, 80.0f);
    QCOMPARE(d().StoredTextureScale, 2.0f);
    QVERIFY(RunEffect());
    QVERIFY(SamePixels(d().VIrImage, ApplyCustomTextureAt(RedTint(source), grain, 80, 2.0f, 0)));

    // Cancel remembers too: the next run uses the newly highlighted texture.
    t = OpenTextureSelector();
    QVERIFY(t);
    QCOMPARE(t->selectedTexture(), grain);
    t->Select(0);
    const Image canvas = t->selectedTexture();
    QTest::keyClick(t, Qt::Key_Escape);
    QVERIFY(!w_->OverlayVisible());
    QCOMPARE(w_->history().Count(), steps + 2);  // the run's step only
    QCOMPARE(d().StoredTextureBitmap, canvas);
    QCOMPARE(w_->sideToolChoices().Texture.StoredTextureName, QString("Canvas"));
  }

  // Picture dialogs list every picture that decodes, also under the
  // upper-case names cameras write (the file system tells the cases apart).
  void pictureDialogsListEveryFormatInEitherCase() {
    TextureSelector* t = OpenTextureSelector();
    QVERIFY(t);
    t->BrowseCustomTexture();
    auto* texture = t->findChild<QFileDialog*>("textureFileDialog");
    QVERIFY(texture);
    w_->batchMode()->StartBatchMode();
    auto* batch = w_->findChild<QFileDialog*>("batchFilesDialog");
    QVERIFY(batch);
    for (QFileDialog* dlg : {texture, batch}) {
      const QString images = dlg->nameFilters().value(0);
      for (const char* pattern : {"*.jpg", "*.JPG", "*.png", "*.PNG", "*.heic", "*.avif", "*.webp", "*.tif"})
        QVERIFY2(images.split(QRegularExpression("[ ()]")).contains(pattern), qPrintable(images + " lacks " + pattern));
      QVERIFY(dlg->nameFilters().value(1).endsWith("(*)"));
      dlg->reject();
    }
  }

  // Typed numbers outside the boxes' ranges are applied as the boxes show
  // them: scale 0 is the smallest scale, strength -500 is no texture at all.
  void outOfRangeTextureNumbersApplyAsShown() {
    TextureSelector* t = OpenTextureSelector();
    QVERIFY(t);
    t->scaleBox()->setFocus();
    t->scaleBox()->selectAll();
    QTest::keyClicks(t->scaleBox(), "0");
    t->strengthBox()->setFocus();
    t->strengthBox()->selectAll();
    QTest::keyClicks(t->strengthBox(), "-500");
    const Image before = d().VIrImage;
    // Enter in a box reaches the panel: the texture is applied.
    QTest::keyClick(t->strengthBox(), Qt::Key_Return);
    QVERIFY(!w_->OverlayVisible());
    QCOMPARE(t->scaleBox()->text(), QString("0.10"));
    QCOMPARE(t->strengthBox()->text(), QString("0"));
    QCOMPARE(d().StoredTextureScale, 0.1f);
    QCOMPARE(d().StoredTextureStrength, 0.0f);
    QVERIFY(SamePixels(d().VIrImage, before));
  }

  // Enter twice before the panel has gone commits once.
  void aSecondEnterAppliesNothingMore() {
    TextureSelector* t = OpenTextureSelector();
    QVERIFY(t);
    const int steps = w_->history().Count();
    QTest::keyClick(t, Qt::Key_Return);
    QTest::keyClick(t, Qt::Key_Return);
    QCOMPARE(w_->history().Count(), steps + 1);
  }

  void frameIsAppliedToResultAndSourceAsOneStep() {
    FrameSelector* f = OpenWithSquareFrame();
    QVERIFY(f);
    f->marginBox()->setValue(20);
    f->colorBox()->SetColor(QColor(255, 0, 0));
    const Image result = d().VIrImage, source = d().VIrSourceImage;
    const Image frame = f->selectedFrame();
    const int steps = w_->history().Count();
    QTest::mouseClick(f->applyButton(), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return !w_->OverlayVisible() && !w_->PictureBusy(); }));
    QCOMPARE(w_->history().Count(), steps + 1);
    const FramedPictures expected = FramePictures(result, source, frame, 20, 0xFFFF0000);
    QVERIFY(SamePixels(d().VIrImage, expected.result));
    QVERIFY(SamePixels(d().VIrSourceImage, expected.source));
    QCOMPARE(d().VIrImage.width(), 300 + 100 + 40);
    QCOMPARE(d().VIrImage.height(), 200 + 100 + 40);
    // The framed picture is fitted to the workspace.
    WorkspaceView* ws = w_->workspace();
    QCOMPARE(ws->zoomFactor(), BestFit(ws->size(), QSize(440, 340)).zoom);
    // Later effects work on the framed source; undo brings back the pair.
    QVERIFY(RunEffect());
    QCOMPARE(d().VIrImage.width(), 440);
    w_->Undo();
    w_->Undo();
    QCOMPARE(d().VIrImage.width(), 300);
    QCOMPARE(d().VIrSourceImage.width(), 300);
    QCOMPARE(w_->sideToolChoices().Frame.StoredFrameName, std::string("square"));
    QVERIFY(w_->sideToolChoices().Frame.StoredFrameIsCustom);
  }

  // While the frame worker runs, nothing else may change the picture; its
  // result lands only on the images it started from.
  void theFrameWorkerHoldsThePicture() {
    QFETCH(bool, replaceImages);
    Latch& gate = *gate_;
    w_->frameComposer = [g = gate_](const Image& r, const Image& s, const Image& frame, int m, TAlphaColor c) {
      g->Wait();
      return FramePictures(r, s, frame, m, c);
    };
    FrameSelector* f = OpenWithSquareFrame();
    QVERIFY(f);
    f->marginBox()->setValue(20);
    const int steps = w_->history().Count();
    const Image before = d().VIrImage;
    QTest::keyClick(f, Qt::Key_Return);
    QVERIFY(WaitUntil([&] { return gate.entered.load(); }));
    QVERIFY(w_->PictureBusy());
    QVERIFY(w_->OverlayVisible());  // the blurred window stays until the frame is in
    QVERIFY(!w_->toolsPanel()->tool(ToolsPanel::AddFrame)->isEnabled());
    w_->Undo();
    QCOMPARE(d().VIrImage, before);
    w_->ApplyEffect();
    QCOMPARE(OpenMessages(w_.get()), QStringList({"Please wait for \"Add a frame\" to finish processing."}));
    CloseMessages(w_.get());
    QVERIFY(!d().IsEffectRunning());
    const Image other = Pattern(50, 40);
    if (replaceImages) ShowPicture(other);
    gate.Open();
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
    QVERIFY(!w_->OverlayVisible());
    if (replaceImages) {
      QCOMPARE(d().VIrImage, other);
      QCOMPARE(w_->history().Count(), steps);
      QCOMPARE(w_->toolRunsDropped(), 1);
    } else {
      QCOMPARE(d().VIrImage.width(), 440);
      QCOMPARE(w_->history().Count(), steps + 1);
    }
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::AddFrame)->isEnabled());
    QVERIFY(RunEffect());
  }
  void theFrameWorkerHoldsThePicture_data() {
    QTest::addColumn<bool>("replaceImages");
    QTest::newRow("images kept") << false;
    QTest::newRow("images replaced meanwhile") << true;
  }

  // Every way "Apply frame" can fail gives the window back: the overlay
  // closes, the picture is free, nothing changed, and effects run again.
  void failedFramingGivesTheWindowBack_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("workerStarts");
    QTest::newRow("out of memory on the worker") << "throw" << "Not enough memory for Add a frame" << true;
    QTest::newRow("framing fails") << "error" << "Error: broken frame" << true;
    QTest::newRow("too large to allocate") << "huge" << "Memory error before thread." << false;
  }
  void failedFramingGivesTheWindowBack() {
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(bool, workerStarts);
    std::atomic<bool> called{false};
    w_->frameComposer = [&](const Image&, const Image&, const Image&, int, TAlphaColor) -> FramedPictures {
      called = true;
      if (failure == "throw") throw std::bad_alloc();
      FramedPictures out;
      out.error = "broken frame";
      return out;
    };
    if (failure == "huge") ShowPicture(Image::MakeFromPixels(1000000, 1, std::vector<uint32_t>(1000000, 0xFF336699u), true));
    FrameSelector* f = OpenWithSquareFrame();
    QVERIFY(f);
    f->marginBox()->setValue(FrameSelector::kMaxMargin);
    const Image before = d().VIrImage;
    const int steps = w_->history().Count();
    QTest::mouseClick(f->applyButton(), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return !w_->OverlayVisible() && !w_->PictureBusy(); }));
    QCOMPARE(called.load(), workerStarts);
    QCOMPARE(OpenMessages(w_.get()), QStringList({message}));
    CloseMessages(w_.get());
    QCOMPARE(d().VIrImage, before);
    QCOMPARE(w_->history().Count(), steps);
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::AddFrame)->isEnabled());
    QVERIFY(RunEffect());
  }

  void brushstrokeFrameFromThePanel() {
    FrameSelector* f = OpenFrameSelector();
    QVERIFY(f);
    f->marginBox()->setValue(10);
    const int steps = w_->history().Count();
    QTest::mouseClick(f->brushstrokesButton(), Qt::LeftButton);
    QVERIFY(!w_->OverlayVisible());
    QVERIFY(WaitUntil([&] { return !d().IsEffectRunning(); }));
    QCOMPARE(w_->history().Count(), steps + 1);
    QCOMPARE(d().VIrImage.width(), 320);
    QCOMPARE(d().VIrSourceImage.height(), 220);
    QCOMPARE(w_->sideToolChoices().Frame.StoredFrameSize, 10.0f);
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::AddFrame)->isEnabled());
  }

  // A border that would make a picture too large to allocate is refused with
  // a message; the studio stays usable.
  void brushstrokeFrameTooLargeToAllocate() {
    const Image wide = Image::MakeFromPixels(500000, 1, std::vector<uint32_t>(500000, 0xFF808080u), true);
    ShowPicture(wide);
    FrameSelector* f = OpenFrameSelector();
    QVERIFY(f);
    f->marginBox()->setFocus();
    f->marginBox()->selectAll();
    QTest::keyClicks(f->marginBox(), "2500");
    const int steps = w_->history().Count();
    QTest::mouseClick(f->brushstrokesButton(), Qt::LeftButton);
    QVERIFY(!w_->OverlayVisible());
    QVERIFY(WaitUntil([&] { return !d().IsEffectRunning() && !OpenMessages(w_.get()).isEmpty(); }));
    QCOMPARE(OpenMessages(w_.get()), QStringList({"Could not create 505000x5001 surface"}));
    CloseMessages(w_.get());
    QCOMPARE(d().VIrImage, wide);
    QCOMPARE(w_->history().Count(), steps);
    QVERIFY(!w_->PictureBusy());
    QVERIFY(RunEffect());
    QCOMPARE(d().VIrImage.width(), 500000);
  }
};

LQ_STUDIO_TEST(TestSelectors)

}  // namespace lq::studio::test

#include "selectors_test.moc"
