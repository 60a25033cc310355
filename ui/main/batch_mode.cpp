/*
 * Runs one effect or one script over many files. The user picks files, confirms on a preparation
 * panel, then waits under a full-window overlay until a report appears. Control passes through
 * StartBatchMode, the file dialog, ChooseFiles, the panel and BatchStartClick, which claims the
 * picture as BusyBatch and calls ProcessCurrent. Each file ends in RunEnded, reached from the
 * window's fullRunFinished signal for an effect or from the script worker's end callback. RunEnded
 * writes the file or records a failure, then queues Next, which moves on or calls BatchFinished to
 * release the busy claim.
 */
#include "ui/main/batch_mode.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "diag/log.h"
#include "document/imagefile.h"
#include "script/parser.h"
#include "script/script_file.h"
#include "ui/main/effect_panel.h"
#include "ui/main/main_window.h"
#include "ui/main/main_menu.h"
#include "ui/main/script_runs.h"
#include "ui/main/studio_host.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/widgets/file_filters.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"
#include "ui/windows/script_editor.h"

namespace lq::studio {

namespace {

constexpr unsigned kPanelFill = 0xFF314158;

QPushButton* PanelButton(const char* english, QWidget* parent, int w, int h) {
  auto* b = new QPushButton(parent);
  SetTextKey(b, english);
  b->setProperty("english", QString(english));
  b->setFixedSize(w, h);
  b->setFont(theme::UiFont(14));
  b->setCursor(Qt::PointingHandCursor);
  // BatchStartClick later swaps the kPanel colour name in this sheet for the accent colour. That
  // swap relies on the panel colour appearing here.
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; }"
                           "QPushButton:hover { background: %3; color: white; }"
                           "QPushButton:pressed { background: %4; }"
                           "QPushButton:disabled { color: #8A94A6; }")
                       .arg(theme::Argb(theme::kPanel).name(), theme::Argb(theme::kText).name(),
                            theme::Argb(theme::kRowHover).name(), theme::Argb(theme::kAccentPressed).name()));
  auto* shadow = new QGraphicsDropShadowEffect(b);
  shadow->setOffset(2, 2);
  // A zero blur radius gives a hard, offset shadow.
  shadow->setBlurRadius(0);
  shadow->setColor(QColor(0, 0, 0, 128));
  b->setGraphicsEffect(shadow);
  return b;
}

QWidget* RoundedPanel(QWidget* parent, int w, int h) {
  auto* p = new QWidget(parent);
  // The id selector keeps the rounded background from cascading to child widgets.
  // WA_StyledBackground is needed for a plain QWidget to paint its style-sheet background.
  p->setObjectName("batchPanel");
  p->setAttribute(Qt::WA_StyledBackground);
  p->setStyleSheet(QString("#batchPanel { background: %1; border-radius: 15px; }")
                       .arg(theme::Argb(kPanelFill).name()));
  p->setFixedSize(w, h);
  auto* shadow = new QGraphicsDropShadowEffect(p);
  shadow->setOffset(3, 3);
  shadow->setBlurRadius(18);
  shadow->setColor(QColor(0, 0, 0, 128));
  p->setGraphicsEffect(shadow);
  return p;
}

// The layer over the whole window while a batch runs: it takes every click
// and key; Escape asks to stop.
class BatchOverlay : public QWidget {
 public:
  BatchOverlay(QWidget* parent, std::function<void()> onEscape) : QWidget(parent), onEscape_(std::move(onEscape)) {
    // Strong focus lets the overlay hold keyboard focus, so keys come here rather than to the
    // window.
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::Argb(0x80000000));
    p.drawRoundedRect(QRectF(rect()), theme::kBodyRadius, theme::kBodyRadius);
  }
  // Accepting each mouse and wheel event keeps it from propagating to the window underneath.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && onEscape_) onEscape_();
    // Every key is accepted, not just Escape, so the window's shortcuts do not fire during a
    // batch.
    e->accept();
  }
  // Returning false keeps Tab and Shift+Tab from moving focus out of the overlay.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  std::function<void()> onEscape_;
};

}  // namespace

BatchMode::BatchMode(MainWindow& window) : QObject(&window), w_(window) {
  // A full run of the batch ends through the driver's end-of-run report, after
  // its result is in place; nothing polls.
  connect(&w_, &MainWindow::fullRunFinished, this, [this](int, int outcome) {
    // Full runs the batch did not launch are ignored. The flag is cleared first so a second report
    // for the same run does nothing.
    if (!awaitingEffect_) return;
    awaitingEffect_ = false;
    const auto o = EffectHost::Outcome(outcome);
    RunEnded(o == EffectHost::Outcome::Succeeded,
             o == EffectHost::Outcome::Aborted ? Tr("Cancelled by user") : Tr("the effect did not finish"));
  });
  connect(w_.toolsPanel(), &ToolsPanel::effectClicked, this, [this](int) {
    // Deferred to the event loop, so the refresh runs after the click's other handlers have
    // updated the selected effect.
    QTimer::singleShot(0, this, [this] { RefreshPanelMessage(); });
  });
  // The panel's message is built in code: build it again in a new language.
  connect(&TranslatedWindows::Instance(), &TranslatedWindows::languageSwitched, this,
          &BatchMode::RefreshPanelMessage);
}

void BatchMode::CreateControls() {
  // Built lazily on first use; later calls do nothing.
  if (prepPanel_) return;
  prepPanel_ = RoundedPanel(&w_, 600, 240);
  prepLabel_ = new QLabel(prepPanel_);
  prepLabel_->setGeometry(20, 12, 560, 62);
  prepLabel_->setWordWrap(true);
  prepLabel_->setFont(theme::UiFont(14));
  prepLabel_->setStyleSheet("color: white;");
  QPushButton* cancel = PanelButton("Cancel", prepPanel_, 200, 33);
  cancel->setObjectName("batchCancelPre");
  cancel->move(90, 82);
  connect(cancel, &QPushButton::clicked, this, &BatchMode::BatchCancelPreClick);
  QPushButton* start = PanelButton("Start batch", prepPanel_, 200, 33);
  start->setObjectName("batchStart");
  start->move(310, 82);
  start->setStyleSheet(start->styleSheet().replace(theme::Argb(theme::kPanel).name(),
                                                   theme::Argb(theme::kAccent).name()));
  connect(start, &QPushButton::clicked, this, [this] { BatchStartClick(); });
  auto* line = new QWidget(prepPanel_);
  line->setGeometry(40, 135, 520, 1);
  line->setStyleSheet("background: rgba(255, 255, 255, 64);");
  prepWhat_ = new QLabel(prepPanel_);
  prepWhat_->setGeometry(20, 148, 560, 18);
  prepWhat_->setFont(theme::UiFont(11));
  prepWhat_->setStyleSheet("color: #9CA3AF;");
  QPushButton* load = PanelButton("Load script...", prepPanel_, 160, 28);
  load->setObjectName("batchLoadScript");
  load->move(220, 175);
  connect(load, &QPushButton::clicked, this, &BatchMode::BatchLoadScriptClick);
  useEffectBtn_ = PanelButton("Use the effect", prepPanel_, 160, 28);
  useEffectBtn_->setObjectName("batchUseEffect");
  useEffectBtn_->move(320, 175);
  connect(useEffectBtn_, &QPushButton::clicked, this, &BatchMode::UseEffect);
  prepPanel_->hide();

  // Escape on the overlay asks to stop, exactly as the overlay's cancel button does.
  overlay_ = new BatchOverlay(&w_, [this] { BatchCancelClick(); });
  overlay_->setObjectName("batchOverlay");
  QWidget* box = RoundedPanel(overlay_, 500, 130);
  // PlaceControls finds this box by this name to centre it.
  box->setObjectName("batchPanel");
  overlayLabel_ = new QLabel(box);
  overlayLabel_->setGeometry(10, 25, 480, 30);
  overlayLabel_->setAlignment(Qt::AlignCenter);
  overlayLabel_->setFont(theme::UiFont(16));
  overlayLabel_->setStyleSheet("color: white;");
  overlayCancel_ = PanelButton("Cancel batch", box, 200, 33);
  overlayCancel_->setObjectName("batchCancel");
  // With no focus, clicking the button leaves focus on the overlay, so Escape still reaches it.
  overlayCancel_->setFocusPolicy(Qt::NoFocus);
  overlayCancel_->move(150, 75);
  connect(overlayCancel_, &QPushButton::clicked, this, &BatchMode::BatchCancelClick);
  overlay_->hide();
  // The window is watched for resizes so the panel and overlay stay centred and full-size.
  w_.installEventFilter(this);
}

bool BatchMode::eventFilter(QObject* o, QEvent* e) {
  if (o == &w_ && e->type() == QEvent::Resize) PlaceControls();
  // Passes the event on, so resizes are observed, not consumed.
  return QObject::eventFilter(o, e);
}

void BatchMode::PlaceControls() {
  if (!prepPanel_) return;
  // For a 1000x700 window and the 600x240 panel, this moves the panel to (200, 230).
  prepPanel_->move((w_.width() - prepPanel_->width()) / 2, (w_.height() - prepPanel_->height()) / 2);
  overlay_->setGeometry(w_.rect());
  if (QWidget* box = overlay_->findChild<QWidget*>("batchPanel"))
    box->move((overlay_->width() - box->width()) / 2, (overlay_->height() - box->height()) / 2);
}

// Empty until the controls have been built.
QString BatchMode::panelMessage() const { return prepLabel_ ? prepLabel_->text() : QString(); }

QString BatchMode::overlayText() const { return overlayLabel_ ? overlayLabel_->text() : QString(); }

void BatchMode::RefreshPanelMessage() {
  if (!prepPanel_) return;
  // The panel always says what will run: a script stays chosen until the
  // user goes back to the effect.
  if (scriptMode_) {
    prepLabel_->setText(FillText(Tr("Batch will run script: %s"), {scriptName_}));
    prepWhat_->setText(Tr("The script runs instead of the current effect"));
  } else {
    prepLabel_->setText(Tr("To start batch processing, choose the desired effect and parameters and when ready "
                           "press the 'Start batch' button"));
    prepWhat_->setText(Tr("Advanced: run a script instead of the current effect") + "   \u2022   " +
                       FillText(Tr("Effect: %s"), {QString::fromStdString(GetEffectName(w_.selectedEffect()))}));
  }
  if (QPushButton* load = prepPanel_->findChild<QPushButton*>("batchLoadScript"))
    load->move(scriptMode_ ? 130 : 220, 175);
  useEffectBtn_->setVisible(scriptMode_);
}

void BatchMode::StartBatchMode() {
  if (running_ || w_.closing()) return;
  if (w_.PictureBusy()) {
    // Names the running effect's case separately; otherwise names whoever holds the picture.
    w_.ShowMessage(w_.driver().IsEffectRunning()
                       ? Tr("Please wait for the current effect to finish.")
                       : Tr("Please wait for ") + "\"" + w_.BusyName() + "\"" + Tr(" to finish processing."));
    return;
  }
  w_.mainMenu()->hide();
  auto* dlg = new QFileDialog(&w_, Tr("Select images for batch processing"));
  // The dialog deletes itself when closed, and the chosen files arrive through filesSelected.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("batchFilesDialog");
  dlg->setFileMode(QFileDialog::ExistingFiles);
  dlg->setNameFilters(ImageOpenFilters("Image files", "All files"));
  connect(dlg, &QFileDialog::filesSelected, this, [this](const QStringList& files) { ChooseFiles(files); });
  dlg->open();
}

bool BatchMode::ChooseFiles(const QStringList& files) {
  // Refuses without changing anything while a batch runs, for no files, or while the picture is
  // held.
  if (running_ || files.isEmpty() || w_.PictureBusy()) return false;
  files_ = files;
  w_.LoadLargeImage(files.first());
  CreateControls();
  // Relabels the panel's cancel button each time files are chosen.
  if (QPushButton* cancel = prepPanel_->findChild<QPushButton*>("batchCancelPre")) SetTextKey(cancel, "Cancel batch");
  RefreshPanelMessage();
  PlaceControls();
  prepPanel_->show();
  prepPanel_->raise();
  return true;
}

void BatchMode::BatchCancelPreClick() {
  if (prepPanel_) prepPanel_->hide();
  // With no files left, a later BatchStartClick returns false at once.
  files_.clear();
}

void BatchMode::BatchLoadScriptClick() {
  auto* dlg = new QFileDialog(&w_, Tr("Select script for batch processing"), ScriptEditor::ScriptFolder(false));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("batchScriptDialog");
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setNameFilters({Tr("Lumaquill Script (*.lqs)"), Tr("All files") + " (*)"});
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { LoadBatchScript(f); });
  dlg->open();
}

bool BatchMode::LoadBatchScript(const QString& path) {
  TScriptFile file;
  std::string error;
  const QFileInfo info(path);
  TScriptParseResult parsed;
  // The size is checked before reading, so an oversized file is not loaded at all.
  if (info.size() > ScriptEditor::kMaxScriptBytes) {
    error = Tr("the file is too large for a script").toStdString();
  } else if (LoadScriptFile(QFile::encodeName(path).toStdString(), file, &error)) {
    parsed = ParseScript(file.Lines);
    // Only the first parse error is shown.
    if (!parsed.Ok) error = parsed.Errors.front();
  }
  if (!error.empty()) {
    w_.ShowMessage(Tr("Script has errors:") + "\r\n" + QString::fromStdString(error));
    // Any error drops a previously loaded script and returns the batch to the current effect.
    UseEffect();
    return false;
  }
  script_ = parsed.Commands;
  scriptMode_ = true;
  scriptName_ = info.fileName();
  RefreshPanelMessage();
  return true;
}

void BatchMode::UseEffect() {
  scriptMode_ = false;
  script_.clear();
  scriptName_.clear();
  RefreshPanelMessage();
}

bool BatchMode::BatchStartClick() {
  if (running_) return false;
  // The panel is hidden even when the start is refused below.
  if (prepPanel_) prepPanel_->hide();
  if (files_.isEmpty()) return false;
  // Refused while an effect, a tool or a script holds the picture.
  if (!w_.ClaimBusy(BusyBatch, Tr("Batch mode"))) {
    w_.ShowMessage(Tr("Please wait for ") + "\"" + w_.BusyName() + "\"" + Tr(" to finish processing."));
    return false;
  }
  std::vector<std::string> inputs;
  for (const QString& f : files_) inputs.push_back(QFile::encodeName(f).toStdString());
  // Every name is settled before the first file is written.
  plan_ = PlanOutputs(inputs);
  // The effect and slider values are captured once, so changes made during the batch do not affect
  // it.
  effect_ = w_.selectedEffect();
  params_ = w_.effectPanel()->SliderValues();
  index_ = 0;
  cancel_ = false;
  written_ = 0;
  failures_.clear();
  report_.clear();
  running_ = true;
  w_.updatePreviewTimer().stop();
  // Stops the preview timer and invalidates previews, so no preview run competes with the batch
  // for the driver.
  w_.driver().InvalidatePreviews();
  CreateControls();
  PlaceControls();
  overlayCancel_->setEnabled(true);
  SetTextKey(overlayCancel_, "Cancel batch");
  overlay_->show();
  overlay_->raise();
  overlay_->setFocus();
  Log(">>> Batch begin");
  ProcessCurrent();
  return true;
}

void BatchMode::ProcessCurrent() {
  EffectDriver& d = w_.driver();
  const int total = int(plan_.size());
  // index_ is zero-based, so the first of five files shows "1 of 5".
  overlayLabel_->setText(FillText(Tr("Processing image %d of %d..."), {QString::number(index_ + 1), QString::number(total)}));
  const TBatchItem& item = plan_[size_t(index_)];
  runMessage_.clear();
  std::string message;
  const Image img = ReadImageFile(item.input, &message);
  if (!img) {
    // Skipped: nothing is written under its name and it is not counted.
    failures_ << QString::fromStdString(message);
    // Queued rather than calling Next directly, so a run of unreadable files does not nest
    // ProcessCurrent calls.
    QTimer::singleShot(0, this, &BatchMode::Next);
    return;
  }
  w_.sourceFileName_ = QFile::decodeName(item.input.c_str());
  d.VIrSourceImage = img;
  d.VIrImage = img;
  w_.workspace()->SetImages(img, img);
  w_.workspace()->FullSizeAndCenter();
  w_.SyncWorkspace();
  // The loaded file becomes the history state that the run starts from.
  d.FHistory->Save(img, img);

  if (scriptMode_ && !script_.empty()) {
    ScriptRuns* scripts = w_.scriptRuns();
    // Each file gets its own cancel token, reset when the script ends or fails to start.
    token_ = d.NewCancelToken();
    auto onResize = [this](const Image& resized) {
      w_.driver().VIrImage = resized;
      w_.RepaintWorkspace();
    };
    auto onEnd = [this](const Image& result, const QString& error) {
      token_.reset();
      // A script that ends after the batch has stopped, or while the window closes, changes
      // nothing.
      if (w_.closing() || !running_) return;
      if (result && error.isEmpty()) {
        EffectDriver& dd = w_.driver();
        dd.VIrImage = result;
        w_.SyncWorkspace();
        // The result is installed and saved before RunEnded, because WriteCurrent writes VIrImage.
        dd.FHistory->Save(dd.VIrImage, dd.VIrSourceImage);
      }
      RunEnded(result && error.isEmpty(), error);
    };
    // The context is built per file: a texture chosen meanwhile is used from then on.
    if (!scripts->StartScriptWorker(script_, img, img, scripts->BuildScriptContext(script_), token_, {}, onResize,
                                    onEnd)) {
      token_.reset();
      RunEnded(false, Tr("Cancelled by user"));
    }
    return;
  }
  awaitingEffect_ = true;
  // batchLaunch is true only during the ProcessEffect call.
  w_.host_->batchLaunch = true;
  d.ProcessEffect(effect_, params_[0], params_[1], params_[2], params_[3], params_[4], false);
  w_.host_->batchLaunch = false;
  // If nothing runs and no end report has arrived, the effect could not start.
  if (!d.IsEffectRunning() && awaitingEffect_) {
    awaitingEffect_ = false;
    cancel_ = true;  // the driver refuses every file alike
    RunEnded(false, Tr("the effect could not start"));
  }
}

void BatchMode::RunEnded(bool succeeded, const QString& error) {
  if (w_.closing() || !running_) return;
  const TBatchItem& item = plan_[size_t(index_)];
  if (succeeded)
    WriteCurrent();
  else
    failures_ << QFileInfo(QFile::decodeName(item.input.c_str())).fileName() + ": " +
                     (runMessage_.isEmpty() ? error : runMessage_);
  runMessage_.clear();
  QTimer::singleShot(0, this, &BatchMode::Next);
}

void BatchMode::WriteCurrent() {
  const TBatchItem& item = plan_[size_t(index_)];
  std::string error;
  // Whole or not at all, tagged as 300 dpi.
  if (WriteImageFile(w_.driver().VIrImage, item.output, &error)) {
    ++written_;
    // Only outputs that PlanOutputs renamed are logged.
    if (item.renamed) Log("  Batch: " + item.input + " written as " + item.output);
  } else {
    failures_ << FillText(Tr("Error saving image \"%s\": %s"),
                          {QFileInfo(QFile::decodeName(item.input.c_str())).fileName(), QString::fromStdString(error)});
  }
}

void BatchMode::Next() {
  if (!running_ || w_.closing()) return;
  // For a plan of three files, once index_ reaches 2, 2 + 1 >= 3 ends the batch.
  if (cancel_ || index_ + 1 >= int(plan_.size())) {
    BatchFinished();
    return;
  }
  ++index_;
  ProcessCurrent();
}

void BatchMode::BatchCancelClick() {
  // A second request is ignored. The flag takes effect only in Next, once the current file has
  // ended.
  if (!running_ || cancel_) return;
  // The file in progress finishes and is written whole; nothing after it starts.
  cancel_ = true;
  overlayCancel_->setEnabled(false);
  overlayLabel_->setText(Tr("Stopping after this image..."));
}

void BatchMode::BatchFinished() {
  const int total = int(plan_.size());
  running_ = false;
  overlay_->hide();
  w_.ReleaseBusy(BusyBatch);
  Log("<<< Batch done");
  report_ = FillText(Tr("Batch complete: %d of %d images processed."), {QString::number(written_), QString::number(total)});
  if (!failures_.isEmpty()) {
    report_ += "\r\n\r\n" + Tr("Not processed:");
    // At most ten failures are listed. With 13 failures, ten are listed followed by "... and 3
    // more".
    for (int i = 0; i < failures_.size() && i < 10; ++i) report_ += "\r\n" + failures_[i];
    if (failures_.size() > 10) report_ += "\r\n" + FillText(Tr("... and %d more"), {QString::number(failures_.size() - 10)});
  }
  files_.clear();
  w_.ShowMessage(report_);
  w_.setFocus();
  // written_ counts successful writes only, so it can be less than total.
  emit finished(written_, total);
}

}  // namespace lq::studio
