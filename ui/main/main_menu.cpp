/*
 * Builds the main menu from a fixed table of entries and turns key presses into the same commands.
 * MenuEntries lists captions, shortcut texts and commands in display order. MainMenu walks that
 * table once in its constructor: entries without keys become section headings, and the rest become
 * MenuRow widgets whose clicked signal it forwards as triggered. CommandForKey, helped by
 * KeyForCharacter, maps keys to Command values and lets an edit that has the focus keep its own
 * keys. Scrolling captions are started by SetupMarquee when the menu opens and stopped by
 * TeardownMarquee when it closes. LanguagePopup is a separate panel of language names that reports
 * a left-click as picked, with the index of the chosen language.
 */
#include "ui/main/main_menu.h"

#include <QFontMetrics>

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/translate.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/translated.h"

namespace lq::studio {

// --- Tables ---

const std::vector<MenuEntry>& MenuEntries() {
  // Built once, on the first call, and then shared. The order here is the order on screen. An
  // entry whose keys is null becomes a section heading in MainMenu and gets no MenuRow, so its
  // command is never emitted. The last field decides whether the row's caption may scroll.
  static const std::vector<MenuEntry> entries = {
      {"FILE", nullptr, Command::Open, false},
      {"Open", "CTRL+O", Command::Open, true},
      {"Save", "CTRL+S", Command::Save, true},
      {"Print", "CTRL+P", Command::Print, true},
      {"Quit", "CTRL+Q", Command::Quit, true},
      {"EDIT", nullptr, Command::Open, false},
      {"Undo", "CTRL+Z", Command::Undo, true},
      {"Redo", "CTRL+SHIFT+Z", Command::Redo, true},
      {"Copy to clipboard", "CTRL+C", Command::Copy, true},
      {"Paste from clipboard", "CTRL+V", Command::Paste, true},
      {"View source image", "S", Command::SplitView, true},
      {"Swap Source/Result", "F12", Command::Swap, true},
      {"Combine source/result", "F11", Command::Combine, true},
      {"Batch mode", "CTRL+B", Command::Batch, true},
      {"Script Editor", "CTRL+E", Command::ScriptEditor, false},
      {"HELP", nullptr, Command::Open, false},
      {"Online help", "F1", Command::OnlineHelp, true},
      {"About Lumaquill", "F2", Command::About, true},
      {"Check for update", "U", Command::CheckUpdate, true},
      {"How about a coffee?", "C", Command::Donation, true},
      {"Language", "CTRL+L", Command::Language, true},
  };
  return entries;
}

// Used when a key event carries text but no usable key code. Upper and lower case give the same
// key, '=' counts as '+', and '_' counts as '-'. Anything else gives 0, which CommandForKey maps
// to no command.
int KeyForCharacter(QChar c) {
  if (c >= 'a' && c <= 'z') return Qt::Key_A + (c.unicode() - 'a');
  if (c >= 'A' && c <= 'Z') return Qt::Key_A + (c.unicode() - 'A');
  if (c == '+' || c == '=') return Qt::Key_Plus;
  if (c == '-' || c == '_') return Qt::Key_Minus;
  return 0;
}

// Returns nullopt when the key should go on to the focused widget, or when it has no command.
// Several letters act differently with and without the modifier. For example, C alone gives
// Donation and Ctrl+C gives Copy; L alone gives RotateLeft and Ctrl+L gives Language.
std::optional<Command> CommandForKey(int key, Qt::KeyboardModifiers m, bool editing) {
  // Alt and Meta count as Ctrl here, so Alt+S and Ctrl+S both give Save.
  const bool ctrl = m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool shift = m & Qt::ShiftModifier;
  // Plain keys type into the edit that has the focus; so do the edit's own
  // clipboard and undo keys.
  if (editing && !ctrl && key != Qt::Key_F10 && key != Qt::Key_F11 && key != Qt::Key_F12) return std::nullopt;
  // While editing, Ctrl+S still saves, but Ctrl+C, V, X, Z and A stay with the edit. Shift alone
  // does not count as a modifier, so Shift+S while editing returns nullopt.
  if (editing && ctrl && (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X || key == Qt::Key_Z ||
                          key == Qt::Key_A))
    return std::nullopt;
  // These are checked before the switch and ignore modifiers, so Ctrl+= zooms in just as = does.
  // The editing filters above still apply first.
  if (key == Qt::Key_Equal || key == Qt::Key_Plus) return Command::ZoomIn;
  if (key == Qt::Key_Minus || key == Qt::Key_Underscore) return Command::ZoomOut;
  switch (key) {
    case Qt::Key_0: return ctrl ? std::optional(Command::Zoom100) : std::nullopt;
    case Qt::Key_6: return ctrl ? std::nullopt : std::optional(Command::ZoomOut);
    case Qt::Key_B: return ctrl ? std::optional(Command::Batch) : std::nullopt;
    case Qt::Key_C: return ctrl ? Command::Copy : Command::Donation;
    case Qt::Key_P: return ctrl ? std::optional(Command::Print) : std::nullopt;
    case Qt::Key_U: return ctrl ? std::nullopt : std::optional(Command::CheckUpdate);
    case Qt::Key_F1: return Command::OnlineHelp;
    case Qt::Key_F2: return Command::About;
    case Qt::Key_E: return ctrl ? std::optional(Command::ScriptEditor) : std::nullopt;
    case Qt::Key_F: return ctrl ? std::optional(Command::Fit) : std::nullopt;
    case Qt::Key_L: return ctrl ? Command::Language : Command::RotateLeft;
    case Qt::Key_O: return ctrl ? std::optional(Command::Open) : std::nullopt;
    case Qt::Key_Q: return ctrl ? std::optional(Command::Quit) : std::nullopt;
    case Qt::Key_R: return ctrl ? Command::Resize : Command::RotateRight;
    // Ctrl+Shift+S is tested before the plain Ctrl case; otherwise it would save instead of
    // opening the script editor.
    case Qt::Key_S:
      if (ctrl && shift) return Command::ScriptEditor;
      return ctrl ? Command::Save : Command::SplitView;
    case Qt::Key_V: return ctrl ? std::optional(Command::Paste) : std::nullopt;
    // Z on its own does nothing; Ctrl+Z gives Undo, and adding Shift gives Redo.
    case Qt::Key_Z:
      if (!ctrl) return std::nullopt;
      return shift ? Command::Redo : Command::Undo;
    case Qt::Key_F10: return Command::MainMenu;
    case Qt::Key_F11: return Command::Combine;
    case Qt::Key_F12: return Command::Swap;
    default: return std::nullopt;
  }
}

// --- MenuRow ---

MenuRow::MenuRow(const MenuEntry& entry, QWidget* parent)
    : QWidget(parent), command_(entry.command), marquee_(entry.marquee) {
  setFixedHeight(32);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setObjectName(QString("menu:") + entry.text);
  caption_ = new MarqueeLabel(QString(), this);
  caption_->setFont(theme::UiFont(15));
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTextKey(caption_, entry.text);
  keys_ = new QLabel(entry.keys, this);
  keys_->setFont(theme::UiFont(13));
  keys_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  keys_->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kTextDim).name()));
  keys_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The caption takes what its own shortcut text leaves, so that long
  // translations fit beside a short shortcut; what still does not fit is set
  // a little smaller, and then scrolls.
  const int keysWidth = std::min(112, QFontMetrics(keys_->font()).horizontalAdvance(entry.keys) + 6);
  caption_->SetMinimumPixelSize(13);
  // Worked example: if the keys text measures 100 px, keysWidth is 106. The caption then runs from
  // x 14 with width 380 − 20 − 14 − 106 − 10 = 230, ending at 244, and the keys label sits at x
  // 244 with width 106. The 112 cap keeps a long shortcut from squeezing the caption further.
  caption_->setGeometry(14, 0, MainMenu::kWidth - 20 - 14 - keysWidth - 10, 32);
  keys_->setGeometry(MainMenu::kWidth - 20 - keysWidth - 10, 0, keysWidth, 32);
  // Rows not marked for scrolling keep a fixed caption. MainMenu::SetupMarquee also skips them.
  if (!marquee_) caption_->Teardown();
}

void MenuRow::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::Argb(theme::kRow));
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 8, 8);
}

// The release must fall inside the row. Pressing and then dragging off the row before letting go
// triggers nothing.
void MenuRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked(command_);
}

// The hover flag drives paintEvent's highlight, and the caption is told as well. update() is
// needed because the highlight is painted only while hovered_ is set.
void MenuRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  caption_->SetHovered(true);
  update();
}

void MenuRow::leaveEvent(QEvent*) {
  hovered_ = false;
  caption_->SetHovered(false);
  update();
}

// --- MainMenu ---

MainMenu::MainMenu(QWidget* parent) : QWidget(parent) {
  // All rows live in a scroll area sized to the whole menu. When Place limits the height, the
  // remaining entries scroll instead of being cut off.
  setObjectName("MenuContainer");
  setAttribute(Qt::WA_StyledBackground, false);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(
      "QScrollArea { background: #111827; border: 1px solid #374151; border-radius: 12px; }"
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: #4B5563; border-radius: 3px; min-height: 30px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  auto* content = new QWidget();
  content->setObjectName("menuContent");
  content->setStyleSheet("#menuContent { background: #111827; }");
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(10, 8, 10, 10);
  v->setSpacing(0);
  bool first = true;
  for (const MenuEntry& e : MenuEntries()) {
    // Each heading after the first gets 8 px of space above it. Headings are plain labels; they
    // are not stored in rows_ and cannot be clicked.
    if (!e.keys) {
      if (!first) v->addSpacing(8);
      first = false;
      auto* h = new QLabel(content);
      QFont f = theme::UiFont(12, QFont::Bold);
      f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
      h->setFont(f);
      h->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kTextDim).name()));
      h->setContentsMargins(14, 6, 0, 4);
      // As tall in every language (other scripts have taller lines), so the
      // menu's full height, measured once, always holds every entry.
      h->setFixedHeight(28);
      h->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
      SetTextKey(h, e.text);
      v->addWidget(h);
      continue;
    }
    // Each row's clicked is forwarded as the menu's triggered. rows_ keeps the rows in table order
    // for lookups and marquee control.
    auto* row = new MenuRow(e, content);
    connect(row, &MenuRow::clicked, this, &MainMenu::triggered);
    rows_.push_back(row);
    v->addWidget(row);
  }
  scroll_->setWidget(content);
  scroll_->setWidgetResizable(true);
  content->adjustSize();
  // The natural height of all entries is measured once, here. The 2 px added match the 1 px border
  // the scroll area draws above and below its contents.
  fullHeight_ = content->sizeHint().height() + 2;
  setFixedWidth(kWidth);
  resize(kWidth, fullHeight_);
  scroll_->setGeometry(rect());
  // Starts hidden; only Toggle or an explicit show brings it up.
  hide();
}

// Linear search in table order. Returns the first row with that command, or nullptr when no row
// has it.
MenuRow* MainMenu::row(Command c) const {
  for (MenuRow* r : rows_)
    if (r->command() == c) return r;
  return nullptr;
}

// Place is called before show so the menu appears at its final size. The marquees start only after
// it is visible and stop again in Close.
void MainMenu::Toggle(QPoint topLeft) {
  if (isVisible()) {
    Close();
    return;
  }
  Place(topLeft);
  show();
  raise();
  SetupMarquee();
}

void MainMenu::Place(QPoint topLeft) {
  QWidget* p = parentWidget();
  // Example: with fullHeight_ 760, parent height 700 and y 90, the room is 700 − 90 − 10 = 600, so
  // h = 600 and the rest scrolls. With a parent height of 250 the room is 150, which is raised to
  // kMinHeight, 200.
  const int h = std::max(kMinHeight, std::min(fullHeight_, p->height() - topLeft.y() - 10));
  setGeometry(topLeft.x(), topLeft.y(), kWidth, h);
  scroll_->setGeometry(rect());
}

// Does nothing when already hidden, so closed is emitted once per opening. MainWindow relies on
// closed to hide the language pop-up.
void MainMenu::Close() {
  if (!isVisible()) return;
  TeardownMarquee();
  hide();
  emit closed();
}

// Counts only the rows whose entries allow scrolling, so marqueeStates_ reflects the marquees this
// opening started.
void MainMenu::SetupMarquee() {
  marqueeStates_ = 0;
  for (MenuRow* r : rows_)
    if (r->marquee()) {
      r->caption()->Setup();
      ++marqueeStates_;
    }
}

void MainMenu::TeardownMarquee() {
  for (MenuRow* r : rows_) r->caption()->Teardown();
  marqueeStates_ = 0;
}

void MainMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor("#374151"), 1));
  p.setBrush(theme::Argb(theme::kPanel));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// The pointer is checked again here, both against the menu and against the companion widget.
// Moving from the menu into its companion keeps both open; leaving to anywhere else hides the
// companion and closes the menu.
void MainMenu::leaveEvent(QEvent*) {
  const QPoint g = QCursor::pos();
  if (rect().contains(mapFromGlobal(g))) return;
  if (companion_ && companion_->isVisible() && companion_->rect().contains(companion_->mapFromGlobal(g))) return;
  if (companion_) companion_->hide();
  Close();
}

// --- LanguagePopup ---

LanguagePopup::LanguagePopup(QWidget* parent) : QWidget(parent) {
  setObjectName("LanguagePopup");
  resize(kWidth, kHeight);
  const auto& langs = Languages();
  // Names come from Languages() in order, 25 px apart from y 5, each 22 px tall. For example,
  // index 13 sits at y 330 and ends at 352, inside kHeight. The index is stored as the label's tag
  // and reported by picked.
  for (size_t i = 0; i < langs.size(); ++i) {
    auto* l = new QLabel(QString::fromUtf8(langs[i].name), this);
    l->setGeometry(15, 5 + 25 * int(i), 130, 22);
    l->setFont(theme::UiFont(16));
    l->setStyleSheet(QString("color: %1;").arg(theme::Argb(theme::kText).name()));
    l->setCursor(Qt::PointingHandCursor);
    l->setProperty("tag", int(i));
    l->setAttribute(Qt::WA_Hover);
    l->installEventFilter(this);
    options_.push_back(l);
  }
  hide();
}

// Enter and Leave only recolour the label and return false, so the label still receives them. A
// left-button release emits picked and is consumed.
bool LanguagePopup::eventFilter(QObject* o, QEvent* e) {
  auto* l = qobject_cast<QLabel*>(o);
  if (!l) return false;
  if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
    l->setStyleSheet(QString("color: %1;").arg(
        theme::Argb(e->type() == QEvent::Enter ? theme::kTextHover : theme::kText).name()));
  if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    emit picked(l->property("tag").toInt());
    return true;
  }
  return false;
}

void LanguagePopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The panel is drawn 4 px smaller on the right and bottom, leaving room for the four shadow
  // copies offset by 1 to 4 px. Their 30-alpha fills overlap, so the shadow is darkest next to the
  // panel.
  QRectF r = QRectF(rect()).adjusted(1, 1, -5, -5);
  // A soft shadow down and to the right.
  for (int i = 4; i >= 1; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawRoundedRect(r.translated(i, i), 10, 10);
  }
  p.setPen(QPen(theme::Argb(0xFF545F72), 2));
  p.setBrush(theme::Argb(0xFF314158));
  p.drawRoundedRect(r, 10, 10);
}

// Only reports the exit; whoever listens decides whether to hide the pop-up.
void LanguagePopup::leaveEvent(QEvent*) { emit left(); }

}  // namespace lq::studio
