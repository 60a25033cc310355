// Start-up: the selected effect and its parameters, picking effects in the
// lists, the command-line picture, and "Apply effect".
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/main/effect_panel.h"
#include "ui/main/script_runs.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/windows/script_editor.h"

namespace lq::studio::test {

namespace {

// The group is the hundreds digit, so 302 is in group 3. A collapsed group is opened by clicking
// its header, then the effect's row is clicked; the number must be in that group, or the index
// found is past its last row.
void ClickEffect(MainWindow& w, int number) {
  EffectGroup* g = w.toolsPanel()->group(number / 100);
  if (!g->expanded()) QTest::mouseClick(g, Qt::LeftButton, {}, g->HeaderRect().center());
  int index = int(std::find(g->effects().begin(), g->effects().end(), number) - g->effects().begin());
  QTest::mouseClick(g, Qt::LeftButton, {}, g->ItemRect(index).center());
}

// The five parameter rows are always read, unused ones included.
QStringList Labels(MainWindow& w) {
  QStringList out;
  for (int i = 0; i < 5; ++i) out << w.effectPanel()->paramLabel(i)->text();
  return out;
}

QList<int> Values(MainWindow& w) {
  QList<int> out;
  for (int i = 0; i < 5; ++i) out << w.effectPanel()->slider(i)->value();
  return out;
}

}  // namespace

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void selectsWatercolorWithItsDefaults() {
    auto w = MakeWindow();
    QCOMPARE(w->selectedEffect(), 300);
    QCOMPARE(Labels(*w), QStringList({"iterations", "brush complexity", "brush size", "opacity", "edge intensity"}));
    QCOMPARE(Values(*w), QList<int>({30, 40, 40, 100, 20}));
    // Each percent label shows its slider's value as a plain number.
    for (int i = 0; i < 5; ++i)
      QCOMPARE(w->effectPanel()->percentLabel(i)->text(), QString::number(Values(*w)[i]));
    // Only the Painting list is open, its Watercolor item marked.
    for (int c = 1; c <= 4; ++c) QCOMPARE(w->toolsPanel()->group(c)->expanded(), c == 3);
    EffectGroup* painting = w->toolsPanel()->group(3);
    // The first character marks the selected item with a triangle; the other items carry a small
    // bullet.
    QCOMPARE(painting->ItemText(0), QString::fromUtf8("\u25B6 Watercolor"));
    QCOMPARE(painting->ItemText(1), QString::fromUtf8("\u2023 Watercolor 2"));
    QVERIFY(w->effectPanel()->eraseSwitch()->isEnabled());
    QVERIFY(w->effectPanel()->eraseSwitch()->isOn());
    // The driver's atomic erase flag follows the switch.
    QVERIFY(w->driver().FEraseBdChecked.load());
    QVERIFY(w->effectPanel()->textureSwitch()->isOn());
    QVERIFY(!w->effectPanel()->brushPanel()->isVisible());
    // The driver's current-effect number is -1 at start-up even though the panel has 300 selected.
    QCOMPARE(w->driver().FCurrentEffectNumber.load(), -1);
    // No picture yet: the drop zone shows.
    QVERIFY(w->workspace()->dropZone()->isVisible());
  }

  void applyWithoutAPictureSaysSo() {
    auto w = MakeWindow();
    QTest::mouseClick(w->effectPanel()->applyButton(), Qt::LeftButton);
    // Exactly one message box, with this text, and no run is started.
    QCOMPARE(OpenMessages(w.get()), QStringList({"No image loaded"}));
    QVERIFY(!w->driver().IsEffectRunning());
    CloseMessages(w.get());
  }

  // Rows name sliders the effect does not use "unused" with value 0; erase says whether the erase
  // switch and its caption are enabled, brushes whether the brush panel shows.
  void pickingAnEffectShowsItsParameters_data() {
    QTest::addColumn<int>("effect");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("brushes");
    QTest::newRow("Stippling") << 201 << QStringList({"darkening", "unused", "unused", "unused", "unused"})
                               << QList<int>({50, 0, 0, 0, 0}) << false << false;
    QTest::newRow("Smooth painting") << 306
                                     << QStringList({"max brush size", "iterations", "unused", "unused", "unused"})
                                     << QList<int>({35, 0, 0, 0, 0}) << false << false;
    QTest::newRow("Oil Pastel") << 302
                                << QStringList({"min brush size", "max brush size", "iterations", "quality", "opacity"})
                                << QList<int>({10, 70, 30, 30, 100}) << true << true;
    QTest::newRow("Felt-tip pen") << 202
                                  << QStringList({"stroke density", "stroke opacity", "stroke length", "stroke width",
                                                  "edge intensity"})
                                  << QList<int>({65, 70, 30, 5, 40}) << true << false;
    QTest::newRow("Retro film") << 403 << QStringList({"saturation", "warmth", "contrast", "grain", "vignette"})
                                << QList<int>({30, 35, 60, 20, 25}) << false << false;
  }
  void pickingAnEffectShowsItsParameters() {
    QFETCH(int, effect);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, values);
    QFETCH(bool, erase);
    QFETCH(bool, brushes);
    auto w = MakeWindow();
    ClickEffect(*w, effect);
    QCOMPARE(w->selectedEffect(), effect);
    QCOMPARE(Labels(*w), labels);
    QCOMPARE(Values(*w), values);
    QCOMPARE(w->effectPanel()->eraseSwitch()->isEnabled(), erase);
    QCOMPARE(w->effectPanel()->eraseCaption()->isEnabled(), erase);
    QCOMPARE(w->effectPanel()->brushPanel()->isVisible(), brushes);
    // The clicked list opens alone and marks the effect; the others show bullets only.
    for (int c = 1; c <= 4; ++c) {
      EffectGroup* g = w->toolsPanel()->group(c);
      QCOMPARE(g->expanded(), c == effect / 100);
      // Only the first character, the marker, is compared for each item.
      for (int i = 0; i < int(g->effects().size()); ++i)
        QCOMPARE(g->ItemText(i).left(1),
                 QString::fromUtf8(g->effects()[size_t(i)] == effect ? "\u25B6" : "\u2023"));
    }
  }

  void movedValueReturnsOnceAPreviewRan() {
    // The fast routine lets the preview started by moving the slider finish quickly.
    ScopedEffect fast(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    QTemporaryDir dir;
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 300, 200)));
    w->effectPanel()->slider(0)->setValue(77);
    // A preview stores the values of the effect it runs.
    QVERIFY(WaitUntil([&] { return !w->updatePreviewTimer().isActive(); }));
    ClickEffect(*w, 302);
    // Switching to Oil Pastel shows its own default, 10, and switching back brings Watercolor's
    // stored 77 back.
    QCOMPARE(Values(*w)[0], 10);
    ClickEffect(*w, 300);
    QCOMPARE(Values(*w)[0], 77);
    // Double-clicking the heading restores every default.
    QTest::mouseDClick(w->effectPanel()->paramsHeading(), Qt::LeftButton);
    QCOMPARE(Values(*w), QList<int>({30, 40, 40, 100, 20}));
    // The reset also reaches the stored parameters for 300, not only the sliders.
    QCOMPARE(ParamsFor(w->params(), 300)->Value1, 30);
  }

  void commandLinePicture_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("existing file") << "picture.png" << true;
    QTest::newRow("-psn argument") << "-psn_0_12345" << false;
    QTest::newRow("missing file") << "missing.png" << false;
    QTest::newRow("folder") << "." << false;
  }
  void commandLinePicture() {
    QFETCH(QString, argument);
    QFETCH(bool, loaded);
    QTemporaryDir dir;
    WritePatternPng(dir.path(), "picture.png", 320, 240);
    MainWindow::Options o;
    // An argument starting with "-" is passed unchanged; the others become paths inside the
    // temporary folder.
    o.arguments << (argument.startsWith("-") ? argument : QDir(dir.path()).filePath(argument));
    auto w = MakeWindow(o);
    QCOMPARE(bool(w->driver().VIrImage), loaded);
    QCOMPARE(w->sourceFileName().isEmpty(), !loaded);
    // None of the rows opens a message, so a missing file or a folder is passed over silently.
    QVERIFY(OpenMessages(w.get()).isEmpty());
    if (loaded) {
      QCOMPARE(w->driver().VIrImage.width(), 320);
      QVERIFY(!w->workspace()->dropZone()->isVisible());
      // The loaded picture is the only history state.
      QCOMPARE(w->history().Count(), 1);
    }
  }

  // A script named on the command line opens in the script editor, with or
  // without a picture, and is never read as a picture.
  void commandLineScript_data() {
    QTest::addColumn<bool>("defaultImage");
    QTest::newRow("alone") << false;
    QTest::newRow("with the built-in photograph") << true;
  }
  void commandLineScript() {
    QFETCH(bool, defaultImage);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("steps.LQS");
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("RESET\nEFFECT 100 1 2 3 4 5\n");
    }
    MainWindow::Options o;
    o.arguments << path;
    o.defaultImage = defaultImage;
    auto w = MakeWindow(o);
    // The test polls until the editor exists and is visible.
    QVERIFY(WaitUntil([&] { return w->scriptRuns()->editor() && w->scriptRuns()->editor()->isVisible(); }));
    ScriptEditor* ed = w->scriptRuns()->editor();
    // The editor's text lacks the trailing newline written to the file.
    QCOMPARE(ed->scriptText(), QString("RESET\nEFFECT 100 1 2 3 4 5"));
    QCOMPARE(ed->currentFilePath(), path);
    // A picture is present only when the built-in photograph was asked for; the script itself is
    // never loaded as one.
    QCOMPARE(bool(w->driver().VIrImage), defaultImage);
    QVERIFY(OpenMessages(w.get()).isEmpty());
    if (!defaultImage) {
      // A run without a picture is refused in the editor.
      ed->BtnRunClick();
      QCOMPARE(ed->statusText(), QString("Error: No image loaded"));
      QVERIFY(!ed->running());
    }
  }

  void applyRunsWatercolor() {
    // Watercolor's real routine is used here, so the case is skipped when none is registered for
    // 300.
    if (!FindEffectProc(300)) QSKIP("Watercolor's routine is not part of this build");
    QTemporaryDir dir;
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 240, 160)));
    Image before = w->driver().VIrImage;
    QSignalSpy ended(w.get(), &MainWindow::fullRunFinished);
    QTest::mouseClick(w->effectPanel()->applyButton(), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 120000));
    // The signal carries the effect number first and the outcome second.
    QCOMPARE(ended[0][0].toInt(), 300);
    QCOMPARE(ended[0][1].toInt(), int(EffectHost::Outcome::Succeeded));
    QVERIFY(w->driver().VIrImage != before);
    QCOMPARE(w->history().Count(), 2);
  }

  void applyRunsTheEffectPickedInTheList() {
    QTemporaryDir dir;
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 240, 160)));
    ClickEffect(*w, 100);
    Image before = w->driver().VIrImage;
    QSignalSpy ended(w.get(), &MainWindow::fullRunFinished);
    QTest::mouseClick(w->effectPanel()->applyButton(), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 60000));
    QCOMPARE(ended[0][0].toInt(), 100);
    QCOMPARE(ended[0][1].toInt(), int(EffectHost::Outcome::Succeeded));
    QVERIFY(w->driver().VIrImage != before);
    QCOMPARE(w->driver().VIrImage.width(), 240);
    // The source stays the loaded picture while the result changes at the same width, and the run
    // adds one history step.
    QCOMPARE(w->driver().VIrSourceImage, before);
    QCOMPARE(w->history().Count(), 2);
  }
};

LQ_STUDIO_TEST(TestStartup)

}  // namespace lq::studio::test

#include "startup_test.moc"
