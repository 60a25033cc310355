// lumaquill-screenshots OUT_DIR: opens the studio on the built-in photograph
// and writes PNGs of the window: the photograph, with its preview, after an
// applied effect, in split view, with the side-tool panels open, the script
// editor after a run, and batch mode's panels; the main window, menu and the
// floating windows also in French, Russian and Japanese (NAME-fr.png ...),
// and a message box and the file chooser. Meant for a virtual display
// (xvfb-run).
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <string>

#include <cmath>
#include <cstdio>

#include "engine/driver.h"
#include "ui/main/effect_panel.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/tools/manual_brush/brush_layer.h"
#include "ui/main/main_window.h"
#include "ui/main/main_menu.h"
#include "ui/widgets/theme.h"
#include "ui/main/title_bar.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/icons.h"
#include "ui/windows/periphery_panels.h"
#include "ui/windows/splash_window.h"

#include <QLineEdit>
#include "ui/main/batch_mode.h"
#include "ui/widgets/image_qt.h"
#include "ui/main/script_runs.h"
#include "ui/windows/script_editor.h"

#include <QPainter>
#include <QTemporaryDir>

namespace {

// Runs the event loop until `done` or the time limit; false on timeout.
bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Shot(QWidget* w, const QDir& dir, const char* name) {
  QString path = dir.filePath(name);
  bool ok = w->grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

void SendMouse(QWidget* to, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(to, &e);
}

// The manual brush with one stroke of Pencil Sketch 1 applied and the next
// one being drawn; then the gallery holding the results, and its magnifier.
bool BrushAndGalleryShots(lq::studio::MainWindow* w, const QDir& out) {
  using namespace lq::studio;
  bool ok = true;
  // Over the colour photograph itself.
  w->LoadLargeImageFromTImage();
  Settle(200);
  if (lq::FindEffectProc(100)) {
    w->toolsPanel()->ExpandOnly(1);
    w->SelectEffect(100);
  }
  w->ShowManualBrushFrame();
  BrushLayer* layer = w->manualBrush();
  if (!layer) {
    std::printf("FAILED the manual brush did not open\n");
    return false;
  }
  layer->controls()->sizeSlider()->setValue(90);
  WorkspaceView* ws = w->workspace();
  auto at = [&](double fx, double fy) {
    const lq::Image& img = w->driver().VIrImage;
    return QPointF(ws->panOffset().x() + fx * img.width() * ws->zoomFactor(),
                   ws->panOffset().y() + fy * img.height() * ws->zoomFactor());
  };
  auto stroke = [&](QPointF a, QPointF b, bool release) {
    SendMouse(layer, QEvent::MouseButtonPress, a, Qt::LeftButton);
    for (int i = 1; i <= 30; ++i) {
      double t = i / 30.0;
      QPointF p = a + (b - a) * t + QPointF(0, std::sin(t * 3.14159 * 2) * 40);
      SendMouse(layer, QEvent::MouseMove, p, Qt::LeftButton);
    }
    if (release) SendMouse(layer, QEvent::MouseButtonRelease, b, Qt::NoButton);
  };
  const int steps = w->history().Count();
  stroke(at(0.25, 0.35), at(0.75, 0.35), true);
  WaitFor([&] { return w->history().Count() > steps && !w->PictureBusy(); }, 300000);
  stroke(at(0.3, 0.7), at(0.6, 0.7), false);
  Settle(200);
  ok &= Shot(w, out, "manual-brush.png");
  SendMouse(layer, QEvent::MouseButtonRelease, at(0.6, 0.7), Qt::NoButton);
  WaitFor([&] { return !w->PictureBusy(); }, 300000);
  Settle(100);
  w->CloseManualBrushFrame();
  Settle(100);

  // A rotated copy too, so the strip holds pictures of both shapes.
  w->RotateImage(true);
  w->Undo();
  GalleryStrip* g = w->gallery();
  g->SetExpanded(true);
  Settle(300);
  ok &= Shot(w, out, "gallery.png");
  QList<GalleryThumb*> thumbs = g->thumbs();
  if (!thumbs.isEmpty()) {
    GalleryThumb* t = thumbs[std::min<int>(2, int(thumbs.size()) - 1)];
    g->ShowLens(t, QPoint(t->width() / 2, t->height() / 2));
    g->MoveLens(t, QPoint(t->width() * 45 / 100, t->height() * 40 / 100));
    Settle(200);
    ok &= g->lens()->isVisible() && Shot(w, out, "magnifier.png");
    g->HideLens();
  }
  g->SetExpanded(false);
  Settle(100);
  return ok;
}

// The text tool, print window, about window, update and donation panels;
// `suffix` names the language in the file names.
bool PanelShots(lq::studio::MainWindow* w, const QDir& out, const std::string& suffix) {
  using namespace lq::studio;
  auto name = [&](const char* base) { return base + suffix + ".png"; };
  bool ok = true;
  // Text being placed: styled, with its shadow, over the photograph.
  w->ToggleTextTool();
  if (TextWindow* tw = w->textWindow()) {
    tw->SubmitSizeText("44");
    if (!tw->bold()) tw->boldButton()->click();
    tw->SetColor(QColor(0xFD, 0xE6, 0x8A));
    tw->edit()->setText("Summer light");
    tw->SetFamily("DejaVu Serif");
    emit tw->styleChanged();
  }
  Settle(300);
  ok &= Shot(w, out, name("text-tool").c_str());
  w->CancelText();

  w->TogglePrintWindow();
  Settle(300);
  ok &= Shot(w, out, name("print").c_str());
  w->TogglePrintWindow();

  SplashWindow about("4.20");
  w->SetSplash(&about);
  w->ShowAbout();
  Settle(300);
  ok &= Shot(&about, out, name("about").c_str());
  about.hide();
  w->SetSplash(nullptr);

  w->updatePanel()->ShowVersions("4.21", "4.20");
  Settle(200);
  ok &= Shot(w, out, name("update").c_str());
  w->updatePanel()->hide();

  w->ShowDonationPanel();
  Settle(300);
  ok &= Shot(w, out, name("donation").c_str());
  w->donationPanel()->Close();

  w->Execute(Command::MainMenu);
  Settle(300);
  if (!suffix.empty()) ok &= w->mainMenu()->isVisible() && Shot(w, out, name("menu").c_str());
  w->mainMenu()->Close();
  Settle(100);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("out/screenshots"));
  if (!out.mkpath(".")) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
    return 1;
  }
  lq::studio::theme::InstallUiFont(QApplication::applicationDirPath());
  lq::studio::theme::ApplyApplicationStyle();

  lq::studio::MainWindow::Options options;
  auto* w = new lq::studio::MainWindow(options);
  w->show();
  WaitFor([&] { return w->initialized(); }, 10000);
  Settle(300);
  bool ok = Shot(w, out, "01-empty.png");

  // The preview shows the effect chosen at start-up when its routine exists.
  int effect = lq::FindEffectProc(w->selectedEffect()) ? w->selectedEffect() : 100;
  if (effect != w->selectedEffect()) {
    w->toolsPanel()->ExpandOnly(effect / 100);
    w->SelectEffect(effect);
  }
  int draws = w->effectPreviewDraws();
  if (!w->LoadLargeImageFromTImage()) {
    std::fprintf(stderr, "the built-in photograph could not be loaded\n");
    delete w;
    return 1;
  }
  // Well before the preview timer's first beat: the panel shows the raw region.
  Settle(100);
  ok &= Shot(w, out, "02-photograph.png");

  if (!WaitFor([&] { return w->effectPreviewDraws() > draws && w->driver().ActiveWorkers() == 0; }, 60000))
    std::fprintf(stderr, "preview wait timed out: draws %d -> %d, workers %d, launches %d\n", draws,
                 w->effectPreviewDraws(), w->driver().ActiveWorkers(), w->previewLaunches());
  Settle(200);
  ok &= Shot(w, out, "03-preview.png");

  // The side-tool panels over the blurred window, on the photograph.
  w->ShowTextureSelectorFrame();
  Settle(300);
  ok &= Shot(w, out, "texture-selector.png");
  w->CloseOverlay();
  Settle(100);
  w->ShowFrameSelectorFrame();
  Settle(300);
  ok &= Shot(w, out, "frame-selector.png");
  w->CloseOverlay();
  Settle(100);

  int ended = w->fullRunsEnded();
  w->ApplyEffect();
  // The progress pill, when the run lasts long enough to catch it.
  lq::studio::ProgressPill* pill = w->titleBar()->pill();
  WaitFor([&] { return w->fullRunsEnded() > ended || (pill->isVisible() && pill->labelShown()); }, 300000);
  if (w->fullRunsEnded() == ended) Settle(250);  // the pill grows in 0.2 s
  if (w->driver().IsEffectRunning())
    ok &= Shot(w, out, "04-applying.png");
  else
    std::printf("the run ended before its progress could be shown; no 04-applying.png\n");
  WaitFor([&] { return w->fullRunsEnded() > ended; }, 300000);
  Settle(300);
  ok &= Shot(w, out, "05-applied.png");

  // The main menu, the language pop-up beside it, and the window with the
  // applied effect in languages whose texts run long or use other scripts.
  w->Execute(lq::studio::Command::MainMenu);
  Settle(300);
  ok &= w->mainMenu()->isVisible() && Shot(w, out, "menu.png");
  w->Execute(lq::studio::Command::Language);
  Settle(300);
  ok &= w->languagePopup() && w->languagePopup()->isVisible() && Shot(w, out, "language-popup.png");
  w->LanguageMIClick();
  w->mainMenu()->Close();
  for (const char* code : {"fr", "ru", "ja"}) {
    w->SwitchLanguage(code);
    Settle(400);
    ok &= Shot(w, out, (std::string("main-") + code + ".png").c_str());
  }
  w->SwitchLanguage("en");
  Settle(200);

  w->ToggleSplitView();
  Settle(300);
  ok &= Shot(w, out, "06-split-view.png");
  w->ToggleSplitView();

  w->StartCrop();
  Settle(200);
  ok &= Shot(w, out, "07-crop.png");
  w->workspace()->CancelCrop();
  Settle(100);

  // The side-tool panels over the blurred window.
  w->ShowResizeFrame();
  Settle(300);
  ok &= w->OverlayVisible() && Shot(w, out, "resize.png");
  w->CloseOverlay();
  Settle(100);
  w->CombineMIClick();
  Settle(400);
  ok &= w->OverlayVisible() && Shot(w, out, "combine.png");
  w->CloseOverlay();
  Settle(100);

  ok &= BrushAndGalleryShots(w, out);

  // The menu is a window of its own: take the whole screen.
  w->ShowMainMenu();
  Settle(300);
  QString menuPath = out.filePath("08-menu.png");
  bool menuOk = w->screen()->grabWindow(0).save(menuPath, "PNG");
  std::printf("%s %s\n", menuOk ? "wrote" : "FAILED", qPrintable(menuPath));
  ok &= menuOk;
  w->mainMenu()->hide();
  Settle(100);

  // The windows and panels in English, then in the languages whose texts run
  // long or use other scripts.
  for (const char* code : {"en", "fr", "ru", "ja"}) {
    w->SwitchLanguage(code);
    ok &= PanelShots(w, out, std::string(code) == "en" ? std::string() : std::string("-") + code);
  }
  w->SwitchLanguage("en");

  // A message box and the file chooser, to compare with the studio's look.
  w->ShowMessage(QString::fromUtf8("Lumaquill Studio is up to date"));
  Settle(300);
  if (auto* box = w->findChild<QMessageBox*>()) {
    ok &= Shot(box, out, "message.png");
    box->close();
  }
  w->Execute(lq::studio::Command::Open);
  Settle(400);
  if (auto* dlg = w->findChild<QFileDialog*>("openDialog")) {
    ok &= Shot(dlg, out, "file-dialog.png");
    dlg->reject();
  }
  Settle(100);

  w->ShowFullScreen();
  Settle(500);
  if (QWidget* fs = w->fullScreenWindow()) {
    ok &= Shot(fs, out, "full-screen.png");
    fs->close();
  }
  Settle(100);
  // The script editor over the main window, after running its example script,
  // with the command reference open.
  w->ShowScriptEditor();
  lq::studio::ScriptEditor* editor = w->scriptRuns()->editor();
  if (editor) {
    editor->BtnRunClick();
    WaitFor([&] { return !editor->running(); }, 600000);
    editor->SkSvg1Click();
    Settle(400);
    QImage shot = w->grab().toImage();
    {
      QPainter p(&shot);
      p.drawPixmap(QPointF(editor->pos() - w->pos()), editor->grab());
    }
    QString path = out.filePath("script-editor.png");
    bool edOk = shot.save(path, "PNG");
    std::printf("%s %s (%s)\n", edOk ? "wrote" : "FAILED", qPrintable(path), qPrintable(editor->statusText()));
    ok &= edOk;
    editor->SkSvg1Click();
    editor->close();
  }

  // Batch mode: the preparation panel, then the processing overlay over the
  // first of two files.
  QTemporaryDir batchDir;
  QImage sample = lq::studio::ToQImage(w->driver().VIrSourceImage).scaledToWidth(900, Qt::SmoothTransformation);
  QStringList files;
  for (const char* name : {"first.png", "second.png"}) {
    files << batchDir.filePath(name);
    sample.save(files.last(), "PNG");
  }
  lq::studio::BatchMode* batch = w->batchMode();
  const bool prepared = batch->ChooseFiles(files);
  if (prepared) {
    Settle(300);
    ok &= Shot(w, out, "batch-prepare.png");
  }
  if (prepared && batch->BatchStartClick()) {
    Settle(300);
    ok &= Shot(w, out, "batch.png");
    WaitFor([&] { return !batch->running(); }, 600000);
    Settle(100);
  } else {
    std::fprintf(stderr, "the batch could not start\n");
    ok = false;
  }

  w->close();
  delete w;
  return ok ? 0 : 1;
}
