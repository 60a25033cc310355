// The busy state, tool runs on workers and the tool overlay: nothing changes
// the picture while a tool works on it, a tool's result lands only on the
// images it started from, each run cancels on its own, and an open panel owns
// the keyboard and the mouse.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "tests/studio/studio_test.h"
#include "ui/main/tool_bar.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/widgets/tool_overlay.h"

namespace lq::studio::test {

namespace {

Image Tinted(const Image& img, uint32_t color) {
  auto s = Surface::MakeRaster(img.width(), img.height());
  s->GetCanvas()->DrawImage(img, 0, 0);
  s->GetCanvas()->DrawColor(color);
  return s->MakeImageSnapshot();
}

// A panel that records the keys reaching it.
class KeyPanel : public QWidget {
 public:
  KeyPanel() {
    setFixedSize(300, 160);
    first = new QLineEdit(this);
    first->setGeometry(20, 20, 120, 28);
    second = new QLineEdit(this);
    second->setGeometry(20, 60, 120, 28);
    button = new QPushButton("OK", this);
    button->setGeometry(20, 100, 80, 28);
  }
  QLineEdit* first;
  QLineEdit* second;
  QPushButton* button;
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
      keys << e->key();
      e->accept();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

}  // namespace

class TestToolRuns : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;

  // A tool run that tints the pair once the latch opens.
  bool StartTint(Latch& latch, bool* installed = nullptr, std::atomic<bool>* sawCancel = nullptr) {
    return w_->StartToolRun(
        "Test tool",
        [&latch, sawCancel](const Image& result, const Image& source) {
          MainWindow::ToolOutcome out;
          if (!latch.WaitOrCancel()) {
            if (sawCancel) *sawCancel = true;
            CheckCancellation();  // ends the run as a cancelled one
          }
          out.result = Tinted(result, 0x8000FF00);
          out.source = Tinted(source, 0x800000FF);
          return out;
        },
        [installed](bool done) {
          if (installed) *installed = done;
        });
  }

 private slots:
  void init() {
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 120, 80)));
    QVERIFY(w_->RotateImage(true));  // something to undo
    QCOMPARE(w_->history().Count(), 2);
  }
  void cleanup() {
    CloseMessages(w_.get());
    w_.reset();
    effect_.reset();
  }

  void commandsAreRefusedWhileAToolWorks() {
    EffectDriver& d = w_->driver();
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());
    Latch latch;
    bool installed = false;
    QVERIFY(StartTint(latch, &installed));
    QVERIFY(WaitUntil([&] { return latch.entered.load(); }));
    QVERIFY(w_->PictureBusy());
    QVERIFY(w_->BusyKinds() & BusyToolWorker);
    QVERIFY(!w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());

    const Image result = d.VIrImage, source = d.VIrSourceImage;
    const QString png = WritePatternPng(dir_.path(), "other.png", 50, 40);
    QApplication::clipboard()->setImage(QImage(30, 20, QImage::Format_RGB32));
    struct Command {
      const char* what;
      std::function<void()> run;
    };
    const Command commands[] = {
        {"Ctrl+Z", [&] { QTest::keyClick(w_.get(), Qt::Key_Z, Qt::ControlModifier); }},
        {"undo button", [&] { w_->toolBar()->undoButton()->click(); }},
        {"redo", [&] { w_->Redo(); }},
        {"rotate key", [&] { QTest::keyClick(w_.get(), Qt::Key_L); }},
        {"swap key", [&] { QTest::keyClick(w_.get(), Qt::Key_F12); }},
        {"paste key", [&] { QTest::keyClick(w_.get(), Qt::Key_V, Qt::ControlModifier); }},
        {"open", [&] { w_->LoadLargeImage(png); }},
        {"drop", [&] { w_->DropFiles({QUrl::fromLocalFile(png)}); }},
        {"built-in photograph", [&] { w_->LoadLargeImageFromTImage(); }},
        {"crop", [&] { w_->ApplyCropRect(QRect(0, 0, 10, 10)); }},
        {"Apply effect", [&] { w_->ApplyEffect(); }},
    };
    for (const Command& c : commands) {
      c.run();
      QCoreApplication::processEvents();
      QVERIFY2(d.VIrImage == result && d.VIrSourceImage == source, c.what);
      QVERIFY2(w_->history().Count() == 2, c.what);
      QVERIFY2(!d.IsEffectRunning(), c.what);
    }
    QVERIFY(w_->findChildren<QFileDialog*>().isEmpty());
    // Apply effect says who holds the picture.
    QVERIFY(OpenMessages(w_.get()).contains("Please wait for \"Test tool\" to finish processing."));
    QCOMPARE(SlowEffect::started.load(), 0);

    latch.Open();
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
    QVERIFY(installed);
    QCOMPARE(w_->history().Count(), 3);
    QVERIFY(d.VIrImage != result && d.VIrSourceImage != source);
    QVERIFY(w_->toolsPanel()->tool(ToolsPanel::Resize)->isEnabled());
    // Free again: undo works and goes back to the pair before the tool.
    w_->Undo();
    QCOMPARE(d.VIrImage.width(), result.width());
    QCOMPARE(w_->toolRunsDropped(), 0);
  }

  void resultOfReplacedImagesIsDropped() {
    EffectDriver& d = w_->driver();
    Latch latch;
    bool installed = true;
    QVERIFY(StartTint(latch, &installed));
    QVERIFY(WaitUntil([&] { return latch.entered.load(); }));
    // Whatever replaced them, the pictures on screen are no longer those the
    // tool started from.
    const Image other = Pattern(64, 48);
    d.VIrImage = other;
    d.VIrSourceImage = other;
    latch.Open();
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
    QVERIFY(!installed);
    QCOMPARE(w_->toolRunsDropped(), 1);
    QVERIFY(d.VIrImage == other && d.VIrSourceImage == other);
    QCOMPARE(w_->history().Count(), 2);
  }

  void eachRunCancelsOnItsOwn() {
    EffectDriver& d = w_->driver();
    // Panning and zooming the preview, and a full run's start clearing the
    // shared flag, leave a tool run alone.
    {
      Latch latch;
      bool installed = false;
      std::atomic<bool> sawCancel{false};
      QVERIFY(StartTint(latch, &installed, &sawCancel));
      QVERIFY(WaitUntil([&] { return latch.entered.load(); }));
      w_->PreviewPressed(QPointF(50, 50));
      w_->PreviewDragged(QPointF(80, 70));
      w_->PreviewReleased();
      w_->SetPreviewZoom(2);
      d.Cancel = false;
      latch.Open();
      QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
      QVERIFY(installed);
      QVERIFY(!sawCancel);
    }
    // Escape stops it, and the shared flag being cleared afterwards does not
    // take the request back.
    {
      const int states = w_->history().Count();
      const Image result = d.VIrImage;
      Latch latch;
      bool installed = true;
      std::atomic<bool> sawCancel{false};
      QVERIFY(StartTint(latch, &installed, &sawCancel));
      QVERIFY(WaitUntil([&] { return latch.entered.load(); }));
      QTest::keyClick(w_.get(), Qt::Key_Escape);
      d.Cancel = false;
      QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
      QVERIFY(sawCancel);
      QVERIFY(!installed);
      QVERIFY(d.VIrImage == result);
      QCOMPARE(w_->history().Count(), states);
    }
  }

  void failingToolShowsItsMessageAndFreesThePicture() {
    bool installed = true;
    QVERIFY(w_->StartToolRun(
        "Test tool", [](const Image&, const Image&) -> MainWindow::ToolOutcome { throw std::bad_alloc(); },
        [&](bool done) { installed = done; }));
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
    QVERIFY(!installed);
    QCOMPARE(OpenMessages(w_.get()).size(), 1);
    QCOMPARE(w_->history().Count(), 2);
    // A second tool run while one works is refused.
    Latch latch;
    QVERIFY(StartTint(latch));
    QVERIFY(!w_->StartToolRun("Other", [](const Image&, const Image&) { return MainWindow::ToolOutcome(); }));
    latch.Open();
    QVERIFY(WaitUntil([&] { return !w_->PictureBusy(); }));
  }

  void closingCancelsAndJoinsAToolWorker() {
    Latch latch;  // never opened
    QVERIFY(StartTint(latch));
    QVERIFY(WaitUntil([&] { return latch.entered.load(); }));
    w_->close();
    QVERIFY(w_->shutdownClean());
    QCOMPARE(w_->driver().ActiveWorkers(), 0);
  }

  void openPanelOwnsKeysAndMouse() {
    EffectDriver& d = w_->driver();
    auto* panel = new KeyPanel;
    QPointer<KeyPanel> guard(panel);
    QVERIFY(w_->ShowOverlay(panel));
    QVERIFY(w_->OverlayVisible());
    ToolOverlay* ov = w_->overlay();
    QCOMPARE(ov->geometry(), w_->rect());
    QCOMPARE(panel->geometry().center(), ov->rect().center());
    QVERIFY(!ov->backdrop().isNull());
    QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));

    const Image result = d.VIrImage, source = d.VIrSourceImage;
    struct Key {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
    };
    const Key keys[] = {{Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier},
                        {Qt::Key_O, Qt::ControlModifier}, {Qt::Key_L, {}},
                        {Qt::Key_R, {}},                  {Qt::Key_F12, {}},
                        {Qt::Key_S, {}},                  {Qt::Key_R, Qt::ControlModifier}};
    QApplication::clipboard()->setImage(QImage(30, 20, QImage::Format_RGB32));
    for (QWidget* target : {static_cast<QWidget*>(panel->first), static_cast<QWidget*>(w_.get())}) {
      for (const Key& k : keys) {
        QTest::keyClick(target, k.key, k.mods);
        QCoreApplication::processEvents();
        QVERIFY(d.VIrImage == result && d.VIrSourceImage == source);
        QCOMPARE(w_->history().Count(), 2);
        QVERIFY(!w_->workspace()->splitView());
        QVERIFY(w_->findChildren<QFileDialog*>().isEmpty());
      }
    }
    // Tab and Shift+Tab go round the panel's controls only.
    panel->first->setFocus();
    for (int i = 0; i < 7; ++i) {
      QTest::keyClick(QApplication::focusWidget(), i < 4 ? Qt::Key_Tab : Qt::Key_Backtab);
      QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    }
    // Enter and Escape reach the panel.
    QTest::keyClick(panel->first, Qt::Key_Return);
    QTest::keyClick(panel->second, Qt::Key_Escape);
    QCOMPARE(panel->keys, (QList<int>{Qt::Key_Return, Qt::Key_Escape}));
    // The workspace gets no clicks.
    QWidget* under = w_->childAt(w_->workspace()->mapTo(w_.get(), QPoint(20, 20)));
    QVERIFY(under == ov || ov->isAncestorOf(under));

    // A second panel is refused (and deleted); the first stays.
    auto* second = new KeyPanel;
    QPointer<KeyPanel> secondGuard(second);
    QVERIFY(!w_->ShowOverlay(second));
    QVERIFY(secondGuard.isNull());
    QVERIFY(guard && guard->isVisible());

    // Closed from the panel's own handler: hidden at once, deleted later.
    QObject::connect(panel->button, &QPushButton::clicked, w_.get(), [this] { w_->CloseOverlay(); });
    panel->button->click();
    QVERIFY(!w_->OverlayVisible());
    QVERIFY(guard);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
    // The window's keys work again.
    QTest::keyClick(w_.get(), Qt::Key_L);
    QVERIFY(d.VIrImage != result);
  }
};

LQ_STUDIO_TEST(TestToolRuns)

}  // namespace lq::studio::test

#include "tool_runs_test.moc"
