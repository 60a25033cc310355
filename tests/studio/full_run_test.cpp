// A full run: the progress pill, the history entry, Escape, the busy
// message, and pictures that cannot change under a running effect.
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/main/effect_panel.h"
#include "ui/main/title_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/main/view_math.h"
#include "ui/main/workspace_view.h"

namespace lq::studio::test {

// QtTest calls init before and cleanup after each test function, so every test starts with a
// freshly loaded window and effect.
class TestFullRun : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;
  QString file_;

 private slots:
  // Reset(1, 1) keeps the effect fast during setup. The load must settle before a test begins,
  // with no preview timer pending and no worker active, so that setup work cannot overlap the
  // test.
  void init() {
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    w_ = MakeWindow();
    // Later checks depend on this 400×300 size: the width after undo and the sampling loops over
    // 400 by 300.
    file_ = WritePatternPng(dir_.path(), "p.png", 400, 300);
    QVERIFY(w_->LoadLargeImage(file_));
    QVERIFY(WaitUntil([&] { return !w_->updatePreviewTimer().isActive() && w_->driver().ActiveWorkers() == 0; }));
  }
  void cleanup() {
    // The window is destroyed first and then the effect, the reverse of the order init created
    // them.
    w_.reset();
    effect_.reset();
  }

  void showsThePillAndEndsWithAHistoryEntry() {
    // Without the texture overlay the result is exactly the effect's.
    QTest::mouseClick(w_->effectPanel()->textureSwitch(), Qt::LeftButton);
    QVERIFY(!w_->effectPanel()->textureSwitch()->isOn());
    // Slower settings, so the run lasts long enough for the pill to be seen part-way through.
    SlowEffect::Reset(40, 40);
    ProgressPill* pill = w_->titleBar()->pill();
    QVERIFY(!pill->isVisible());
    // A copy of the source taken before the run, to show afterwards that the run left it
    // unchanged.
    Image source = w_->driver().VIrSourceImage;
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    QTest::mouseClick(w_->effectPanel()->applyButton(), Qt::LeftButton);
    // Waits up to 10 s for a value of at least 30, so the width and label are checked at a real
    // mid-run percentage rather than at 0.
    QVERIFY(WaitUntil([&] { return pill->isVisible() && pill->value() >= 30; }, 10000));
    const int shown = pill->value();
    // The pill's width comes from the title bar's width and the shown percentage. The label
    // appears only once that width reaches kPillLabelMinWidth.
    QCOMPARE(pill->targetWidth(), ProgressPillWidth(w_->titleBar()->width(), shown));
    QCOMPARE(pill->labelShown(), pill->targetWidth() >= kPillLabelMinWidth);
    QCOMPARE(pill->labelText(), QString::number(shown) + "%");
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 30000));
    // The second argument of fullRunFinished carries the outcome as an int.
    QCOMPARE(ended[0][1].toInt(), int(EffectHost::Outcome::Succeeded));
    QVERIFY(!pill->isVisible());
    // Two history entries: the loaded photograph and the run's result.
    QCOMPARE(w_->history().Count(), 2);
    QCOMPARE(w_->driver().VIrSourceImage, source);
    // The result is the source tinted red; undo brings the photograph back.
    auto red = [](const Image& img) { return int((img.PeekPixels().at(0, 0) >> 16) & 0xFF); };
    QCOMPARE(red(source), 0);
    // A red value of 128, plus or minus 1, marks the result as the effect's own output, with no
    // texture mixed in.
    QVERIFY(std::abs(red(w_->driver().VIrImage) - 128) <= 1);
    w_->Undo();
    QCOMPARE(w_->driver().VIrImage.width(), 400);
    // Undo restores the 400 px photograph. The limit of 12 leaves room for small rounding in its
    // red channel.
    QVERIFY(red(w_->driver().VIrImage) < 12);
  }

  void textureSwitchDecidesTheOverlay() {
    // Both the texture step and the stored bitmap are needed for an overlay. If either is missing,
    // the test has nothing to compare.
    if (!w_->driver().TextureStep || !w_->driver().StoredTextureBitmap)
      QSKIP("this build has no texture overlay");
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    // The switch is on in a fresh window, so the first run is the textured one.
    QVERIFY(w_->effectPanel()->textureSwitch()->isOn());
    w_->ApplyEffect();
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 20000));
    const Image textured = w_->driver().VIrImage;
    QTest::mouseClick(w_->effectPanel()->textureSwitch(), Qt::LeftButton);
    // Flipping the switch restarts the preview timer.
    QVERIFY(w_->updatePreviewTimer().isActive());  // the preview follows the switch
    w_->ApplyEffect();
    QVERIFY(WaitUntil([&] { return ended.count() == 2; }, 20000));
    const Image plain = w_->driver().VIrImage;
    int differing = 0;
    // Samples every tenth pixel in both directions, 40 × 30 = 1200 points. More than 100 of them
    // must differ between the textured and plain results.
    for (int y = 0; y < 300; y += 10)
      for (int x = 0; x < 400; x += 10) differing += textured.PeekPixels().at(x, y) != plain.PeekPixels().at(x, y);
    QVERIFY(differing > 100);
  }

  void escapeCancels() {
    // A long run, so that Escape arrives while the effect is still working.
    SlowEffect::Reset(400, 20);
    Image before = w_->driver().VIrImage;
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    // Waits until the effect reports progress, so the cancel hits a running effect rather than one
    // not yet started.
    QVERIFY(WaitUntil([&] { return SlowEffect::lastPercent.load() > 0; }));
    QElapsedTimer t;
    t.start();
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 5000));
    // The cancel must end the run within 3 s of the key press, well before the run could have
    // finished by itself.
    QVERIFY(t.elapsed() < 3000);
    QCOMPARE(ended[0][1].toInt(), int(EffectHost::Outcome::Aborted));
    // Its finished counter staying at 0 shows the effect never reached its end.
    QCOMPARE(SlowEffect::finished.load(), 0);
    QCOMPARE(w_->driver().VIrImage, before);
    QVERIFY(!w_->driver().IsEffectRunning());
    QVERIFY(!w_->titleBar()->pill()->isVisible());
    // The next run starts afresh.
    SlowEffect::Reset(1, 1);
    w_->ApplyEffect();
    QVERIFY(WaitUntil([&] { return ended.count() == 2; }, 10000));
    QCOMPARE(ended[1][1].toInt(), int(EffectHost::Outcome::Succeeded));
  }

  void secondApplyNamesTheRunningEffect() {
    SlowEffect::Reset(100, 20);
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    w_->ApplyEffect();
    // The second apply is refused. Exactly one message is open, and it names the running effect.
    QCOMPARE(OpenMessages(w_.get()), QStringList({"Please wait for \"Watercolor\" to finish processing."}));
    CloseMessages(w_.get());
    // Cancelling spares the test from waiting for the whole slow run.
    w_->CancelRun();
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 10000));
  }

  void picturesStayWhileARunIsActive_data() {
    QTest::addColumn<QString>("command");
    // One row for each command that would replace or change the picture.
    for (const char* c : {"drop", "paste", "rotate left", "rotate right", "swap", "crop", "undo", "open",
                          "default image"})
      QTest::newRow(c) << QString(c);
  }
  void picturesStayWhileARunIsActive() {
    QFETCH(QString, command);
    // Something to paste and to undo to.
    QGuiApplication::clipboard()->setImage(QImage(50, 40, QImage::Format_ARGB32_Premultiplied));
    QString other = WritePatternPng(dir_.path(), "other.png", 120, 90);
    // Rotating before the run changes the picture. This gives undo an earlier state, so an undo or
    // rotate that got through during the run would show in the comparisons below.
    QVERIFY(w_->RotateImage(true));
    SlowEffect::Reset(30, 20);
    const Image source = w_->driver().VIrSourceImage;
    const Image result = w_->driver().VIrImage;
    const int entries = w_->history().Count();
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    // The run must be active when the command is tried. Otherwise the command would be allowed.
    QVERIFY(w_->driver().IsEffectRunning());
    if (command == "drop") {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(other)});
      // The drop is refused twice: AcceptsDrop declines it, and calling DropFiles directly fails
      // as well.
      QVERIFY(!w_->AcceptsDrop(&mime));
      QVERIFY(!w_->DropFiles(mime.urls()));
    } else if (command == "paste") {
      QVERIFY(!w_->PasteFromClipboard());
    } else if (command == "rotate left") {
      QTest::keyClick(w_.get(), Qt::Key_L);
    } else if (command == "rotate right") {
      QTest::keyClick(w_.get(), Qt::Key_R);
    } else if (command == "swap") {
      QTest::keyClick(w_.get(), Qt::Key_F12);
    } else if (command == "crop") {
      w_->StartCrop();
      // StartCrop does nothing while the run is active, so crop mode never begins.
      QVERIFY(!w_->workspace()->cropping());
    } else if (command == "undo") {
      QTest::keyClick(w_.get(), Qt::Key_Z, Qt::ControlModifier);
    } else if (command == "open") {
      QVERIFY(!w_->LoadLargeImage(other));
    } else if (command == "default image") {
      QVERIFY(!w_->LoadLargeImageFromTImage());
    }
    // Checked straight after the command, while the run is still going: both images and the file
    // name are unchanged.
    QCOMPARE(w_->driver().VIrSourceImage, source);
    QCOMPARE(w_->driver().VIrImage, result);
    QCOMPARE(w_->sourceFileName(), file_);
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 20000));
    // The result belongs to the picture the run started from.
    QCOMPARE(ended[0][1].toInt(), int(EffectHost::Outcome::Succeeded));
    QCOMPARE(w_->driver().VIrSourceImage, source);
    // Exactly one new entry, the run's result. The refused command added none.
    QCOMPARE(w_->history().Count(), entries + 1);
    // The refusals leave no message open.
    QVERIFY(OpenMessages(w_.get()).isEmpty());
  }
};

LQ_STUDIO_TEST(TestFullRun)

}  // namespace lq::studio::test

#include "full_run_test.moc"
