/*
 * Implements the script editor: a frameless tool window whose text area paints an animated
 * wireframe cube behind the script, with an insert list, file buttons and a run bar. Run parses
 * the text here and, only if it parses, sets running_, locks the controls and emits runRequested;
 * the host reports progress through UpdateProgress and ends each run with FinishRun, the only
 * place running_ is cleared. While running_ is set, closing, opening, saving from the buttons and
 * running again are refused. Insert buttons add command lines after the cursor's line, some filled
 * from the ScriptEditorSettings that settingsSource supplies.
 */
#include "ui/windows/script_editor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "script/parser.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

constexpr unsigned kBackground = 0xFF111827;
constexpr unsigned kStatusIdle = 0xFFAAAAAA;
constexpr unsigned kStatusError = 0xFFFF6666;
constexpr unsigned kStatusDone = 0xFF66FF66;
constexpr int kMargin = 10;  // room for the drop shadow around the panel

// The buttons take no focus, so clicking one leaves keyboard focus in the script text.
QPushButton* StyledButton(const QString& english, QWidget* parent, int fontPx = 14) {
  auto* b = new QPushButton(parent);
  SetTextKey(b, english);
  b->setProperty("english", english);
  b->setFont(theme::UiFont(fontPx));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; }"
                           "QPushButton:hover { background: %3; color: white; }"
                           "QPushButton:pressed { background: %4; }"
                           "QPushButton:disabled { background: #1F2937; color: #6B7280; }")
                       .arg(theme::Argb(theme::kRow).name(), theme::Argb(theme::kText).name(),
                            theme::Argb(theme::kRowHover).name(), theme::Argb(theme::kAccentPressed).name()));
  return b;
}

QString ColorText(TAlphaColor c) { return QString::fromStdString(FormatColorText(c)); }

// The insert buttons: caption, hint.
struct InsertSpec {
  const char* caption;
  const char* hint;
};
// The order of this table is the index InsertCommand switches on; entry 5, Blend, opens a menu
// instead of inserting a line.
constexpr InsertSpec kInserts[] = {
    {"Effect (current)", "EFFECT <id> <P1> <P2> <P3> <P4> <P5>"},
    {"Save", "SAVE <slot>"},
    {"Load", "LOAD <slot>"},
    {"Swap", "SWAP [<slot>]"},
    {"Reset", "RESET"},
    {"Blend", "BLEND <slot> <opacity> [<mode>]"},
    {"Texture", "TEXTURE [#N] [<strength> <scale>]"},
    {"Frame", "FRAME [#N] [<margin> [<color>]]"},
    {"Frame (brushstrokes)", "FRAME brushstrokes <width> [<color>] [brush=<N>]"},
    {"Text", "TEXT <x> <y> '<string>' [options]"},
    {"Font", "FONT <name> <size> [<style>] [<color>]"},
    {"Resize", "RESIZE <width> <height>"},
    {"Clear", "CLEAR"},
    {"Do not clear", "NOCLEAR"},
};

}  // namespace

// --- The cube ---

ScriptMemo::ScriptMemo(QWidget* parent) : QPlainTextEdit(parent) {
  // Ticks 30 ms apart, about 33 frames a second.
  timer_.setInterval(30);
  connect(&timer_, &QTimer::timeout, this, &ScriptMemo::Tick);
}

void ScriptMemo::StartCube() {
  // Starts only while cubeOn_ holds, so once the speed check has turned the cube off, showing the
  // window again does not restart it.
  if (cubeOn_) timer_.start();
}

void ScriptMemo::StopCube() { timer_.stop(); }

// The first 30 ticks are ignored, then the next 60 are averaged; an average above 22 ms turns the
// cube off. e.g. 60 ticks totalling 1500 ms average 25 ms and turn it off. perfChecked_ stays set
// either way, so the check runs only once.
void ScriptMemo::RecordTickTime(double ms) {
  if (perfChecked_) return;
  ++tickCount_;
  if (tickCount_ <= 30) return;
  frameTimeSum_ += ms;
  if (++frameTimeCount_ < 60) return;
  perfChecked_ = true;
  if (frameTimeSum_ / frameTimeCount_ > 22) {
    // Too slow to be decoration: hide it for good.
    cubeOn_ = false;
    timer_.stop();
    // One more paint without the cube clears its last frame.
    viewport()->update();
  }
}

void ScriptMemo::Tick() {
  QElapsedTimer t;
  t.start();
  // Each phase wraps into [0, 1); e.g. the turn about y, 0.005 a tick, completes every 200 ticks,
  // 6 s at 30 ms.
  auto advance = [](double& phase, double step) { phase = std::fmod(phase + step, 1.0); };
  advance(phaseRotY_, 0.005);
  advance(phaseRotX_, 0.002);
  advance(phasePosX_, 0.003);
  advance(phasePosY_, 0.001875);
  advance(phasePosZ_, 0.0015);
  advance(colorPhase_, 0.0075);
  advance(glowPhase_, 3.0 / 230.0);
  // repaint paints at once rather than queuing, so the time measured below includes the drawing.
  viewport()->repaint();
  RecordTickTime(double(t.nsecsElapsed()) / 1e6);
}

void ScriptMemo::mousePressEvent(QMouseEvent* e) {
  // Emitted before the base handling; the editor uses it to hide the help panel.
  emit clicked();
  QPlainTextEdit::mousePressEvent(e);
}

void ScriptMemo::paintEvent(QPaintEvent* e) {
  // The cube goes on the viewport first, so the text the base class paints lies over it; its
  // painter ends inside the block, before the base class opens its own.
  if (cubeOn_) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    DrawCube(p);
  }
  QPlainTextEdit::paintEvent(e);
}

void ScriptMemo::DrawCube(QPainter& p) {
  constexpr double kPi = 3.14159265358979323846;
  auto ease = [&](double ph) { return 0.5 - 0.5 * std::cos(2 * kPi * ph); };
  // Each ease runs 0 to 1 along a cosine, slowing at both ends; the centre then moves within x
  // -7.5 to 9.5, y -7.5 to 10.5 and z 2 to 6.5.
  const double cx = ease(phasePosX_) * 17 - 7.5, cy = ease(phasePosY_) * 18 - 7.5, cz = ease(phasePosZ_) * 4.5 + 2;
  // rx adds a fixed 20 degree tilt to the turn about x.
  const double ry = phaseRotY_ * 2 * kPi, rx = (phaseRotX_ * 360 + 20) * kPi / 180;

  // Colour cycle: cyan -> green -> orange -> cyan, a third each.
  static const QColor kStops[3] = {QColor::fromRgba(0xFF00CFFF), QColor::fromRgba(0xFF00FF88),
                                   QColor::fromRgba(0xFFFF8C00)};
  // Example: colorPhase_ 0.5 gives seg 1.5, a = 1 and f = 0.5, halfway from the second stop to the
  // third; min(2, …) keeps a a valid index.
  const double seg = colorPhase_ * 3;
  const int a = std::min(2, int(seg));
  const double f = seg - a;
  const QColor &c0 = kStops[a], &c1 = kStops[(a + 1) % 3];
  auto mix = [f](int u, int v) { return int(std::lround(u + (v - u) * f)); };
  const QColor base(mix(c0.red(), c1.red()), mix(c0.green(), c1.green()), mix(c0.blue(), c1.blue()));
  // glowSoft swings between 0.2 and 0.9.
  const double glowSoft = (std::sin(2 * kPi * glowPhase_) * 0.5 + 0.5) * 0.7 + 0.2;

  // Camera at z = -5 looking along +z with a 75 degree angle of view.
  const double focal = (viewport()->height() / 2.0) / std::tan(37.5 * kPi / 180);
  const QPointF centre(viewport()->width() / 2.0, viewport()->height() / 2.0);
  struct P3 {
    double x, y, z;
  };
  auto place = [&](P3 v) {
    // Turn about x, then y, then move to the container's position.
    const double y1 = v.y * std::cos(rx) - v.z * std::sin(rx), z1 = v.y * std::sin(rx) + v.z * std::cos(rx);
    const double x2 = v.x * std::cos(ry) + z1 * std::sin(ry), z2 = -v.x * std::sin(ry) + z1 * std::cos(ry);
    return P3{x2 + cx, y1 + cy, z2 + cz};
  };
  // Divides by the distance from the camera at z = -5; screen y grows downward with y, as nothing
  // flips it.
  auto project = [&](P3 v) { return centre + QPointF(focal * v.x / (v.z + 5), focal * v.y / (v.z + 5)); };

  struct Edge {
    P3 a, b;
  };
  // The cube's twelve edges from -1 to 1: for each of the four sign pairs, one edge along each
  // axis.
  std::vector<Edge> edges;
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1}) {
      edges.push_back({{double(s1), -1, double(s2)}, {double(s1), 1, double(s2)}});  // vertical
      edges.push_back({{-1, double(s1), double(s2)}, {1, double(s1), double(s2)}});  // along x
      edges.push_back({{double(s1), double(s2), -1}, {double(s1), double(s2), 1}});  // along z
    }
  struct Drawn {
    QPointF a, b;
    double depth, width;
  };
  std::vector<Drawn> drawn;
  for (const Edge& e : edges) {
    const P3 a3 = place(e.a), b3 = place(e.b);
    // Edges with an end closer than 0.2 to the camera plane are skipped, which keeps the division
    // in project away from zero and negative depths.
    if (a3.z + 5 < 0.2 || b3.z + 5 < 0.2) continue;
    const double depth = (a3.z + b3.z) / 2;
    // Line width shrinks with depth; e.g. focal 391 at depth 0 gives 391 * 0.112 / 5 ≈ 8.8 pixels.
    drawn.push_back({project(a3), project(b3), depth, focal * 0.112 / (depth + 5)});
  }
  // Farthest first, so nearer edges are drawn over farther ones.
  std::sort(drawn.begin(), drawn.end(), [](const Drawn& x, const Drawn& y) { return x.depth > y.depth; });
  for (const Drawn& d : drawn) {
    // Brightness is full at depth 1 or nearer and falls to 0.15 at depth 6 and beyond.
    const double dim = 1 - 0.85 * std::clamp((d.depth - 1) / 5, 0.0, 1.0);
    QColor c(int(base.red() * dim), int(base.green() * dim), int(base.blue() * dim));
    QColor glow = c;
    // Each edge is drawn twice: first a wide translucent glow with alpha 0.9 * 0.35 * glowSoft,
    // about 0.06 to 0.28, then the solid line on top.
    glow.setAlphaF(float(0.9 * 0.35 * glowSoft));
    p.setPen(QPen(glow, std::max(1.0, d.width * (2 + 4 * glowSoft)), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(d.a, d.b);
    p.setPen(QPen(c, std::max(1.0, d.width), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(d.a, d.b);
  }
}

// --- The window ---

ScriptEditor::ScriptEditor(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName("scriptEditor");
  // The background is translucent, so only the painted shadow shows in the margin around the
  // panel.
  setAttribute(Qt::WA_TranslucentBackground);
  SetTitleKey(this, "Script Editor");
  RegisterTranslated(this);
  setFixedSize(kWidth, kHeight);
  BuildUi();
  // The cursor is left at the start of the last line, so the first insert lands after it.
  setScriptText(InitialScript());
  memo_->moveCursor(QTextCursor::End);
  memo_->moveCursor(QTextCursor::StartOfLine);
}

QString ScriptEditor::InitialScript() {
  return QStringList{"# Lumaquill Example Script",
                     "# Lines starting with # are comments",
                     "####################################",
                     "",
                     "#Start from the source image",
                     "RESET",
                     "EFFECT Watercolor 30 40 40 100 20",
                     "SAVE myslot",
                     "RESET",
                     "EFFECT Watercolor2 90 20 55 20 55",
                     "BLEND myslot 50",
                     "SAVE myslot",
                     "NOCLEAR",
                     "EFFECT WatercolorSplashes 10 70 10 50 80",
                     "BLEND myslot 70",
                     "EFFECT Adjustments 55 52 55 15 52",
                     "FONT Georgia 24 italic #AAFFFFFF",
                     "TEXT 99% 99% 'Lumaquill' shadow=on",
                     "FRAME brushstrokes 20 #FFFFFFFF",
                     "TEXTURE #2 30 1"}
      .join('\n');
}

// The Documents folder, or the home folder when the platform reports none; the subfolder is
// created only when create is set.
QString ScriptEditor::ScriptFolder(bool create) {
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath();
  const QString folder = QDir(docs).filePath("Lumaquill");
  if (create) QDir().mkpath(folder);
  return folder;
}

void ScriptEditor::BuildUi() {
  // The body sits kMargin in from the window's edge, leaving that margin for the shadow; every
  // child below is placed by fixed geometry inside it.
  const QRect panel(kMargin, kMargin, 804, 709);
  auto* body = new QWidget(this);
  body->setGeometry(panel);

  topBar_ = new QWidget(body);
  topBar_->setGeometry(0, 0, panel.width(), 45);
  topBar_->setCursor(Qt::SizeAllCursor);
  // The window's event filter turns the top bar into the drag handle.
  topBar_->installEventFilter(this);
  auto* title = new QLabel(topBar_);
  SetTextKey(title, "Script Editor");
  title->setFont(theme::UiFont(16, QFont::DemiBold));
  title->setStyleSheet("color: white;");
  title->setGeometry(18, 0, 400, 45);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* help = new QPushButton("?", topBar_);
  help->setObjectName("helpIcon");
  SetHintKey(help, "Show Script Help");
  help->setGeometry(panel.width() - 25 - 14, 10, 25, 25);
  help->setCursor(Qt::PointingHandCursor);
  help->setFocusPolicy(Qt::NoFocus);
  help->setFont(theme::UiFont(15, QFont::Bold));
  help->setStyleSheet("QPushButton { color: #9CA3AF; background: transparent; border: 2px solid #4B5563;"
                      " border-radius: 12px; } QPushButton:hover { color: white; border-color: #9CA3AF; }");
  // The help button toggles the reference panel through SkSvg1Click.
  connect(help, &QPushButton::clicked, this, &ScriptEditor::SkSvg1Click);

  const int bottom = 90, column = 220;
  // The script area runs from 45 below the panel's top to 90 above its bottom: 709 - 45 - 90 = 574
  // high.
  const int areaTop = 45, areaHeight = panel.height() - areaTop - bottom;
  memo_ = new ScriptMemo(body);
  // 804 - 220 - 18 = 566 wide, leaving the 220-wide column on the right for the insert list.
  memo_->setGeometry(12, areaTop, panel.width() - column - 18, areaHeight);
  QFont mono("Consolas");
  mono.setStyleHint(QFont::Monospace);
  mono.setFamilies({"Consolas", "DejaVu Sans Mono", "Liberation Mono", "monospace"});
  mono.setPixelSize(14);
  memo_->setFont(mono);
  SetPlaceholderKey(memo_, "Lumaquill Script Editor");
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->setStyleSheet("QPlainTextEdit { background: #101623; color: #AAFFAA; border-radius: 10px;"
                       " padding: 6px; selection-background-color: #3B82F6; }"
                       "QScrollBar { background: transparent; width: 8px; height: 8px; }"
                       "QScrollBar::handle { background: #4B5563; border-radius: 4px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  // A click in the script hides the help panel that lies over it.
  connect(memo_, &ScriptMemo::clicked, this, [this] { helpPanel_->hide(); });

  auto* heading = new QLabel(body);
  SetTextKey(heading, "Insert command");
  heading->setGeometry(panel.width() - column, areaTop - 4, column, 24);
  heading->setAlignment(Qt::AlignCenter);
  heading->setFont(theme::UiFont(13, QFont::DemiBold));
  heading->setStyleSheet("color: #CCCCCC;");
  auto* scroll = new QScrollArea(body);
  scroll->setGeometry(panel.width() - column, areaTop + 22, column, areaHeight - 22);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }"
                        "QScrollBar:vertical { background: transparent; width: 6px; }"
                        "QScrollBar::handle:vertical { background: #4B5563; border-radius: 3px; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }");
  auto* list = new QWidget();
  list->setStyleSheet("background: transparent;");
  const int count = int(std::size(kInserts));
  // Each row is 38 high, a 33-high button plus 5 apart, with 5 at the top: the 14 entries give 5 +
  // 38 * 14 = 537.
  list->setFixedSize(column - 8, 5 + 38 * count);
  for (int i = 0; i < count; ++i) {
    QPushButton* b = StyledButton(kInserts[i].caption, list, 13);
    b->setGeometry(5, 5 + 38 * i, 200, 33);
    b->setToolTip(kInserts[i].hint);
    // i is captured by value, so each button inserts its own entry.
    connect(b, &QPushButton::clicked, this, [this, i] { InsertCommand(i); });
    insertButtons_ << b;
  }
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);

  blendMenu_ = new QMenu(this);
  blendMenu_->setStyleSheet("QMenu { background: #1E293B; color: #D5D5D5; border: 1px solid #374151; padding: 4px; }"
                            "QMenu::item { padding: 5px 24px 5px 12px; }"
                            "QMenu::item:selected { background: #314158; color: white; }");
  for (const char* mode : {"normal", "multiply", "darken"}) {
    QAction* a = blendMenu_->addAction(mode);
    // mode points to a string literal, so the captured pointer stays valid after the loop.
    connect(a, &QAction::triggered, this, [this, mode] { InsertBlend(mode); });
  }

  const int by = panel.height() - bottom;
  btnOpen_ = StyledButton("Open...", body);
  btnOpen_->setGeometry(15, by + 8, 170, 33);
  btnSave_ = StyledButton("Save as...", body);
  btnSave_->setGeometry(15, by + 50, 170, 33);
  btnRun_ = StyledButton("Run", body, 18);
  btnRun_->setGeometry(205, by + 8, 170, 75);
  btnRun_->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                 " font-weight: 600; }"
                                 "QPushButton:hover { background: #4F93F8; }"
                                 "QPushButton:pressed { background: %2; }"
                                 "QPushButton:disabled { background: #1F2937; color: #6B7280; }")
                             .arg(theme::Argb(theme::kAccent).name(), theme::Argb(theme::kAccentPressed).name()));
  status_ = new QLabel(body);
  status_->setGeometry(390, by + 28, 190, 33);
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setFont(theme::UiFont(12));
  progress_ = new QProgressBar(body);
  progress_->setGeometry(390, by + 8, 190, 14);
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setStyleSheet("QProgressBar { background: #1F2937; border: none; border-radius: 6px; }"
                           "QProgressBar::chunk { background: #3B82F6; border-radius: 6px; }");
  progress_->hide();
  btnCancel_ = StyledButton("Cancel", body);
  btnCancel_->setGeometry(591, by + 8, 200, 33);
  btnClose_ = StyledButton("Close", body);
  btnClose_->setGeometry(591, by + 50, 200, 33);
  // SetStatus stores the colour and styles the label together, so statusColor matches the label
  // from the start.
  SetStatus(QString(), kStatusIdle);

  connect(btnOpen_, &QPushButton::clicked, this, &ScriptEditor::BtnOpenClick);
  connect(btnSave_, &QPushButton::clicked, this, &ScriptEditor::BtnSaveClick);
  connect(btnRun_, &QPushButton::clicked, this, &ScriptEditor::BtnRunClick);
  connect(btnCancel_, &QPushButton::clicked, this, &ScriptEditor::btnCancelClick);
  connect(btnClose_, &QPushButton::clicked, this, &ScriptEditor::BtnCloseClick);

  // The reference panel, over the script and the insert list; the bottom
  // bar with the run's status stays in sight.
  helpPanel_ = new QWidget(body);
  helpPanel_->setObjectName("scriptHelp");
  helpPanel_->setAttribute(Qt::WA_StyledBackground);
  helpPanel_->setStyleSheet("#scriptHelp { background: #1E293B; border-radius: 15px; }");
  // The panel spans x 185 to 799 and y 50 to 610, stopping above the bottom bar at 709 - 90 = 619.
  helpPanel_->setGeometry(185, 50, 614, 560);
  helpText_ = new QPlainTextEdit(helpPanel_);
  helpText_->setGeometry(8, 8, 598, 498);
  helpText_->setReadOnly(true);
  helpText_->setLineWrapMode(QPlainTextEdit::NoWrap);
  helpText_->setFrameShape(QFrame::NoFrame);
  QFont courier("Courier New");
  courier.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "monospace"});
  courier.setStyleHint(QFont::Monospace);
  courier.setPixelSize(14);
  helpText_->setFont(courier);
  // The help text takes the script's style sheet with the background and the text colour swapped.
  helpText_->setStyleSheet(memo_->styleSheet().replace("#101623", "#172033").replace("#AAFFAA", "white"));
  QPushButton* helpClose = StyledButton("Close", helpPanel_);
  helpClose->setGeometry(207, 515, 200, 33);
  connect(helpClose, &QPushButton::clicked, this, [this] { helpPanel_->hide(); });
  helpPanel_->hide();
}

void ScriptEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel(kMargin, kMargin, 804, 709);
  // A soft shadow down and to the right, then the rounded panel.
  for (int i = 6; i >= 1; --i) {
    // Six layers in one colour, alpha int(0.7 * 255 / 6 / 1.6) = 18, each 1 unit wider than the
    // last, around a copy of the panel moved 3.5 down and right; they overlap most near the panel,
    // so the shadow darkens toward its edge.
    QColor c(0, 0, 0, int(0.7 * 255 / 6 / 1.6));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(panel.translated(3.5, 3.5).adjusted(-i, -i, i, i), 15 + i, 15 + i);
  }
  p.setBrush(theme::Argb(kBackground));
  p.drawRoundedRect(panel, 15, 15);
  p.setPen(QColor(255, 255, 255, 24));
  // A faint line under the 45-high title bar.
  p.drawLine(QPointF(panel.left() + 12, panel.top() + 45), QPointF(panel.right() - 12, panel.top() + 45));
}

bool ScriptEditor::eventFilter(QObject* o, QEvent* e) {
  if (o == topBar_) {
    if (e->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) {
        // The window manager moves the window; where it cannot, follow the pointer.
        QWindow* w = windowHandle();
        // startSystemMove returns false where the platform cannot move the window; the move events
        // below then drag it by hand.
        manualDrag_ = !(w && w->startSystemMove());
        // The pointer's offset from the window's corner, so a manual drag keeps the grab point
        // under the pointer instead of jumping.
        dragGrab_ = m->globalPosition() - QPointF(pos());
        // The press is consumed, so the top bar does not handle it further.
        return true;
      }
    } else if (e->type() == QEvent::MouseMove && manualDrag_) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->buttons() & Qt::LeftButton) move((m->globalPosition() - dragGrab_).toPoint());
      return true;
    } else if (e->type() == QEvent::MouseButtonRelease) {
      // Release ends a manual drag and goes on to normal handling.
      manualDrag_ = false;
    }
  }
  return QWidget::eventFilter(o, e);
}

void ScriptEditor::ShowOver(QWidget* over) {
  // The settings are refreshed on every show.
  SetCurrentState();
  // Centred over `over` only when not yet visible; an open window stays where it is.
  if (over && !isVisible()) {
    const QRect g = over->frameGeometry();
    move(g.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
}

void ScriptEditor::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The cube runs only while the window is shown, and hideEvent stops it.
  memo_->StartCube();
}

void ScriptEditor::hideEvent(QHideEvent* e) {
  memo_->StopCube();
  QWidget::hideEvent(e);
}

void ScriptEditor::closeEvent(QCloseEvent* e) {
  // Closing only hides the window, and not while a run is under way.
  if (running_) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

// Escape closes, F5 runs and Ctrl+S saves; each handler refuses while a run is under way, and
// other keys go to QWidget.
void ScriptEditor::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    BtnCloseClick();
  } else if (e->key() == Qt::Key_F5) {
    BtnRunClick();
  } else if (e->key() == Qt::Key_S && (e->modifiers() & Qt::ControlModifier)) {
    BtnSaveClick();
  } else {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
}

// --- State and status ---

QString ScriptEditor::scriptText() const { return memo_->toPlainText(); }

void ScriptEditor::setScriptText(const QString& text) { memo_->setPlainText(text); }

QString ScriptEditor::statusText() const { return status_->text(); }

QColor ScriptEditor::statusColor() const { return theme::Argb(statusArgb_); }

void ScriptEditor::SetStatus(const QString& text, unsigned argb) {
  statusArgb_ = argb;
  status_->setText(text);
  // HexArgb keeps the alpha in the colour name the style sheet gets.
  status_->setStyleSheet(QString("color: %1;").arg(theme::Argb(argb).name(QColor::HexArgb)));
}

void ScriptEditor::SetRunningUi(bool on) {
  // Cancel and the insert buttons stay enabled; the script is read-only while the run lasts.
  for (QPushButton* b : {btnRun_, btnOpen_, btnSave_, btnClose_}) b->setEnabled(!on);
  memo_->setReadOnly(on);
  progress_->setVisible(on);
  if (on) progress_->setValue(0);
}

void ScriptEditor::SetCurrentState() {
  // Without settingsSource the previous state is kept.
  if (settingsSource) state_ = settingsSource();
}

// --- Running ---

void ScriptEditor::BtnRunClick() {
  if (running_) return;
  const std::vector<std::string> lines = SplitScriptText(scriptText().toStdString());
  // Whitespace-only text counts as empty.
  if (scriptText().trimmed().isEmpty()) {
    SetStatus(Tr("Script is empty"), kStatusIdle);
    return;
  }
  const TScriptParseResult parsed = ParseScript(lines);
  if (!parsed.Ok) {
    QStringList shown;
    // At most five errors are listed; e.g. eight errors show five and then "... and 3 more
    // errors".
    for (size_t i = 0; i < parsed.Errors.size() && i < 5; ++i) shown << QString::fromStdString(parsed.Errors[i]);
    QString joined = shown.join("\r\n");
    if (parsed.Errors.size() > 5)
      joined += "\r\n" + FillText(Tr("... and %d more errors"), {QString::number(parsed.Errors.size() - 5)});
    SetStatus(Tr("Parse errors found"), kStatusError);
    lastErrors_ = Tr("Script errors:") + "\r\n\r\n" + joined;
    // An earlier errors box is closed first; the new one deletes itself when closed.
    if (errorsBox_) errorsBox_->close();
    errorsBox_ = new QMessageBox(QMessageBox::NoIcon, Tr("Script Editor"), lastErrors_, QMessageBox::Ok, this);
    errorsBox_->setObjectName("scriptErrors");
    errorsBox_->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal, and open() returns at once rather than waiting for the box.
    errorsBox_->setWindowModality(Qt::WindowModal);
    errorsBox_->open();
    return;
  }
  // running_ is set before the signal, so a FinishRun sent during runRequested still clears it.
  running_ = true;
  SetRunningUi(true);
  SetStatus(Tr("Running..."), kStatusIdle);
  // The host answers with FinishRun, also when it refuses the run.
  emit runRequested(scriptText());
}

void ScriptEditor::UpdateProgress(int step, int total, const QString& stepName) {
  // Computed in 64 bits so step * 100 cannot overflow; e.g. step 3 of 8 gives 37. A total of 0
  // leaves the bar as it is.
  if (total > 0) progress_->setValue(int(int64_t(step) * 100 / total));
  SetStatus(FillText(Tr("Step %d/%d: %s"), {QString::number(step), QString::number(total), stepName}), kStatusIdle);
}

void ScriptEditor::FinishRun(const QString& error) {
  running_ = false;
  SetRunningUi(false);
  if (!error.isEmpty())
    SetStatus(Tr("Error: ") + error, kStatusError);
  else
    SetStatus(Tr("Script completed successfully"), kStatusDone);
  // runFinished carries the error text, empty on success.
  emit runFinished(error);
}

void ScriptEditor::btnCancelClick() {
  // Cancel only asks the host; the run ends when the host calls FinishRun.
  if (running_) emit cancelRequested();
}

void ScriptEditor::BtnCloseClick() {
  if (running_) return;
  helpPanel_->hide();
  close();
}

// --- Inserting ---

void ScriptEditor::InsertLine(const QString& line) {
  // The line goes after the cursor's whole line, not at the cursor; e.g. a cursor inside "RESET"
  // adds the new line below "RESET".
  QTextCursor c = memo_->textCursor();
  const QTextBlock block = c.block();
  if (block.isValid()) {
    // block.length() counts the block's separator, so one less is the end of its text.
    c.setPosition(block.position() + block.length() - 1);
    c.insertText("\n" + line);
  } else {
    c.movePosition(QTextCursor::End);
    // The newline is left out in an empty document, so the line starts it.
    c.insertText((memo_->document()->isEmpty() ? "" : "\n") + line);
  }
  // The cursor ends after the inserted line, so a second insert follows the first.
  memo_->setTextCursor(c);
  memo_->setFocus();
}

void ScriptEditor::InsertCommand(int index) {
  // s refers to state_, so the SetCurrentState calls in the cases update what s reads.
  const ScriptEditorSettings& s = state_;
  switch (index) {
    case 0:
      SetCurrentState();
      // A number of 0 or less inserts a fixed default line.
      if (s.effectNumber <= 0)
        InsertLine("EFFECT 100 50 50 50 50 50");
      else
        InsertLine(QString::fromStdString(FormatEffectCommand(s.effectNumber, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4])));
      break;
    case 1: InsertLine("SAVE myslot"); break;
    case 2: InsertLine("LOAD myslot"); break;
    case 3: InsertLine("SWAP src"); break;
    case 4: InsertLine("RESET"); break;
    case 5: {
      // Opens the mode menu just below the Blend button; InsertBlend adds the line once a mode is
      // chosen.
      QPushButton* b = insertButtons_[5];
      blendMenu_->popup(b->mapToGlobal(QPoint(0, b->height() + 2)));
      break;
    }
    case 6:
      SetCurrentState();
      // A negative strength in the settings inserts the bare command.
      if (s.textureStrength < 0)
        InsertLine("TEXTURE");
      else
        InsertLine(QString::fromStdString(FormatTextureCommand(s.textureNumber, s.textureStrength, s.textureScale)));
      break;
    case 7:
      SetCurrentState();
      // A negative frame size inserts the bare command; the brushstrokes case uses the same test.
      if (s.frameSize < 0)
        InsertLine("FRAME");
      else
        InsertLine(QString::fromStdString(
            FormatFrameCommand(s.frameNumber, s.frameSize, ColorText(s.frameColor).toStdString())));
      break;
    case 8:
      SetCurrentState();
      if (s.frameSize < 0)
        InsertLine("FRAME brushstrokes 60");
      else
        InsertLine(
            QString::fromStdString(FormatBrushFrameCommand(s.frameSize, ColorText(s.frameColor).toStdString(), 40)));
      break;
    case 9: InsertLine(QString::fromStdString(FormatTextCommand("50%", "50%", "Lumaquill"))); break;
    case 10: InsertLine(QString::fromStdString(FormatFontCommand("Arial", 48, "bold", "#FFFFFFFF"))); break;
    case 11: InsertLine("RESIZE 1920 1080"); break;
    case 12: InsertLine("CLEAR"); break;
    case 13: InsertLine("NOCLEAR"); break;
    default: break;
  }
}

void ScriptEditor::InsertBlend(const QString& mode) {
  blendMenu_->hide();
  // normal writes the short form without a mode; the other modes go through FormatBlendCommand.
  if (mode == "normal")
    InsertLine("BLEND myslot 50");
  else
    InsertLine(QString::fromStdString(FormatBlendCommand("myslot", 50, mode.toStdString())));
}

// --- Files ---

void ScriptEditor::BtnOpenClick() {
  if (running_) return;
  // The dialog is not blocking and deletes itself when closed; fileSelected loads the file.
  auto* dlg = new QFileDialog(this, Tr("Open Script"), ScriptFolder(false));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("openScriptDialog");
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setNameFilters({Tr("Lumaquill Script (*.lqs)"), Tr("Text files (*.txt)"), Tr("All files (*)")});
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { OpenScript(f); });
  dlg->open();
}

void ScriptEditor::BtnSaveClick() {
  if (running_) return;
  const QString folder = ScriptFolder(true);
  // Starts at the last opened or saved file, else the scripts folder, created for the save.
  auto* dlg = new QFileDialog(this, Tr("Save Script"), currentFilePath_.isEmpty() ? folder : currentFilePath_);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("saveScriptDialog");
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setDefaultSuffix("lqs");
  dlg->setNameFilters({Tr("Lumaquill Script (*.lqs)"), Tr("Text files (*.txt)")});
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { SaveScript(f); });
  dlg->open();
}

bool ScriptEditor::OpenScript(const QString& path) {
  if (running_) return false;
  const QFileInfo info(path);
  // Only an existing file's size is checked here; other failures are reported by LoadScriptFile.
  if (info.isFile() && info.size() > kMaxScriptBytes) {
    SetStatus(Tr("Error: ") + Tr("the file is too large for a script") + " (" + info.fileName() + ")", kStatusError);
    return false;
  }
  TScriptFile file;
  std::string error;
  if (!LoadScriptFile(QFile::encodeName(path).toStdString(), file, &error)) {
    SetStatus(Tr("Error: ") + QString::fromStdString(error), kStatusError);
    return false;
  }
  QStringList lines;
  for (const std::string& l : file.Lines) lines << QString::fromStdString(l);
  setScriptText(lines.join('\n'));
  // The file's encoding is kept so that saving writes it back the same way.
  encoding_ = file.Encoding;
  currentFilePath_ = path;
  SetStatus(Tr("Opened: ") + info.fileName(), kStatusIdle);
  return true;
}

bool ScriptEditor::SaveScript(const QString& path) {
  TScriptFile file;
  // Saves in the encoding of the last opened file.
  file.Encoding = encoding_;
  file.Lines = SplitScriptText(scriptText().toStdString());
  std::string error;
  if (!SaveScriptFile(QFile::encodeName(path).toStdString(), file, &error)) {
    SetStatus(Tr("Error: ") + QString::fromStdString(error), kStatusError);
    return false;
  }
  currentFilePath_ = path;
  SetStatus(Tr("Saved: ") + QFileInfo(path).fileName(), kStatusIdle);
  return true;
}

// --- The reference panel ---

void ScriptEditor::SkSvg1Click() {
  if (helpPanel_->isVisible()) {
    helpPanel_->hide();
    return;
  }
  // The reference text is built and coloured only the first time the panel opens.
  if (helpBuilds_ == 0) BuildHelpColours();
  helpPanel_->show();
  helpPanel_->raise();
}

// Each non-empty line takes its colour, and bold when asked, from ReferenceLineColor, applied over
// its whole block; lines and blocks advance together and stop at whichever ends first.
void ScriptEditor::BuildHelpColours() {
  ++helpBuilds_;
  const QString text = ReferenceText();
  const QStringList lines = text.split('\n');
  helpText_->setPlainText(text);
  QTextCursor c(helpText_->document());
  QTextBlock block = helpText_->document()->firstBlock();
  for (int i = 0; i < lines.size() && block.isValid(); ++i, block = block.next()) {
    if (lines[i].isEmpty()) continue;
    bool bold = false;
    QTextCharFormat f;
    f.setForeground(ReferenceLineColor(lines, i, &bold));
    if (bold) f.setFontWeight(QFont::Bold);
    c.setPosition(block.position());
    // One less than the block's length selects its text without the separator.
    c.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    c.setCharFormat(f);
  }
  // Puts the text back at its start, so the panel opens at the top.
  helpText_->moveCursor(QTextCursor::Start);
}

}  // namespace lq::studio
