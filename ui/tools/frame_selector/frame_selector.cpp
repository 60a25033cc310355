/*
 * Builds the frame chooser panel: a thumbnail list, a preview, a colour field, a margin box and
 * four buttons. Choosing a thumbnail loads that frame and its window into the preview. The margin
 * box and the colour field repaint the preview as they change. Each way out (Apply, Cancel,
 * brushstrokes) first sets finished_ so that later exits are ignored, then writes the choice into
 * the shared SideToolChoices before emitting its signal. LoadFrames reads that stored choice back
 * when the panel is filled.
 */
#include "ui/tools/frame_selector/frame_selector.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>

#include "effects/overlay/frame.h"
#include "engine/driver.h"
#include "engine/random.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_text.h"
#include "ui/tools/frame_selector/frame_preview.h"

namespace lq::studio {

// --- ColorBox ---

ColorBox::ColorBox(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_Hover);
  // A click opens the chooser. The colour changes only when the dialog confirms one.
  connect(this, &QAbstractButton::clicked, this, &ColorBox::Choose);
}

void ColorBox::SetColor(QColor c) {
  // Setting the same colour again neither repaints nor emits colorChanged.
  if (c == color_) return;
  color_ = c;
  update();
  emit colorChanged(c);
}

void ColorBox::Choose() {
  // open() returns at once. The dialog deletes itself when closed, and only a confirmed colour
  // (colorSelected) reaches SetColor.
  auto* dlg = new QColorDialog(color_, this);
  dlg->setObjectName("marginColorDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setOption(QColorDialog::DontUseNativeDialog);
  dlg->setWindowTitle(Tr("margin color"));
  connect(dlg, &QColorDialog::colorSelected, this, &ColorBox::SetColor);
  dlg->open();
}

void ColorBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Drawn like the panels' number boxes beside it.
  p.setPen(QPen(hasFocus() || underMouse() ? theme::Argb(theme::kAccent) : QColor(0xFF4B5563u), 1));
  p.setBrush(theme::Argb(theme::kWorkspace));
  p.drawRoundedRect(r, 8, 8);
  // The swatch is 34 by 18, 8 px from the left and centred vertically. The hex text fills the
  // space after it, leaving 30 px on the right for the chevron.
  const QRectF swatch(8, (height() - 18) / 2.0, 34, 18);
  p.setPen(QPen(QColor(255, 255, 255, 90), 1));
  p.setBrush(color_);
  p.drawRoundedRect(swatch, 4, 4);
  p.setPen(theme::Argb(theme::kText));
  p.setFont(theme::UiFont(14));
  p.drawText(QRectF(swatch.right() + 10, 0, width() - swatch.right() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft,
             color_.name(QColor::HexRgb).toUpper());
  // A small chevron: the field opens a chooser.
  p.setPen(QPen(theme::Argb(theme::kTextDim), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double cx = width() - 16, cy = height() / 2.0;
  p.drawPolyline(QPolygonF({QPointF(cx - 4, cy - 2), QPointF(cx, cy + 2), QPointF(cx + 4, cy - 2)}));
}

// --- FrameSelector ---

FrameSelector::FrameSelector(EffectDriver& driver, SideToolChoices& choices, QWidget* parent)
    : ToolPanel(kWidth, kHeight, parent), driver_(driver), choices_(choices) {
  setObjectName("frameSelector");
  AddLabel("Click on your chosen frame", QRect(40, 16, 410, 34), 18, true);

  list_ = new ThumbnailList(this);
  list_->move(40, 60);
  connect(list_, &ThumbnailList::clicked, this, &FrameSelector::Select);

  // The preview sits in a light rounded mat.
  auto* mat = new QWidget(this);
  mat->setObjectName("frameMat");
  mat->setAttribute(Qt::WA_StyledBackground);
  mat->setStyleSheet("#frameMat { background: #E5E7EB; border-radius: 12px; }");
  mat->setGeometry(498, 84, 210, 210);
  preview_ = new FramePreview(mat);
  preview_->move(5, 5);

  AddLabel("margin color", QRect(44, 342, 190, 22), 13);
  color_ = new ColorBox(this);
  color_->setGeometry(42, 366, 195, 30);
  AddLabel("margin size", QRect(251, 342, 190, 22), 13);
  marginBox_ = new NumberBox(0, kMaxMargin, 0, this);
  marginBox_->setValue(150);
  marginBox_->setGeometry(249, 366, 201, 30);
  // The colour and margin boxes are reached by the pointer; Tab goes round the buttons.
  marginBox_->setFocusPolicy(Qt::ClickFocus);
  // Both signals update the preview, so it follows each keystroke before the typed value is
  // committed.
  connect(marginBox_, &NumberBox::textTyped, this, [this] { preview_->SetMargin(TypedMargin()); });
  connect(marginBox_, &QDoubleSpinBox::valueChanged, this, [this] { preview_->SetMargin(TypedMargin()); });
  connect(color_, &ColorBox::colorChanged, preview_, &FramePreview::SetMarginColor);
  // The margin was set to 150 before these connections existed, so the preview is told once here.
  preview_->SetMargin(marginBox_->value());

  load_ = AddButton("Load custom frame", QRect(40, 405, 410, 40), false);
  brush_ = AddButton("Apply brushstrokes frame", QRect(40, 461, 410, 40), false);
  cancel_ = AddButton("Cancel", QRect(498, 350, 210, 40), false);
  apply_ = AddButton("Apply frame", QRect(498, 405, 210, 96), true);
  apply_->setFont(theme::UiFont(17, QFont::DemiBold));
  connect(load_, &QPushButton::clicked, this, &FrameSelector::BrowseCustomFrame);
  connect(brush_, &QPushButton::clicked, this, &FrameSelector::ApplyBrushstrokes);
  connect(cancel_, &QPushButton::clicked, this, &FrameSelector::Cancel);
  connect(apply_, &QPushButton::clicked, this, &FrameSelector::Apply);
  setTabOrder(load_, brush_);
  setTabOrder(brush_, cancel_);
  setTabOrder(cancel_, apply_);
  LoadFrames();
}

void FrameSelector::keyPressEvent(QKeyEvent* e) {
  // Return and Enter are handled here and accepted; other keys go to ToolPanel.
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Apply(); break;
    case Qt::Key_Escape: Cancel(); break;
    default: ToolPanel::keyPressEvent(e); return;
  }
  e->accept();
}

double FrameSelector::TypedMargin() const {
  // This starts from the committed value, which TypedValue may replace with the text typed so far.
  double v = marginBox_->value();
  marginBox_->TypedValue(&v);
  return v;
}

void FrameSelector::AddThumbnail(int index) {
  ToolPictureList& frames = choices_.FrameList;
  // The callback reads through a reference to choices_.FrameList, so that list has to stay alive
  // while the thumbnail list can still call it.
  list_->Add(frames.name(index), [&frames, index](QSize s, qreal dpr) { return frames.thumbnail(index, s, dpr); });
}

// Clears the selection and the preview, rebuilds every thumbnail, and restores the stored margin,
// colour and entry. With no stored entry found it falls back to the first thumbnail. With an empty
// list `at` stays -1, and nothing is selected.
void FrameSelector::LoadFrames() {
  list_->Clear();
  selected_ = Image();
  aperture_ = {0, 0, 1, 1};
  preview_->SetFrame({}, aperture_);
  for (int i = 0; i < choices_.FrameList.size(); ++i) AddThumbnail(i);
  list_->Prepare();
  const TFrameSettings& s = choices_.Frame;
  int at = -1;
  if (s.StoredSettingsValid) {
    marginBox_->setValue(s.StoredFrameSize);
    color_->SetColor(QColor::fromRgba(s.StoredFrameColor));
    // The stored number is one-based; StoreChoice writes i + 1.
    at = FindStoredEntry(choices_.FrameList, QString::fromStdString(s.StoredFrameName), s.StoredFrameNumber,
                         s.StoredFrameIsCustom);
  }
  if (at < 0 && list_->count() > 0) at = 0;
  if (at >= 0) Select(at);
  list_->ScrollTo(at);
}

void FrameSelector::Select(int index) {
  // An index out of range, -1 included, is ignored.
  if (index < 0 || index >= list_->count()) return;
  list_->Select(index);
  selected_ = choices_.FrameList.image(index);
  aperture_ = FramePreviewAperture(selected_);
  preview_->SetFrame(selected_, aperture_);
}

int FrameSelector::selectedIndex() const { return list_->selected(); }

// The box holds a double; the signals carry it rounded to an int.
int FrameSelector::margin() const { return int(Round(marginBox_->value())); }

TAlphaColor FrameSelector::marginColor() const { return color_->color().rgba(); }

void FrameSelector::StoreChoice() {
  // Committing first makes a half-typed margin count.
  marginBox_->CommitText();
  TFrameSettings& s = choices_.Frame;
  s.StoredSettingsValid = true;
  const int i = list_->selected();
  // With no thumbnail selected, the last stored frame is kept, while the size and colour are
  // always overwritten.
  if (i >= 0) {
    s.StoredFrameName = choices_.FrameList.name(i).toStdString();
    s.StoredFrameIsCustom = choices_.FrameList.custom(i);
    s.StoredFrameNumber = i + 1;
  }
  s.StoredFrameSize = float(marginBox_->value());
  s.StoredFrameColor = marginColor();
}

void FrameSelector::Apply() {
  // A second Enter may come before the overlay has gone: the panel ends once.
  if (finished_) return;
  finished_ = true;
  StoreChoice();
  // With no frame to apply, this ends like Cancel, after the choice has been stored.
  if (list_->selected() < 0 || !selected_) {
    emit closeRequested();
    return;
  }
  // The blurred overlay stays up while the pictures are framed.
  hide();
  emit frameSelected(selected_, margin(), marginColor());
}

void FrameSelector::Cancel() {
  if (finished_) return;
  finished_ = true;
  StoreChoice();
  emit closeRequested();
}

void FrameSelector::ApplyBrushstrokes() {
  if (finished_) return;
  finished_ = true;
  StoreChoice();
  emit brushstrokesFrameRequested(marginColor(), margin());
}

void FrameSelector::BrowseCustomFrame() {
  // While a read is running, no second dialog is opened.
  if (loading_) return;
  auto* dlg = new QFileDialog(this, Tr("Load custom frame"));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("frameFileDialog");
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setNameFilters(QStringList{Tr("PNG Image") + " (*.png)"});
  // The dialog is not modal and returns at once; a chosen file goes to LoadCustomFrame.
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { LoadCustomFrame(f); });
  dlg->open();
}

bool FrameSelector::LoadCustomFrame(const QString& fileName) {
  // This returns false when a read is already running and true once a read has started. The load
  // button stays disabled and the cursor busy until the callback runs.
  if (loading_) return false;
  loading_ = true;
  load_->setEnabled(false);
  setCursor(Qt::BusyCursor);
  ReadToolPictureAsync(fileName, ToolPictureKind::Frame, this, [this, fileName](const ToolPictureFile& r) {
    // The busy state is cleared before the result is looked at, so a failed read also leaves the
    // panel usable.
    loading_ = false;
    load_->setEnabled(true);
    unsetCursor();
    if (!r.image) {
      emit messageRequested(Tr("Error: ") + QString::fromStdString(r.error));
      emit loadFinished(false);
      return;
    }
    // AddCustom returns the new entry's index, which is then used for the thumbnail, the selection
    // and the scroll.
    const int at = choices_.FrameList.AddCustom(ToolPictureName(fileName), r.image);
    AddThumbnail(at);
    Select(at);
    list_->ScrollTo(at);
    emit loadFinished(true);
  });
  return true;
}

}  // namespace lq::studio
