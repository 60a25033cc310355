// Start-up, the window frame, the keyboard and menu, and shutdown.
#include "ui/main/main_window.h"

#include <QRandomGenerator>

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "engine/random.h"
#include "ui/main/batch_mode.h"
#include "ui/main/effect_panel.h"
#include "ui/main/main_menu.h"
#include "ui/widgets/translated.h"
#include "ui/main/script_runs.h"
#include "ui/widgets/marquee_label.h"
#include "ui/main/preview_view.h"
#include "ui/main/qt_dispatcher.h"
#include "ui/main/studio_host.h"
#include "diag/log.h"
#include "ui/widgets/theme.h"
#include "ui/main/title_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/main/tool_bar.h"
#include "ui/main/tools_panel.h"
#include "ui/widgets/ui_text.h"
#include "ui/tools/tool_choices.h"
#include "ui/main/workspace_view.h"
#include "ui/widgets/tool_overlay.h"

namespace lq::studio {

using lq::Log;

// --- EdgeStrip ---

EdgeStrip::EdgeStrip(int tag, QWidget* parent) : QWidget(parent), tag_(tag) {
  // Tags 1 and 2 are the top and bottom strips, and 3 and 4 are the left and right ones, as
  // PlaceEdgeStrips and EdgePressed lay them out.
  setCursor(tag <= 2 ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

// Global positions are sent because the window itself moves and resizes under the strip while it
// is dragged, which would make local coordinates drift.
void EdgeStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit pressed(tag_, e->globalPosition());
}

void EdgeStrip::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) emit moved(tag_, e->globalPosition());
}

void EdgeStrip::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit released(tag_, e->globalPosition());
}

// --- Start-up ---

MainWindow::MainWindow(const Options& options) : QWidget(nullptr), options_(options) {
  // The members are created in dependency order: the host takes the dispatcher, the driver takes
  // the host, and the driver holds a raw pointer to the history. The unique_ptrs own all of them,
  // and the destructor decides whether they are freed. SetDriver makes this driver the one
  // returned by DriverIfAny.
  Log(">>> FormCreate begin");
  dispatcher_ = std::make_unique<QtUiDispatcher>();
  host_ = std::make_unique<StudioHost>(*dispatcher_);
  host_->window = this;
  history_ = std::make_unique<TImageHistory>();
  driver_ = std::make_unique<EffectDriver>(*host_);
  driver_->FHistory = history_.get();
  SetDriver(driver_.get());

  // With no system frame, the title bar, the edge strips and paintEvent's rounded body replace it.
  // The translucent background lets the rounded corners show what lies behind the window.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle("Lumaquill 4.20");
  setMinimumSize(kMinWidth, kMinHeight);
  setFocusPolicy(Qt::StrongFocus);
  bodyFill_ = theme::Argb(theme::kBody);

  Log("  FormCreate: initial values");
  driver_->FCurrentEffectNumber = -1;
  driver_->FPreviewZoomFactor = 1;
  driver_->FPreviewGeneration = 0;
  driver_->FEraseBdChecked = true;
  driver_->ProgressPercent = 0;
  driver_->Cancel = false;
  driver_->StoredTextureStrength = 50;
  driver_->StoredTextureScale = 1;

  Log("  FormCreate: window size");
  // The window is sized from the full screen but centred in the available area. Example: a
  // 1920×1080 screen gives w = 1882 and h = 1058, each held at least at the minimum size.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect work = s->availableGeometry();
    int w = std::max(int(Round(s->geometry().width() * 0.98)), kMinWidth);
    int h = std::max(int(Round(s->geometry().height() * 0.98)), kMinHeight);
    setGeometry(work.left() + (work.width() - w) / 2, work.top() + (work.height() - h) / 2, w, h);
  }

  choices_ = std::make_unique<SideToolChoices>();

  // The widgets must exist before ConnectSignals wires them. The overlay is created after the
  // periphery so that, as a later child, it stacks above them.
  BuildUi();
  BuildMenu();
  ConnectSignals();
  BuildGallery();
  BuildTextTool();
  BuildPeriphery();
  overlay_ = new ToolOverlay(this);
  scriptRuns_ = new ScriptRuns(*this);
  batch_ = new BatchMode(*this);
  RegisterTranslated(this);

  // Only the monitor check, timer1_ and the clean-up timer run from the start. The move,
  // initialisation and preview timers are started on demand, and Shutdown stops all seven.
  monitorCheckTimer_.setInterval(500);
  connect(&monitorCheckTimer_, &QTimer::timeout, this, &MainWindow::CheckMonitor);
  monitorCheckTimer_.start();
  timer1_.setInterval(100);
  connect(&timer1_, &QTimer::timeout, this, &MainWindow::Timer1Tick);
  timer1_.start();
  moveWinTimer_.setInterval(200);
  moveWinTimer_.setSingleShot(true);
  connect(&moveWinTimer_, &QTimer::timeout, this, &MainWindow::MoveWinTimerTick);
  initializationTimer_.setInterval(10);
  initializationTimer_.setSingleShot(true);
  connect(&initializationTimer_, &QTimer::timeout, this, &MainWindow::InitializationTick);
  updatePreviewTimer_.setInterval(500);
  connect(&updatePreviewTimer_, &QTimer::timeout, this, &MainWindow::UpdatePreviewTimerTick);
  previewDebounceTimer_.setInterval(1000);
  connect(&previewDebounceTimer_, &QTimer::timeout, this, &MainWindow::PreviewDebounceTick);
  cleanUpTimer_.setInterval(2000);
  connect(&cleanUpTimer_, &QTimer::timeout, this, &MainWindow::CleanUpTick);
  cleanUpTimer_.start();
  lastPanTime_.start();

  Log("  FormCreate: select Watercolor");
  // Parameters and the effect are set here so the panels have values before the first show.
  // InitializationTick sets them again after the window is on screen.
  InitializeParameters(params_);
  SelectEffect(300);
  Log("<<< FormCreate done");
}

// If the window was never closed, Shutdown still runs here, so effects are cancelled and waited
// for either way.
MainWindow::~MainWindow() {
  if (!closing_) {
    closing_ = true;
    Shutdown();
  }
  // The host must not reach back into a window that is being destroyed.
  host_->window = nullptr;
  // Releasing the unique_ptrs leaves these objects alive on purpose. main then ends the process
  // with quick_exit, so they are never destroyed.
  if (!shutdownClean_) {
    // Effects still run on these; they end on their own and the process exits
    // without tearing them down.
    (void)driver_.release();
    (void)history_.release();
    (void)host_.release();
    (void)dispatcher_.release();
    return;
  }
  // The global driver is cleared only if it still points at this one, and before the driver is
  // freed, so no one is left holding a dangling pointer.
  if (DriverIfAny() == driver_.get()) SetDriver(nullptr);
  driver_.reset();
}

// Layout from top to bottom: title bar, tool bar, then a row with the tools panel, the workspace
// (which takes all spare width) and the scrolling effect panel. The edge strips are free children
// laid over the top.
void MainWindow::BuildUi() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  titleBar_ = new TitleBar(this);
  root->addWidget(titleBar_);
  toolBar_ = new ToolBar(this);
  auto* barRow = new QHBoxLayout();
  barRow->setContentsMargins(5, 0, 5, 0);
  barRow->addWidget(toolBar_);
  root->addLayout(barRow);

  auto* content = new QHBoxLayout();
  content->setContentsMargins(8, 6, 8, 8);
  content->setSpacing(8);

  auto* left = new QWidget(this);
  left->setObjectName("leftPanel");
  left->setAttribute(Qt::WA_StyledBackground);
  left->setStyleSheet(QString("#leftPanel { background: %1; border-radius: 15px; }")
                          .arg(theme::Argb(theme::kPanel).name()));
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(0, 0, 0, 6);
  toolsPanel_ = new ToolsPanel(left);
  lv->addWidget(toolsPanel_);
  content->addWidget(left);

  workspace_ = new WorkspaceView(this);
  content->addWidget(workspace_, 1);

  auto* rightScroll = new QScrollArea(this);
  rightScroll->setFrameShape(QFrame::NoFrame);
  rightScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rightScroll->setWidgetResizable(true);
  rightScroll->setStyleSheet(
      "QScrollArea { background: transparent; }"
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: #4B5563; border-radius: 3px; min-height: 30px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  rightScroll->viewport()->setAutoFillBackground(false);
  effectPanel_ = new EffectPanel(rightScroll);
  rightScroll->setWidget(effectPanel_);
  // The extra 6 px is the width of the vertical scroll bar set in the style sheet just above, so
  // the panel is never covered by it.
  rightScroll->setFixedWidth(effectPanel_->width() + 6);
  content->addWidget(rightScroll);
  root->addLayout(content, 1);

  // Strips are created with tags 1 to 4 and stored at index tag − 1. This is the index EdgePressed
  // uses to pick a Qt edge.
  for (int tag = 1; tag <= 4; ++tag) {
    edges_[tag - 1] = new EdgeStrip(tag, this);
    connect(edges_[tag - 1], &EdgeStrip::pressed, this, &MainWindow::EdgePressed);
    connect(edges_[tag - 1], &EdgeStrip::moved, this, &MainWindow::EdgeMoved);
    connect(edges_[tag - 1], &EdgeStrip::released, this, &MainWindow::EdgeReleased);
  }
  PlaceEdgeStrips();
}

void MainWindow::BuildMenu() {
  menu_ = new MainMenu(this);
  // Choosing a command closes the menu before it runs, so dialogs the command opens do not appear
  // beneath the menu.
  connect(menu_, &MainMenu::triggered, this, [this](Command c) {
    // The language entry keeps the menu open beside its pop-up.
    if (c != Command::Language) menu_->Close();
    Execute(c);
  });
  // Whenever the menu closes, whatever the cause, the language pop-up goes with it.
  connect(menu_, &MainMenu::closed, this, [this] {
    if (languagePopup_) languagePopup_->hide();
  });
}

void MainWindow::ConnectSignals() {
  connect(titleBar_->minButton(), &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(titleBar_->maxButton(), &QAbstractButton::clicked, this, &MainWindow::ToggleMaximised);
  connect(titleBar_->closeButton(), &QAbstractButton::clicked, this, &QWidget::close);
  connect(titleBar_, &TitleBar::pressed, this, &MainWindow::TitlePressed);
  connect(titleBar_, &TitleBar::released, this, &MainWindow::TitleReleased);
  // Used only when the window manager refused startSystemMove. The window then follows the
  // pointer, keeping the offset taken on press.
  connect(titleBar_, &TitleBar::moved, this, [this](QMouseEvent* e) {
    if (manualMove_ && (e->buttons() & Qt::LeftButton)) move((e->globalPosition() - moveGrab_).toPoint());
  });
  // A double click stops the pending move, so toggling the maximised state does not also start a
  // drag.
  connect(titleBar_, &TitleBar::doubleClicked, this, [this] {
    moveWinTimer_.stop();
    ToggleMaximised();
  });

  ToolBar* tb = toolBar_;
  connect(tb->menuButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::MainMenu); });
  connect(tb->openButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Open); });
  connect(tb->saveButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Save); });
  connect(tb->copyButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Copy); });
  connect(tb->pasteButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Paste); });
  connect(tb->undoButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Undo); });
  connect(tb->redoButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Redo); });
  connect(tb->splitButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::SplitView); });
  connect(tb->closeProgramButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::Quit); });
  connect(tb->zoomOutButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::ZoomOut); });
  connect(tb->zoomInButton(), &QAbstractButton::clicked, this, [this] { Execute(Command::ZoomIn); });
  // A left click shows the picture at full size and centred; a right click (zoom100RightClicked)
  // fits it to the workspace instead.
  connect(tb->zoom100Button(), &QAbstractButton::clicked, this, [this] {
    if (workspace_->HasImage()) workspace_->FullSizeAndCenter();
  });
  connect(tb, &ToolBar::zoom100RightClicked, this, &MainWindow::FitToWorkspace);
  connect(workspace_, &WorkspaceView::zoomChanged, this,
          [this](float z) { toolBar_->zoomLabel()->setText(ZoomText(z)); });

  connect(toolsPanel_, &ToolsPanel::toolClicked, this, [this](int tool) {
    switch (tool) {
      case ToolsPanel::Crop: StartCrop(); break;
      case ToolsPanel::Resize: ShowResizeFrame(); break;
      case ToolsPanel::RotateLeft: RotateImage(false); break;
      case ToolsPanel::RotateRight: RotateImage(true); break;
      case ToolsPanel::AddTexture: ShowTextureSelectorFrame(); break;
      case ToolsPanel::AddFrame: ShowFrameSelectorFrame(); break;
      default: break;
    }
  });
  UpdateToolRows();
  connect(toolsPanel_, &ToolsPanel::manualBrushClicked, this, &MainWindow::ShowManualBrushFrame);
  connect(toolsPanel_, &ToolsPanel::effectClicked, this, &MainWindow::SelectEffect);
  connect(toolsPanel_, &ToolsPanel::defaultImageClicked, this, [this] { LoadLargeImageFromTImage(); });

  EffectPanel* ep = effectPanel_;
  // Moving a slider only (re)starts the preview timer, so rapid moves do not each launch an effect
  // run.
  connect(ep, &EffectPanel::sliderMoved, this, [this](int) { StartUpdatePreviewTimer(); });
  connect(ep, &EffectPanel::sliderReleased, this, [this](int) {
    // Launch at once rather than at the timer's next beat: the preview then
    // follows the release within the time the effect itself needs.
    if (updatePreviewTimer_.isActive()) UpdatePreviewTimerTick();
  });
  connect(ep, &EffectPanel::applyClicked, this, &MainWindow::ApplyEffect);
  // Runs the effect at once with all five slider values. Without a source image it only stops the
  // timer.
  connect(ep, &EffectPanel::updatePreviewClicked, this, [this] {
    updatePreviewTimer_.stop();
    if (!driver_->VIrSourceImage) return;
    auto v = effectPanel_->SliderValues();
    driver_->ProcessEffect(selectedEffect_, v[0], v[1], v[2], v[3], v[4], true);
  });
  connect(ep->paramsHeading(), &HeadingLabel::doubleClicked, this, &MainWindow::ResetParameters);
  // Hovering the heading reveals both preset icons and sets presetCountdown_ to 2.
  connect(ep->paramsHeading(), &HeadingLabel::hovered, this, [this] {
    presetCountdown_ = 2;
    effectPanel_->presetLoadIcon()->Reveal();
    effectPanel_->presetSaveIcon()->Reveal();
  });
  connect(ep->presetLoadIcon(), &FadingIcon::clicked, this, &MainWindow::LoadParameterFile);
  connect(ep->presetSaveIcon(), &FadingIcon::clicked, this, &MainWindow::SaveParameterFile);
  connect(ep->eraseSwitch(), &ToggleSwitch::toggled, this, [this](bool on) { driver_->FEraseBdChecked = on; });
  connect(ep->textureSwitch(), &ToggleSwitch::toggled, this, [this](bool) { StartUpdatePreviewTimer(); });
  connect(ep->loadBrushesButton(), &QAbstractButton::clicked, this, &MainWindow::LoadCustomBrushes);
  connect(ep->resetBrushesButton(), &QAbstractButton::clicked, this, &MainWindow::ResetCustomBrushes);

  PreviewView* pv = ep->preview();
  connect(pv, &PreviewView::pressed, this, &MainWindow::PreviewPressed);
  connect(pv, &PreviewView::dragged, this, &MainWindow::PreviewDragged);
  connect(pv, &PreviewView::released, this, &MainWindow::PreviewReleased);
  connect(pv, &PreviewView::wheeled, this, &MainWindow::PreviewWheel);
  PreviewZoomStrip* strip = pv->zoomStrip();
  connect(strip, &PreviewZoomStrip::zoomInClicked, this,
          [this] { SetPreviewZoom(PreviewIconZoom(driver_->FPreviewZoomFactor, true)); });
  connect(strip, &PreviewZoomStrip::zoomOutClicked, this,
          [this] { SetPreviewZoom(PreviewIconZoom(driver_->FPreviewZoomFactor, false)); });
  connect(strip, &PreviewZoomStrip::resetClicked, this, [this] { SetPreviewZoom(1); });
  connect(strip, &PreviewZoomStrip::entered, this,
          [this] { effectPanel_->preview()->zoomStrip()->SetZoomText(ZoomText(driver_->FPreviewZoomFactor)); });

  connect(workspace_->dropZone(), &DropZone::browseClicked, this, &MainWindow::LoadImageFile);
  connect(workspace_, &WorkspaceView::cropRequested, this, &MainWindow::ApplyCropRect);
}

// Runs its start-up work only on the first show; later shows, for example after being minimised,
// skip it. The initialisation timer fires 10 ms later.
void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (shown_) return;
  shown_ = true;
  Log(">>> FormShow begin");
  initializationTimer_.start();
  if (QWindow* w = windowHandle())
    connect(w, &QWindow::screenChanged, this, [this](QScreen*) { CheckMonitor(); });
  const QStringList& args = options_.arguments;
  // Only the first positional argument is considered. It must be an existing regular file, and an
  // argument starting with -psn is never taken as one.
  const bool named = !args.isEmpty() && !args.first().startsWith("-psn") && QFileInfo(args.first()).isFile();
  // A script file goes to the script editor, not to the picture decoders.
  const bool script = named && QFileInfo(args.first()).suffix().compare("lqs", Qt::CaseInsensitive) == 0;
  if (named && !script)
    LoadLargeImage(args.first());
  else if (options_.defaultImage)
    LoadLargeImageFromTImage();
  if (script) {
    // Once the window is on show, so the editor can open centred over it.
    const QString path = args.first();
    QMetaObject::invokeMethod(this, [this, path] { scriptRuns_->OpenScriptFile(path); }, Qt::QueuedConnection);
  }
  Log("<<< FormShow done");
}

// Sets the brush count, starts the marquees, applies the maximise option and opens group 3 of the
// tools panel. initialized_ is set last, after all of this.
void MainWindow::InitializationTick() {
  Log(">>> InitializationTimerTimer begin");
  InitializeParameters(params_);
  SelectEffect(300);
  driver_->GlobalBrushCount = 40;
  SetupUILabelMarquee();
  SetupExpanderMarquee();
  // Maximising is skipped if the window is already custom-maximised, because ToggleMaximised would
  // restore it instead.
  if (options_.maximise && !customMaximized_) ToggleMaximised();
  toolsPanel_->ExpandOnly(3);
  // One start in ten looks for a newer version, in the background.
  if (options_.updateCheckAtStart && QRandomGenerator::global()->bounded(100) > 89) Check4Update();
  initialized_ = true;
  Log("<<< InitializationTimerTimer done");
}

// --- Frame ---

void MainWindow::SetBodyFill(unsigned argb) {
  QColor c = theme::Argb(argb);
  if (c == bodyFill_) return;
  bodyFill_ = c;
  update();
}

// On a translucent window the whole area is first cleared with Source mode, which replaces rather
// than blends. Then the body is drawn as a rounded rectangle, so the corners stay transparent.
void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(Qt::NoPen);
  p.setBrush(bodyFill_);
  p.drawRoundedRect(QRectF(rect()), theme::kBodyRadius, theme::kBodyRadius);
}

// The strips stop 15 px short of each corner, leaving the corners free. The early return covers
// the time before BuildUi has created them. raise keeps them above the panels laid out later.
void MainWindow::PlaceEdgeStrips() {
  const int t = kEdgeStrip;
  if (!edges_[0]) return;
  edges_[0]->setGeometry(15, 0, width() - 30, t);
  edges_[1]->setGeometry(15, height() - t, width() - 30, t);
  edges_[2]->setGeometry(0, 15, t, height() - 30);
  edges_[3]->setGeometry(width() - t, 15, t, height() - 30);
  for (EdgeStrip* s : edges_) s->raise();
}

void MainWindow::SetEdgeStripsVisible(bool on) {
  for (EdgeStrip* s : edges_) s->setVisible(on);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceEdgeStrips();
  if (overlay_) overlay_->setGeometry(rect());
  toolBar_->PlaceZoomControls(windowState() & Qt::WindowMaximized);
}

// Only hiding happens here. The strips come back through ToggleMaximised or MoveWinTimerTick.
void MainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange) {
    // A maximise by the window manager needs no resize handles.
    if (windowState() & Qt::WindowMaximized) SetEdgeStripsVisible(false);
    toolBar_->PlaceZoomControls(windowState() & Qt::WindowMaximized);
  }
  QWidget::changeEvent(e);
}

// Maximising is done by hand: the window is set to the screen's available area, and its previous
// geometry is kept in restoreBounds_. The window-manager state stays unchanged.
void MainWindow::ToggleMaximised() {
  QScreen* s = screen();
  if (!s) return;
  QRect work = s->availableGeometry();
  if (customMaximized_) {
    customMaximized_ = false;
    // A saved geometry of 100 px or less in either direction is not trusted. The window then takes
    // the work area shrunk by 50 px on each side.
    if (restoreBounds_.width() > 100 && restoreBounds_.height() > 100)
      setGeometry(restoreBounds_);
    else
      setGeometry(work.adjusted(50, 50, -50, -50));
    SetEdgeStripsVisible(true);
  } else {
    restoreBounds_ = geometry();
    customMaximized_ = true;
    SetEdgeStripsVisible(false);
    setGeometry(work);
  }
  titleBar_->SetMaximised(customMaximized_);
  // A double click on the title bar sets the moving fill through TitlePressed, so the normal fill
  // is restored here.
  SetBodyFill(theme::kBody);
}

// Called every 500 ms and whenever the screen changes. The first call only records the screen
// index.
void MainWindow::CheckMonitor() {
  if (closing_) return;
  QScreen* s = screen();
  if (!s) return;
  int idx = int(QGuiApplication::screens().indexOf(s));
  QRect work = s->availableGeometry();
  if (lastMonitorIndex_ == -1) {
    lastMonitorIndex_ = idx;
    return;
  }
  bool changed = idx != lastMonitorIndex_;
  if (customMaximized_) {
    if (changed || width() != work.width() || height() != work.height()) {
      setGeometry(work);
      lastMonitorIndex_ = idx;
    }
    return;
  }
  // normalBounds_ follows the window only while it is in its normal state and clearly smaller than
  // the work area, so a near-full window is not recorded.
  if (windowState() == Qt::WindowNoState && width() < 0.99 * work.width() && height() < 0.99 * work.height())
    normalBounds_ = geometry();
  if (changed) {
    // After a move to a smaller screen, an oversize window is refitted to 98% of the work area and
    // centred. For 1920×1040 that is 1882×1019 at offset (19, 10).
    if (width() > work.width() || height() > work.height()) {
      int w = int(Round(work.width() * 0.98)), h = int(Round(work.height() * 0.98));
      setGeometry(work.left() + (work.width() - w) / 2, work.top() + (work.height() - h) / 2, w, h);
    }
    lastMonitorIndex_ = idx;
  }
}

// The press only arms moveWinTimer_. A move starts only if the button is still held 200 ms later,
// so plain clicks and double clicks do not drag the window.
void MainWindow::TitlePressed(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || (windowState() & Qt::WindowMaximized)) return;
  moveGrab_ = e->globalPosition() - QPointF(pos());
  SetBodyFill(theme::kBodyMoving);
  moveWinTimer_.start();
}

void MainWindow::TitleReleased(QMouseEvent*) {
  moveWinTimer_.stop();
  manualMove_ = false;
  titleBar_->unsetCursor();
  unsetCursor();
  SetBodyFill(theme::kBody);
}

// The moving fill is set for any button. Timer1Tick puts the normal fill back once the left button
// is up and no move is pending.
void MainWindow::mousePressEvent(QMouseEvent* e) {
  // The window body between the panels moves the window too.
  SetBodyFill(theme::kBodyMoving);
  if (e->button() == Qt::LeftButton) {
    moveGrab_ = e->globalPosition() - QPointF(pos());
    moveWinTimer_.start();
  }
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
  if (manualMove_ && (e->buttons() & Qt::LeftButton)) move((e->globalPosition() - moveGrab_).toPoint());
}

void MainWindow::mouseReleaseEvent(QMouseEvent* e) { TitleReleased(e); }

// This runs once the press has lasted 200 ms, and only then does the window become movable. The
// edge strips are shown again unless the window is custom-maximised.
void MainWindow::MoveWinTimerTick() {
  moveWinTimer_.stop();
  titleBar_->setCursor(Qt::SizeAllCursor);
  setCursor(Qt::SizeAllCursor);
  if (!customMaximized_) SetEdgeStripsVisible(true);
  // The window manager moves the window; where it cannot, follow the pointer.
  QWindow* w = windowHandle();
  manualMove_ = !(w && w->startSystemMove());
}

// Every 100 ms. A system resize is ended on the first tick with the left button up, not only in
// EdgeReleased. The normal fill and cursors return once no resize or move is pending.
void MainWindow::Timer1Tick() {
  bool leftDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
  if (!leftDown) {
    if (formResizing_ && systemResize_) {
      formResizing_ = false;
      systemResize_ = false;
    }
    if (!formResizing_ && !moveWinTimer_.isActive() && bodyFill_ != theme::Argb(theme::kBody)) {
      SetBodyFill(theme::kBody);
      titleBar_->unsetCursor();
      unsetCursor();
    }
  }
  if (geometry() != lastBounds_) lastBounds_ = geometry();
}

// Only the dragged side moves, and it is limited so the window never becomes smaller than its
// minimum. Example: top 100, bottom 599, minimumHeight 300, dy +250 gives a top of 350, which is
// limited to 599 + 1 − 300 = 300.
QRect MainWindow::EdgeBounds(int tag, QPointF g) const {
  QRect r = startBounds_;
  int dx = int(std::lround(g.x() - startPoint_.x())), dy = int(std::lround(g.y() - startPoint_.y()));
  switch (tag) {
    case 1: r.setTop(std::min(r.top() + dy, r.bottom() + 1 - minimumHeight())); break;
    case 2: r.setBottom(std::max(r.bottom() + dy, r.top() - 1 + minimumHeight())); break;
    case 3: r.setLeft(std::min(r.left() + dx, r.right() + 1 - minimumWidth())); break;
    case 4: r.setRight(std::max(r.right() + dx, r.left() - 1 + minimumWidth())); break;
    default: break;
  }
  return r;
}

// The starting point and bounds are always saved. If the window manager accepts the resize,
// EdgeMoved and EdgeReleased leave the geometry to it.
void MainWindow::EdgePressed(int tag, QPointF g) {
  formResizing_ = true;
  resizeTag_ = tag;
  startPoint_ = g;
  startBounds_ = geometry();
  SetBodyFill(theme::kBodyMoving);
  const Qt::Edges edges[] = {Qt::TopEdge, Qt::BottomEdge, Qt::LeftEdge, Qt::RightEdge};
  QWindow* w = windowHandle();
  systemResize_ = w && w->startSystemResize(edges[tag - 1]);
}

// Only the strip that started the drag resizes, and only when the window manager is not doing the
// resize.
void MainWindow::EdgeMoved(int tag, QPointF g) {
  if (formResizing_ && !systemResize_ && tag == resizeTag_) setGeometry(EdgeBounds(tag, g));
}

// Resets the resize state even when no resize was under way, so the next press starts fresh.
void MainWindow::EdgeReleased(int tag, QPointF g) {
  if (formResizing_ && !systemResize_ && tag == resizeTag_) setGeometry(EdgeBounds(tag, g));
  formResizing_ = false;
  systemResize_ = false;
  SetBodyFill(theme::kBody);
}

// The menu opens 6 px below the menu button, in this window's coordinates.
void MainWindow::ShowMainMenu() {
  IconButton* b = toolBar_->menuButton();
  const bool wasOpen = menu_->isVisible();
  menu_->Toggle(b->mapTo(this, QPoint(0, b->height() + 6)));
  if (wasOpen && languagePopup_) languagePopup_->hide();
}

// --- Marquees ---

std::vector<MarqueeLabel*> MainWindow::UiLabels() const {
  std::vector<MarqueeLabel*> out = toolsPanel_->MarqueeLabels();
  for (MarqueeLabel* l : effectPanel_->MarqueeLabels()) out.push_back(l);
  return out;
}

void MainWindow::SetupUILabelMarquee() {
  for (MarqueeLabel* l : UiLabels()) l->Setup();
}

void MainWindow::TeardownUILabelMarquee() {
  for (MarqueeLabel* l : UiLabels()) l->Teardown();
}

void MainWindow::SetupExpanderMarquee() {
  for (MarqueeLabel* l : toolsPanel_->GroupHeaders()) l->Setup();
}

void MainWindow::TeardownExpanderMarquee() {
  for (MarqueeLabel* l : toolsPanel_->GroupHeaders()) l->Teardown();
}

// --- Keyboard ---

bool MainWindow::Editing() const {
  // Counts only a focused widget inside this window. A focused widget in another top-level window,
  // such as a dialog, does not make the main window's keys yield.
  QWidget* f = QApplication::focusWidget();
  if (!f || f->window() != this) return false;
  return qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
         qobject_cast<QAbstractSpinBox*>(f) || qobject_cast<QComboBox*>(f) || qobject_cast<QAbstractItemView*>(f);
}

// Precedence: an open overlay, then a running batch, then the periphery's keys, then Escape and
// Enter, and finally the command table. Each earlier step consumes the key.
void MainWindow::keyPressEvent(QKeyEvent* e) {
  // An open side-tool panel owns the keyboard; nothing here acts behind it.
  if (OverlayVisible()) {
    e->accept();
    return;
  }
  // While a batch runs only Escape acts, and it means "Cancel batch".
  if (batch_->running()) {
    if (e->key() == Qt::Key_Escape) batch_->BatchCancelClick();
    e->accept();
    return;
  }
  if (PeripheryKey(e)) {
    e->accept();
    return;
  }
  int key = e->key();
  // Example: a layout that reports Key_unknown with the text "z" is treated as Key_Z, so Ctrl+Z
  // still undoes.
  if ((key == 0 || key == Qt::Key_unknown) && !e->text().isEmpty()) key = KeyForCharacter(e->text().at(0));
  if (key == Qt::Key_Escape) {
    // With the brush open and idle, Escape closes it; otherwise it stops work.
    if (manualBrush() && !ManualBrushApplying()) {
      CloseManualBrushFrame();
    } else {
      CancelRun();
      if (workspace_->cropping()) workspace_->CancelCrop();
    }
    if (languagePopup_ && languagePopup_->isVisible()) languagePopup_->hide();
    else if (menu_->isVisible()) menu_->Close();
    e->accept();
    return;
  }
  // Enter does nothing unless a crop is under way, and it is always consumed.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (workspace_->cropping()) workspace_->ApplyCrop();
    e->accept();
    return;
  }
  // Unmapped keys go to QWidget so normal key handling still reaches them.
  std::optional<Command> c = CommandForKey(key, e->modifiers(), Editing());
  if (!c) return QWidget::keyPressEvent(e);
  Execute(*c);
  e->accept();
}

// When commandHook is set, every command goes to it and none of the actions below run.
void MainWindow::Execute(Command c) {
  if (commandHook) return commandHook(c);
  switch (c) {
    case Command::Open: LoadImageFile(); break;
    case Command::Print: TogglePrintWindow(); break;
    case Command::OnlineHelp: OpenOnlineHelp(); break;
    case Command::About: OpenAboutPage(); break;
    case Command::CheckUpdate: Check4Update(); break;
    case Command::Donation: ShowDonationPanel(); break;
    case Command::Save: SaveImageFile(); break;
    case Command::Quit: close(); break;
    case Command::Undo: Undo(); break;
    case Command::Redo: Redo(); break;
    case Command::Copy: CopyToClipboard(); break;
    case Command::Paste: PasteFromClipboard(); break;
    case Command::SplitView: ToggleSplitView(); break;
    case Command::Swap: SwapImages(); break;
    case Command::Combine: CombineMIClick(); break;
    case Command::Batch: StartBatchMode(); break;
    case Command::ScriptEditor: ShowScriptEditor(); break;
    // The menu is placed without being shown before LanguageMIClick runs. That way it already has
    // the geometry it would get from the menu button.
    case Command::Language:
      if (!menu_->isVisible()) {
        IconButton* b = toolBar_->menuButton();
        menu_->Place(b->mapTo(this, QPoint(0, b->height() + 6)));
      }
      LanguageMIClick();
      // Only the menu's visibility changes: the pop-up needs its entry in sight.
      if (!menu_->isVisible()) {
        menu_->show();
        menu_->raise();
        if (languagePopup_) languagePopup_->raise();
      }
      break;
    case Command::ZoomIn: workspace_->ZoomIn(); break;
    case Command::ZoomOut: workspace_->ZoomOut(); break;
    case Command::Zoom100: ZoomTo100(); break;
    case Command::Fit: FitToWorkspace(); break;
    case Command::RotateLeft: RotateImage(false); break;
    case Command::RotateRight: RotateImage(true); break;
    case Command::Resize: ShowResizeFrame(); break;
    case Command::MainMenu: ShowMainMenu(); break;
  }
}

// --- Shutdown ---

void MainWindow::closeEvent(QCloseEvent* e) {
  // closing_ makes sure Shutdown runs once, whether the window is closed or destroyed first.
  // Cancel is raised before the wait so running effects can stop.
  if (!closing_) {
    closing_ = true;
    driver_->Cancel = true;
    Shutdown();
  }
  QWidget::closeEvent(e);
}

void MainWindow::Shutdown() {
  Log(">>> FormDestroy begin");
  Log("  FormDestroy: disable timers");
  // The timers are stopped first so that no tick starts new work while the effects are being
  // waited for.
  for (QTimer* t : {&updatePreviewTimer_, &previewDebounceTimer_, &cleanUpTimer_, &initializationTimer_,
                    &moveWinTimer_, &timer1_, &monitorCheckTimer_})
    t->stop();
  Log("  FormDestroy: TeardownMenuMarquee");
  // Close tears down the menu's marquees and hides the language pop-up through closed.
  menu_->Close();
  Log("  FormDestroy: TeardownUILabelMarquee");
  TeardownUILabelMarquee();
  Log("  FormDestroy: TeardownExpanderMarquee");
  TeardownExpanderMarquee();
  Log("  FormDestroy: AbortProcessing + Sleep");
  // Every run is cancelled and joined; the window keeps painting and its
  // queued blocks keep running while we wait.
  try {
    // A false result, or an exception, marks the shutdown as not clean. main then skips normal
    // destruction and calls quick_exit.
    shutdownClean_ = driver_->Shutdown(options_.shutdownTimeoutMs);
  } catch (const std::exception& e) {
    LogException("FormDestroy", e);
    shutdownClean_ = false;
  }
  // The dispatcher is stopped only after the driver's wait, since queued blocks still had to run
  // during it.
  dispatcher_->Shutdown();
  if (!shutdownClean_) Log("  FormDestroy: effects still running after the wait");
  Log("<<< FormDestroy done");
}

// --- What the driver shows ---

void MainWindow::ShowDriverMessage(const QString& text) {
  // During a batch, driver messages go to the batch instead of opening a box for each one.
  if (batch_ && batch_->running())
    batch_->NoteMessage(text);
  else
    ShowMessage(text);
}

void MainWindow::ShowScriptEditor() { scriptRuns_->ShowScriptEditor(); }

void MainWindow::StartBatchMode() { batch_->StartBatchMode(); }

// open() shows the box without blocking, modal to this window only. It deletes itself when closed.
void MainWindow::ShowMessage(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, "Lumaquill", text, QMessageBox::Ok, this);
  box->button(QMessageBox::Ok)->setText(Tr("OK"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

// Work that holds the picture shows progress as it starts and ends; the
// tool rows follow it.
void MainWindow::ShowProgress(int percent) {
  // Tool rows are refreshed together with the progress pill, so their state follows the work that
  // holds the picture.
  titleBar_->pill()->SetValue(percent);
  UpdateToolRows();
}

void MainWindow::HideProgress() {
  titleBar_->pill()->SetValue(101);
  UpdateToolRows();
}

void MainWindow::RepaintWorkspace() { SyncWorkspace(); }

// Both the result and the source image go to the workspace. Tool rows are refreshed and
// imageChanged tells listeners.
void MainWindow::SyncWorkspace() {
  workspace_->SetImages(driver_->VIrImage, driver_->VIrSourceImage);
  UpdateToolRows();
  emit imageChanged();
}

bool MainWindow::PreviewHasBitmap() const { return effectPanel_->preview()->HasBitmap(); }

bool MainWindow::TextureSwitchOn() const { return effectPanel_->textureSwitch()->isOn(); }

// fullRunsEnded_ counts every finished full run, whatever its outcome. The signals fire after the
// tool rows are updated.
void MainWindow::FullRunEnded(int effectNumber, int outcome) {
  ++fullRunsEnded_;
  UpdateToolRows();
  emit busyChanged();
  emit fullRunFinished(effectNumber, outcome);
}

}  // namespace lq::studio
