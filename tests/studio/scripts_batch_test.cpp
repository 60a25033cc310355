// Scripts and batches in the studio: a script run from the editor lands as one
// history step, every way a run ends brings the editor back, script files
// fail without losing the text, and a batch writes only whole results of
// successful runs under names that never hit an input.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "document/history.h"
#include "document/imagefile.h"
#include "tests/studio/studio_test.h"
#include "ui/main/batch_mode.h"
#include "effects/overlay/frame.h"
#include "script/parser.h"
#include "ui/main/script_runs.h"
#include "ui/tools/tool_choices.h"
#include "ui/windows/script_editor.h"

namespace lq::studio::test {

namespace {

// Shared between the test thread and the worker that runs TintProc. While it is null the effect
// never waits; init and cleanup null it, because the Latch it points to lives on a test's stack.
Latch* g_gate = nullptr;

// Test effect 100: waits at the gate when there is one, then tints the
// source red.
void TintProc(const Image& src, Surface& dst, int, int, int, int, int, bool) {
  // When WaitOrCancel returns false, CheckCancellation gets its chance to end the run before
  // anything is drawn into dst.
  if (g_gate && !g_gate->WaitOrCancel()) CheckCancellation();
  Canvas* c = dst.GetCanvas();
  c->DrawImage(src, 0, 0);
  // Draws the colour 0x80FF0000 over the copied source; the tests look for this shift to tell a
  // processed picture from its input.
  c->DrawColor(0x80FF0000);
}

// False for a null image or differing sizes. Rows are compared over width x 4 bytes only, so any
// padding at a row's end never counts.
bool SamePixels(const Image& a, const Image& b) {
  if (!a || !b || a.width() != b.width() || a.height() != b.height()) return false;
  ConstPixelView va = a.PeekPixels(), vb = b.PeekPixels();
  for (int y = 0; y < va.height; ++y)
    if (std::memcmp(va.row(y), vb.row(y), size_t(va.width) * 4) != 0) return false;
  return true;
}

uint32_t PixelAt(const Image& img, int x, int y) { return img.PeekPixels().at(x, y); }

// Within the loss of the history's compressed states.
bool Near(uint32_t a, uint32_t b, int tolerance = 12) {
  // Each of the four 8-bit channels must lie within the tolerance. For example, 0xFF102030 against
  // 0xFF10202A differs by 6 in the low byte and passes, while a difference of 0x40 in any byte
  // fails.
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  // An unreadable file gives an empty array, so comparing it with expected bytes fails instead of
  // stopping the test.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteText(const QString& path, const QByteArray& text) {
  QFile f(path);
  // QVERIFY in a void helper returns only from the helper and marks the test failed; the caller's
  // next steps still run.
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

}  // namespace

// Each test gets a fresh window holding a 64 x 48 pattern, with effect 100 replaced by TintProc.
class ScriptEditorTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> w;
  QTemporaryDir dir;
  std::unique_ptr<ScopedEffect> tint;

  ScriptEditor* OpenEditor() {
    w->ShowScriptEditor();
    // The editor is fetched from scriptRuns only after ShowScriptEditor, which is the call the
    // tests rely on to bring it up.
    return w->scriptRuns()->editor();
  }

 private slots:
  void init() {
    g_gate = nullptr;
    // Effect 100 is registered before the window is created.
    tint = std::make_unique<ScopedEffect>(100, &TintProc);
    w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 64, 48)));
  }
  void cleanup() {
    // Messages are closed while the window still exists; then teardown runs in the reverse order
    // of init.
    if (w) CloseMessages(w.get());
    w.reset();
    tint.reset();
    g_gate = nullptr;
  }

  void runLandsAsOneHistoryStepAndUndoes() {
    ScriptEditor* ed = OpenEditor();
    QVERIFY(ed && ed->isVisible());
    EffectDriver& d = w->driver();
    const Image before = d.VIrImage, source = d.VIrSourceImage;
    const int states = d.FHistory->Count();
    // Resets, saves a slot, tints, blends the slot back at 0 and halves the size, so the 64-wide
    // picture becomes 32 wide.
    ed->setScriptText("RESET\nSAVE a\nEFFECT 100 1 2 3 4 5\nBLEND a 0\nRESIZE 50% 50%");
    QSignalSpy ended(w->scriptRuns(), &ScriptRuns::runEnded);
    QTest::keyClick(ed, Qt::Key_F5);
    // Right after F5 the editor is running and the picture is claimed; both are released when
    // runEnded arrives.
    QVERIFY(ed->running());
    QVERIFY(w->PictureBusy());
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }));
    QCOMPARE(ed->statusText(), QString("Script completed successfully"));
    QVERIFY(!ed->running() && ed->runButton()->isEnabled() && !ed->memo()->isReadOnly());
    QVERIFY(!w->PictureBusy());
    // The whole five-command script adds exactly one history state.
    QCOMPARE(d.FHistory->Count(), states + 1);
    QCOMPARE(d.VIrImage.width(), 32);
    QCOMPARE(d.VIrSourceImage, source);
    // In the half-size result, (5,5) covers the original's (10,10); a clear difference there shows
    // the tint survived the blend.
    QVERIFY(!Near(PixelAt(d.VIrImage, 5, 5), PixelAt(before, 10, 10)));
    w->Undo();
    QCOMPARE(d.VIrImage.width(), 64);
    // Near rather than equality, because the restored state went through the history's lossy
    // compression.
    QVERIFY(Near(PixelAt(d.VIrImage, 10, 10), PixelAt(before, 10, 10)));
  }

  void sevenParseErrorsShowFive() {
    ScriptEditor* ed = OpenEditor();
    // Seven lines fail to parse: BOGUS, EFFECT, LOAD, BLEND, FROB 1, SAVE and TEXT. RESET and the
    // comment are fine.
    ed->setScriptText("BOGUS\nEFFECT\nLOAD\nBLEND\nRESET\nFROB 1\nSAVE\nTEXT\n# fine");
    QSignalSpy asked(ed, &ScriptEditor::runRequested);
    ed->BtnRunClick();
    // The errors are found before runRequested would be emitted, so no run is asked for.
    QCOMPARE(asked.count(), 0);
    QVERIFY(!ed->running());
    QCOMPARE(ed->statusText(), QString("Parse errors found"));
    QCOMPARE(ed->statusColor(), QColor::fromRgba(0xFFFF6666));
    // The message is split on CRLF into a header, a blank line, five "Line " entries and a
    // summary, which gives 2 + 5 + 1 = 8 parts; the summary covers the 7 - 5 = 2 entries left out.
    const QStringList parts = ed->lastErrorsMessage().split("\r\n");
    QCOMPARE(parts.value(0), QString("Script errors:"));
    QCOMPARE(parts.value(1), QString());
    QCOMPARE(parts.size(), 2 + 5 + 1);
    for (int i = 2; i < 7; ++i) QVERIFY2(parts[i].startsWith("Line "), qPrintable(parts[i]));
    QCOMPARE(parts.last(), QString("... and 2 more errors"));
    QVERIFY(OpenMessages(w.get()).contains(ed->lastErrorsMessage()));

    // An empty script runs nothing either.
    ed->setScriptText("  \n");
    ed->BtnRunClick();
    QCOMPARE(ed->statusText(), QString("Script is empty"));
    QCOMPARE(asked.count(), 0);
  }

  void cancelLeavesThePictureAsItWas() {
    Latch gate;
    g_gate = &gate;
    ScriptEditor* ed = OpenEditor();
    EffectDriver& d = w->driver();
    const Image before = d.VIrImage;
    const int states = d.FHistory->Count();
    // The resize shows at once; the cancelled run must not leave it behind.
    ed->setScriptText("RESIZE 50% 50%\nEFFECT 100 1 2 3 4 5");
    ed->BtnRunClick();
    QVERIFY(WaitUntil([&] { return gate.entered.load(); }));
    QCOMPARE(d.VIrImage.width(), 32);
    // Neither Esc nor a close request ends a running editor.
    QTest::keyClick(ed, Qt::Key_Escape);
    ed->close();
    QVERIFY(ed->isVisible() && ed->running());
    QVERIFY(!ed->runButton()->isEnabled() && ed->progressBar()->isVisible());
    ed->cancelButton()->click();
    QVERIFY(WaitUntil([&] { return !ed->running(); }));
    QCOMPARE(ed->statusText(), QString("Error: Cancelled by user"));
    // After the cancel the shown picture is the one from before the resize, and no history state
    // was added.
    QCOMPARE(d.VIrImage, before);
    QCOMPARE(d.FHistory->Count(), states);
    QVERIFY(!w->PictureBusy() && !ed->progressBar()->isVisible());
  }

  void everyRunEndBringsTheEditorBack() {
    ScriptEditor* ed = OpenEditor();
    // Refused by the host: something else holds the picture.
    QVERIFY(w->ClaimBusy(BusyToolWorker, "Frame"));
    ed->setScriptText("EFFECT 100 1 2 3 4 5");
    ed->BtnRunClick();
    QVERIFY(!ed->running());
    QVERIFY(ed->runButton()->isEnabled() && ed->closeButton()->isEnabled() && !ed->memo()->isReadOnly());
    QCOMPARE(ed->statusText(), QString("Error: Please wait for \"Frame\" to finish processing."));
    // Releasing the claim lets the next run in this test take the picture.
    w->ReleaseBusy(BusyToolWorker);

    // Hidden while it runs: the end still reaches it.
    Latch gate;
    g_gate = &gate;
    ed->BtnRunClick();
    QVERIFY(WaitUntil([&] { return gate.entered.load(); }));
    // A second run and a batch are refused meanwhile.
    QVERIFY(!w->batchMode()->ChooseFiles({WritePatternPng(dir.path(), "q.png", 8, 8)}));
    // The editor is hidden before the gate opens, yet its status and running state still change
    // when the run ends.
    ed->hide();
    gate.Open();
    QVERIFY(WaitUntil([&] { return !ed->running(); }));
    QCOMPARE(ed->statusText(), QString("Script completed successfully"));
    QVERIFY(!w->PictureBusy());

    // Step names are shown as text, never read as a format.
    struct Step {
      int step, total, percent;
    };
    // Percent is step x 100 / total with integer division: 1 of 3 gives 33 and 2 of 3 gives 66,
    // not 67.
    for (Step s : {Step{1, 3, 33}, Step{2, 3, 66}, Step{3, 3, 100}}) {
      // The name holds %s and %d; the status must show them literally.
      ed->UpdateProgress(s.step, s.total, "Save \u2192 %s%d");
      QCOMPARE(ed->progressBar()->value(), s.percent);
    }
    QCOMPARE(ed->statusText(), QString("Step 3/3: Save \u2192 %s%d"));
  }

  void failedFilesKeepTheText() {
    ScriptEditor* ed = OpenEditor();
    const QString text = "RESET\nEFFECT 100 1 2 3 4 5";
    ed->setScriptText(text);
    // A folder no one can write into, root included: a path under a file.
    WriteText(dir.filePath("plain"), "x");
    QVERIFY(!ed->SaveScript(dir.filePath("plain/s.lqs")));
    QVERIFY2(ed->statusText().startsWith("Error: "), qPrintable(ed->statusText()));
    QCOMPARE(ed->scriptText(), text);
    // A failed save leaves the editor without a current file path.
    QVERIFY(ed->currentFilePath().isEmpty());

    // One byte over the editor's limit.
    WriteText(dir.filePath("huge.txt"), QByteArray(ScriptEditor::kMaxScriptBytes + 1, 'a'));
    // A missing file, an oversized file and a folder each fail with an "Error: " status and leave
    // the text in the memo as it was.
    for (const QString& bad : {dir.filePath("missing.lqs"), dir.filePath("huge.txt"), dir.path()}) {
      QVERIFY(!ed->OpenScript(bad));
      QVERIFY2(ed->statusText().startsWith("Error: "), qPrintable(bad));
      QCOMPARE(ed->scriptText(), text);
    }

    // A good save and open go round.
    QVERIFY(ed->SaveScript(dir.filePath("s.lqs")));
    QCOMPARE(ed->statusText(), QString("Saved: s.lqs"));
    ed->setScriptText("RESET");
    // The memo was changed to "RESET" first, so matching text afterwards proves the open replaced
    // it.
    QVERIFY(ed->OpenScript(dir.filePath("s.lqs")));
    QCOMPARE(ed->statusText(), QString("Opened: s.lqs"));
    QCOMPARE(ed->scriptText(), text);
    QCOMPARE(ed->currentFilePath(), dir.filePath("s.lqs"));
  }

  void insertButtonsFollowTheSettings() {
    ScriptEditor* ed = OpenEditor();
    ed->setScriptText("RESET\nSAVE a");
    QTextCursor c = ed->memo()->textCursor();
    c.movePosition(QTextCursor::Start);
    // With the caret on the first line, each insert goes below the line before it, so the three
    // inserts stack in order between RESET and SAVE a.
    ed->memo()->setTextCursor(c);
    ed->InsertCommand(0);  // the current effect and its sliders, below the caret's line
    ed->InsertBlend("darken");
    ed->InsertBlend("normal");
    const QStringList lines = ed->scriptText().split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("RESET"));
    QVERIFY2(lines[1].startsWith(QString("EFFECT %1 ").arg(w->selectedEffect())), qPrintable(lines[1]));
    QCOMPARE(lines[2], QString("BLEND myslot 50 darken"));
    // The "normal" blend is written without a mode word.
    QCOMPARE(lines[3], QString("BLEND myslot 50"));
    QCOMPARE(lines[4], QString("SAVE a"));
    QCOMPARE(ed->insertButtons().size(), 14);

    // Nothing chosen yet: the lines leave #0 and the settings to the run.
    ed->setScriptText("");
    ed->InsertCommand(6);
    ed->InsertCommand(7);
    // Empty text still gets a leading newline. Commands 6 and 7 give bare TEXTURE and FRAME lines
    // while nothing is chosen.
    QCOMPARE(ed->scriptText(), QString("\nTEXTURE\nFRAME"));

    // The reference is coloured once however often it opens.
    ed->SkSvg1Click();
    ed->SkSvg1Click();
    ed->SkSvg1Click();
    QVERIFY(ed->helpPanel()->isVisible());
    // Three clicks build the help text once.
    QCOMPARE(ed->helpBuilds(), 1);

    // The cube stays while it is cheap and goes for good when it is not; the
    // first 30 ticks are not counted.
    ScriptMemo* memo = ed->memo();
    memo->StopCube();
    // The first 30 ticks, at 500 each, are ignored. After 59 counted ticks of 30 the cube stays,
    // and the 60th removes it.
    for (int i = 0; i < 30; ++i) memo->RecordTickTime(500);
    for (int i = 0; i < 59; ++i) memo->RecordTickTime(30);
    QVERIFY(memo->cubeVisible());
    memo->RecordTickTime(30);
    QVERIFY(!memo->cubeVisible());
    // Once removed, the cube does not return: StartCube leaves its timer stopped.
    memo->StartCube();
    QVERIFY(!memo->cubeTimerActive());
  }

  // The Texture and Frame lines name the selectors' choices, and a run's #0
  // and #N both reach the chosen picture with the chosen settings.
  void insertedTextureAndFrameLinesNameTheChoices() {
    EffectDriver& d = w->driver();
    SideToolChoices& c = w->sideToolChoices();
    // Index 1 is used below, so each list needs at least two entries.
    QVERIFY(c.TextureList.size() >= 2 && c.FrameList.size() >= 2);
    // A built-in texture, second in its list.
    const Image texture = c.TextureList.image(1);
    QVERIFY(texture);
    // Number 2 is list index 1 plus one, which is why the inserted line reads #2.
    c.Texture = {true, c.TextureList.name(1), 2, false};
    d.StoredTextureBitmap = texture;
    // 69.6 is written as 70 in the TEXTURE line, while the scale 1.5 keeps its fraction.
    d.StoredTextureStrength = 69.6f;
    d.StoredTextureScale = 1.5f;
    // A built-in frame, second in its list.
    c.Frame.StoredSettingsValid = true;
    c.Frame.StoredFrameName = c.FrameList.name(1).toStdString();
    c.Frame.StoredFrameNumber = 2;
    c.Frame.StoredFrameIsCustom = false;
    // 12.4 is written as 12 and the colour as #FF102030.
    c.Frame.StoredFrameSize = 12.4f;
    c.Frame.StoredFrameColor = 0xFF102030;

    ScriptEditor* ed = OpenEditor();
    ed->setScriptText("");
    ed->InsertCommand(6);
    ed->InsertCommand(7);
    // Command 8 writes a second FRAME line that names brushstrokes instead of a number.
    ed->InsertCommand(8);
    QCOMPARE(ed->scriptText(), QString("\nTEXTURE #2 70 1.5\nFRAME #2 12 #FF102030\nFRAME brushstrokes 12 #FF102030"));
    // The inserted text is parsed back, and a context is built from it as a run would build one.
    const TScriptParseResult parsed = ParseScript(SplitScriptText(ed->scriptText().toStdString()));
    QVERIFY(parsed.Ok);
    const TScriptContext ctx = w->scriptRuns()->BuildScriptContext(parsed.Commands);
    // Slot 0 holds the chosen texture itself and the list follows from 1, so the count is the list
    // size plus one and slot 2 is list index 1.
    QCOMPARE(ctx.TextureCount(), c.TextureList.size() + 1);
    QCOMPARE(ctx.TextureBitmaps[0], texture);
    QVERIFY(SamePixels(ctx.TextureBitmaps[2], texture));
    QCOMPARE(ctx.TextureStrength, 70);
    QCOMPARE(ctx.TextureScale, 1.5f);
    // Frames follow the same numbering; margin 12 comes from the rounded size in the line.
    QCOMPARE(ctx.FrameCount(), c.FrameList.size() + 1);
    QVERIFY(SamePixels(ctx.FrameBitmaps[0], c.FrameList.image(1)));
    QVERIFY(SamePixels(ctx.FrameBitmaps[2], c.FrameList.image(1)));
    QCOMPARE(ctx.FrameMarginSize, 12);
    QCOMPARE(ctx.FrameMarginColor, TAlphaColor(0xFF102030));

    // A loaded frame is only #0, and a studio run frames with it.
    std::vector<uint32_t> px(24 * 24, 0xFF3366CC);
    // A 24 x 24 opaque frame with a fully transparent 12 x 12 hole covering pixels 6 to 17 in both
    // directions.
    for (int y = 6; y < 18; ++y)
      for (int x = 6; x < 18; ++x) px[size_t(y * 24 + x)] = 0;
    auto surface = Surface::MakeRaster(24, 24);
    QVERIFY(surface && surface->WritePixels(ImageInfo::Make(24, 24), px.data(), 24 * 4, 0, 0));
    const Image frame = surface->MakeImageSnapshot();
    // AddCustom returns the list index; the stored number is that index plus one, matching the
    // 1-based numbering above.
    const int at = c.FrameList.AddCustom("mine", frame);
    c.Frame.StoredFrameName = "mine";
    c.Frame.StoredFrameNumber = at + 1;
    c.Frame.StoredFrameIsCustom = true;
    c.Frame.StoredFrameSize = 5;
    ed->setScriptText("");
    ed->InsertCommand(7);
    // A custom frame is written as #0, never by its list number.
    QCOMPARE(ed->scriptText(), QString("\nFRAME #0 5 #FF102030"));
    const Image before = d.VIrImage;
    QSignalSpy ended(w->scriptRuns(), &ScriptRuns::runEnded);
    ed->BtnRunClick();
    QVERIFY(WaitUntil([&] { return ended.count() == 1; }));
    // An empty first argument of runEnded marks a run that ended without an error.
    QCOMPARE(ended.at(0).at(0).toString(), QString());
    // The studio run must match a direct ApplyImageFrame of the same picture, frame, size and
    // colour pixel for pixel.
    QVERIFY(SamePixels(d.VIrImage, ApplyImageFrame(before, frame, 5, 0xFF102030)));
  }
};

LQ_STUDIO_TEST(ScriptEditorTest)

class BatchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> w;
  // Recreated in each init, so Listing sees only the current test's files.
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<ScopedEffect> tint;

  QString Path(const QString& name) const { return dir->filePath(name); }
  // File names only, sorted by name, which is the order the expected lists are written in.
  QStringList Listing() const { return QDir(dir->path()).entryList(QDir::Files, QDir::Name); }

  void StartWith(const QStringList& names) {
    QStringList files;
    for (const QString& n : names) files << Path(n);
    QVERIFY(w->batchMode()->ChooseFiles(files));
    QVERIFY(w->batchMode()->preparationPanel()->isVisible());
    // Messages raised by choosing the files are closed before the start, so later checks see only
    // the batch's own report.
    CloseMessages(w.get());
    QVERIFY(w->batchMode()->BatchStartClick());
  }

 private slots:
  void init() {
    g_gate = nullptr;
    tint = std::make_unique<ScopedEffect>(100, &TintProc);
    dir = std::make_unique<QTemporaryDir>();
    w = MakeWindow();
    // Selected so that each batch run applies the tint.
    w->SelectEffect(100);
  }
  void cleanup() {
    if (w) CloseMessages(w.get());
    w.reset();
    tint.reset();
    // The window goes before the folder it read from and wrote to.
    dir.reset();
    g_gate = nullptr;
  }

  void unreadableFileIsSkippedNotWritten() {
    WritePatternPng(dir->path(), "a.png", 40, 30);
    WriteText(Path("b.png"), "not a picture");
    WritePatternPng(dir->path(), "c.png", 40, 30);
    const int states = w->driver().FHistory->Count();
    QSignalSpy done(w->batchMode(), &BatchMode::finished);
    StartWith({"a.png", "b.png", "c.png"});
    QVERIFY(w->PictureBusy());
    QVERIFY(WaitUntil([&] { return done.count() == 1; }));
    // The first argument of finished is the number of files processed: 2 of the 3.
    QCOMPARE(done.first().at(0).toInt(), 2);
    // Results are named with an _LQ suffix, and none is written for the unreadable b.png.
    QCOMPARE(Listing(), (QStringList{"a.png", "a_LQ.png", "b.png", "c.png", "c_LQ.png"}));
    const QString report = w->batchMode()->report();
    QVERIFY2(report.startsWith("Batch complete: 2 of 3 images processed."), qPrintable(report));
    QVERIFY(report.contains("b.png"));
    QVERIFY(OpenMessages(w.get()).contains(report));
    QVERIFY(!w->PictureBusy());
    // Whole results, tinted, tagged as 300 dpi; one loaded and one result state per file read.
    for (const char* out : {"a_LQ.png", "c_LQ.png"}) {
      const Image img = ReadImageFile(QFile::encodeName(Path(out)).toStdString());
      QVERIFY(img);
      QVERIFY(PixelAt(img, 0, 0) != PixelAt(Pattern(40, 30), 0, 0));
      // pHYs is the PNG chunk that records pixel density.
      QVERIFY(FileBytes(Path(out)).contains("pHYs"));
    }
    // One state for the first file's load, then two for each of the two files read: 1 + 2 x 2 = 5.
    QCOMPARE(w->driver().FHistory->Count(), states + 1 + 4);  // the first file's load, then two per file
  }

  void failingRunsAreSummedUpOnce() {
    // Replaces effect 100 with a routine that throws, for this test only, on top of the tint from
    // init.
    ScopedEffect failing(100, [](const Image&, Surface&, int, int, int, int, int, bool) {
      throw std::runtime_error("out of brushes");
    });
    for (const char* n : {"a.png", "b.png"}) WritePatternPng(dir->path(), n, 20, 20);
    QSignalSpy done(w->batchMode(), &BatchMode::finished);
    StartWith({"a.png", "b.png"});
    QVERIFY(WaitUntil([&] { return done.count() == 1; }));
    QCOMPARE(done.first().at(0).toInt(), 0);
    QCOMPARE(Listing(), (QStringList{"a.png", "b.png"}));
    // One message for the batch, naming each file.
    const QString report = w->batchMode()->report();
    QCOMPARE(OpenMessages(w.get()), QStringList{report});
    QVERIFY(report.startsWith("Batch complete: 0 of 2 images processed."));
    // Each file's failure starts on its own line of the single report.
    QVERIFY(report.contains("\na.png: ") && report.contains("\nb.png: "));
  }

  void namesNeverHitAnInputAndTheScriptIsShown() {
    WritePatternPng(dir->path(), "a.png", 20, 20);
    {
      QImage bmp(20, 20, QImage::Format_RGB32);
      bmp.fill(Qt::blue);
      QVERIFY(bmp.save(Path("a.bmp"), "BMP"));
    }
    WritePatternPng(dir->path(), "c.png", 20, 20);
    // An input whose name is what c.png's result would be called; its bytes must survive the
    // batch.
    WritePatternPng(dir->path(), "c_LQ.png", 20, 20);
    const QByteArray untouched = FileBytes(Path("c_LQ.png"));
    WriteText(Path("tint.lqs"), "# tint\r\nEFFECT 100 1 2 3 4 5\r\n");
    QVERIFY(w->batchMode()->ChooseFiles({Path("a.png")}));
    QVERIFY(w->batchMode()->LoadBatchScript(Path("tint.lqs")));
    QCOMPARE(w->batchMode()->panelMessage(), QString("Batch will run script: tint.lqs"));
    // Cancelling the preparation keeps the loaded script, as the panel message after the next
    // choice shows.
    w->batchMode()->BatchCancelPreClick();

    QSignalSpy done(w->batchMode(), &BatchMode::finished);
    QStringList files;
    for (const char* n : {"a.png", "a.bmp", "c.png", "c_LQ.png"}) files << Path(n);
    // The script stays chosen, and the panel says so.
    QVERIFY(w->batchMode()->ChooseFiles(files));
    QCOMPARE(w->batchMode()->panelMessage(), QString("Batch will run script: tint.lqs"));
    QVERIFY(w->batchMode()->BatchStartClick());
    QVERIFY(WaitUntil([&] { return done.count() == 1; }));
    QCOMPARE(done.first().at(0).toInt(), 4);
    // a.bmp's result becomes a_LQ_2.png because a_LQ.png is already taken. c.png's becomes
    // c_LQ_2.png because c_LQ.png is an input, and c_LQ.png's own result is c_LQ_LQ.png.
    QCOMPARE(Listing(), (QStringList{"a.bmp", "a.png", "a_LQ.png", "a_LQ_2.png", "c.png", "c_LQ.png", "c_LQ_2.png",
                                     "c_LQ_LQ.png", "tint.lqs"}));
    QCOMPARE(FileBytes(Path("c_LQ.png")), untouched);
    // a.bmp's result is its own blue picture, tinted.
    const Image second = ReadImageFile(QFile::encodeName(Path("a_LQ_2.png")).toStdString());
    // Expects the lowest byte of the pixel below 0xC0 and the third byte above 0x40, the tint's
    // shift on the blue picture.
    QVERIFY(second && (PixelAt(second, 5, 5) & 0xFF) < 0xC0 && ((PixelAt(second, 5, 5) >> 16) & 0xFF) > 0x40);

    // A script that fails on a file writes nothing for it.
    WriteText(Path("bad.lqs"), "LOAD nothere\r\n");
    QVERIFY(w->batchMode()->ChooseFiles({Path("a.png")}));
    QVERIFY(w->batchMode()->LoadBatchScript(Path("bad.lqs")));
    QVERIFY(w->batchMode()->BatchStartClick());
    // The spy counts across both batches, so the second one ends at 2.
    QVERIFY(WaitUntil([&] { return done.count() == 2; }));
    QCOMPARE(done.last().at(0).toInt(), 0);
    QVERIFY(w->batchMode()->report().contains("Slot \"nothere\" not found"));
  }

  void escapeStopsAfterTheFileInProgress() {
    Latch gate;
    g_gate = &gate;
    for (const char* n : {"a.png", "b.png", "c.png"}) WritePatternPng(dir->path(), n, 40, 30);
    QSignalSpy done(w->batchMode(), &BatchMode::finished);
    StartWith({"a.png", "b.png", "c.png"});
    // The first file is now held at the gate inside the effect.
    QVERIFY(WaitUntil([&] { return gate.entered.load(); }));
    const Image shown = w->driver().VIrImage;
    // Only Escape acts while a batch runs.
    QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
    // Ctrl+Z and Ctrl+B leave the shown picture alone while the batch runs.
    QCOMPARE(w->driver().VIrImage, shown);
    QTest::keyClick(w->batchMode()->overlay(), Qt::Key_Escape);
    // Escape does not stop the batch at once; it runs on until the file in progress is finished.
    QVERIFY(w->batchMode()->running());
    gate.Open();
    QVERIFY(WaitUntil([&] { return done.count() == 1; }));
    QCOMPARE(done.first().at(0).toInt(), 1);
    QVERIFY(w->batchMode()->report().startsWith("Batch complete: 1 of 3 images processed."));
    // The file in progress was finished and written whole; nothing else, no leftovers.
    QCOMPARE(Listing(), (QStringList{"a.png", "a_LQ.png", "b.png", "c.png"}));
    const Image out = ReadImageFile(QFile::encodeName(Path("a_LQ.png")).toStdString());
    QVERIFY(out && out.width() == 40);
  }

  void closingDuringABatchScriptExitsCleanly() {
    Latch gate;
    g_gate = &gate;
    for (const char* n : {"a.png", "b.png"}) WritePatternPng(dir->path(), n, 40, 30);
    WriteText(Path("tint.lqs"), "EFFECT 100 1 2 3 4 5\r\n");
    QVERIFY(w->batchMode()->ChooseFiles({Path("a.png"), Path("b.png")}));
    QVERIFY(w->batchMode()->LoadBatchScript(Path("tint.lqs")));
    QVERIFY(w->batchMode()->BatchStartClick());
    QVERIFY(WaitUntil([&] { return gate.entered.load(); }));
    // The window is closed while the first file still waits at the gate, which is never opened.
    w->close();
    QVERIFY(w->shutdownClean());
    QVERIFY(w->driver().ActiveWorkers() == 0);
    w.reset();
    // No result was written for either file; only the inputs and the script remain.
    QCOMPARE(Listing(), (QStringList{"a.png", "b.png", "tint.lqs"}));
  }
};

LQ_STUDIO_TEST(BatchTest)

}  // namespace lq::studio::test

#include "scripts_batch_test.moc"
