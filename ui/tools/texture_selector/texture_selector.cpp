/*
 * Builds the texture panel, which has four parts. A thumbnail list holds one cell for each entry
 * of choices_.TextureList, in the same order. A preview shows the driver's VIrImage with the
 * highlighted texture on it. Scale and strength boxes update the preview as they change. Clicks
 * reach Select, which keeps selected_ and the preview in step with the list's highlight. Apply and
 * Cancel both run StoreChoice and then ask the host to close; finished_ lets only the first of
 * them act. Custom textures are read off the UI thread and appended to the picture list and the
 * thumbnails at the same index.
 */
#include "ui/tools/texture_selector/texture_selector.h"

#include <QFileDialog>
#include <QKeyEvent>

#include "engine/driver.h"
#include "engine/random.h"
#include "ui/widgets/file_filters.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_text.h"
#include "ui/tools/texture_selector/texture_preview.h"

namespace lq::studio {

TextureSelector::TextureSelector(EffectDriver& driver, SideToolChoices& choices, QWidget* parent)
    : ToolPanel(kWidth, kHeight, parent), driver_(driver), choices_(choices) {
  setObjectName("textureSelector");
  AddLabel("Click on your chosen texture", QRect(40, 16, 410, 34), 18, true);

  // Clicks go straight to Select with the clicked index; ThumbnailList::Select emits nothing, so
  // selecting from code never loops back here.
  list_ = new ThumbnailList(this);
  list_->move(40, 60);
  connect(list_, &ThumbnailList::clicked, this, &TextureSelector::Select);

  preview_ = new TexturePreview(this);
  preview_->move(496, 88);
  // The preview starts on the driver's current picture; showEvent sets it again each time the
  // panel appears.
  preview_->SetPicture(driver_.VIrImage);

  AddLabel("scale", QRect(42, 354, 190, 22), 13);
  scale_ = new NumberBox(0.1, 10, 2, this);
  scale_->setValue(1);
  scale_->setSingleStep(0.1);
  scale_->setGeometry(40, 380, 190, 32);
  AddLabel("strength", QRect(42, 416, 190, 22), 13);
  strength_ = new NumberBox(0, 100, 0, this);
  strength_->setValue(50);
  strength_->setGeometry(40, 442, 190, 32);
  // The preview follows the boxes as they are typed into, with the numbers
  // they stand for (clamped).
  auto follow = [this] {
    double v = scale_->value();
    scale_->TypedValue(&v);
    preview_->SetScale(float(v));
    v = strength_->value();
    strength_->TypedValue(&v);
    preview_->SetStrength(int(Round(v)));
  };
  for (NumberBox* box : {scale_, strength_}) {
    connect(box, &NumberBox::textTyped, this, follow);
    connect(box, &QDoubleSpinBox::valueChanged, this, follow);
  }
  // Ctrl+wheel over the preview scales the grain with the zoom.
  connect(preview_, &TexturePreview::scaleStepped, this, [this](double f) {
    // Committing the typed text first makes the step multiply what the box shows, e.g. a typed 1.5
    // with f = 1.2 gives 1.8.
    scale_->CommitText();
    scale_->setValue(scale_->value() * f);
  });

  load_ = AddButton("Load custom texture", QRect(250, 380, 200, 32), false);
  cancel_ = AddButton("Cancel", QRect(250, 442, 200, 32), false);
  apply_ = AddButton("Apply texture", QRect(496, 364, 200, 110), true);
  apply_->setFont(theme::UiFont(17, QFont::DemiBold));
  connect(load_, &QPushButton::clicked, this, &TextureSelector::BrowseCustomTexture);
  connect(cancel_, &QPushButton::clicked, this, &TextureSelector::Cancel);
  connect(apply_, &QPushButton::clicked, this, &TextureSelector::Apply);

  setTabOrder(scale_, strength_);
  setTabOrder(strength_, load_);
  setTabOrder(load_, cancel_);
  setTabOrder(cancel_, apply_);
  // Runs once by hand so the preview holds the default values; the stored values that LoadTextures
  // may set then reach it through valueChanged.
  follow();
  LoadTextures();
}

void TextureSelector::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Apply(); break;
    case Qt::Key_Escape: Cancel(); break;
    default: ToolPanel::keyPressEvent(e); return;
  }
  e->accept();
}

void TextureSelector::showEvent(QShowEvent* e) {
  ToolPanel::showEvent(e);
  preview_->SetPicture(driver_.VIrImage);
}

void TextureSelector::LoadTextures() {
  // Starts from no thumbnails, no texture and an empty preview texture, so a refill keeps no stale
  // highlight.
  list_->Clear();
  selected_ = Image();
  preview_->SetTexture({});
  ToolPictureList& textures = choices_.TextureList;
  for (int i = 0; i < textures.size(); ++i)
    list_->Add(textures.name(i), [&textures, i](QSize s, qreal dpr) { return textures.thumbnail(i, s, dpr); });
  list_->Prepare();
  const TextureChoice& c = choices_.Texture;
  if (c.StoredTextureSettingsValid) {
    strength_->setValue(driver_.StoredTextureStrength);
    scale_->setValue(driver_.StoredTextureScale);
    // StoredTextureNumber is one-based (StoreChoice writes index + 1), so a stored 4 is checked
    // first at index 3.
    const int at =
        FindStoredEntry(textures, c.StoredTextureName, c.StoredTextureNumber, c.StoredTextureIsCustom);
    if (at >= 0) {
      Select(at);
      list_->ScrollTo(at);
    }
  }
  // With nothing restored, the second texture is picked when there are at least two, otherwise the
  // only one; an empty list leaves nothing selected.
  if (list_->selected() < 0 && list_->count() > 0) Select(list_->count() > 1 ? 1 : 0);
}

void TextureSelector::Select(int index) {
  // Out-of-range indexes are ignored, leaving the highlight, selected_ and the preview as they
  // were.
  if (index < 0 || index >= list_->count()) return;
  list_->Select(index);
  selected_ = choices_.TextureList.image(index);
  preview_->SetTexture(selected_);
}

int TextureSelector::selectedIndex() const { return list_->selected(); }

void TextureSelector::StoreChoice() {
  // What the boxes show is what is stored and applied.
  scale_->CommitText();
  strength_->CommitText();
  TextureChoice& c = choices_.Texture;
  // The settings count as stored even with no thumbnail highlighted; then only strength and scale
  // change and the earlier name and number stay.
  c.StoredTextureSettingsValid = true;
  const int i = list_->selected();
  if (i >= 0) {
    c.StoredTextureName = choices_.TextureList.name(i);
    c.StoredTextureIsCustom = choices_.TextureList.custom(i);
    // E.g. the highlight at index 3 is stored as number 4.
    c.StoredTextureNumber = i + 1;
  }
  driver_.StoredTextureStrength = float(strength_->value());
  driver_.StoredTextureScale = float(scale_->value());
  // An empty selected_ leaves the driver's earlier bitmap in place.
  if (selected_) driver_.StoredTextureBitmap = selected_;
}

void TextureSelector::Apply() {
  // A second Enter may come before the overlay has gone: the panel ends once.
  if (finished_) return;
  finished_ = true;
  StoreChoice();
  // Without a chosen texture Apply acts like Cancel: the choice is stored but nothing is put on
  // the result.
  if (list_->selected() >= 0 && selected_)
    emit textureSelected(selected_, int(Round(strength_->value())), float(scale_->value()));
  emit closeRequested();
}

void TextureSelector::Cancel() {
  if (finished_) return;
  finished_ = true;
  StoreChoice();
  emit closeRequested();
}

void TextureSelector::BrowseCustomTexture() {
  // While a custom texture is being read, the load button is disabled and no second dialog opens.
  if (loading_) return;
  auto* dlg = new QFileDialog(this, Tr("Load custom texture"));
  // open() returns at once; the dialog deletes itself when closed and passes the chosen file on
  // through fileSelected.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("textureFileDialog");
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setNameFilters(ImageOpenFilters());
  connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { LoadCustomTexture(f); });
  dlg->open();
}

bool TextureSelector::LoadCustomTexture(const QString& fileName) {
  // Returns false and starts nothing while a read is under way; otherwise returns true at once and
  // reports the outcome later through loadFinished.
  if (loading_) return false;
  loading_ = true;
  load_->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // The callback runs only while this panel still exists, so it may touch the widgets; it clears
  // the busy state first on both outcomes.
  ReadToolPictureAsync(fileName, ToolPictureKind::Texture, this, [this, fileName](const ToolPictureFile& r) {
    loading_ = false;
    load_->setEnabled(true);
    unsetCursor();
    if (!r.image) {
      // The list stays as it was.
      emit messageRequested(Tr("Error: ") + QString::fromStdString(r.error));
      emit loadFinished(false);
      return;
    }
    ToolPictureList& textures = choices_.TextureList;
    // AddCustom appends and list_->Add appends too, so at is also the new thumbnail's index.
    const int at = textures.AddCustom(ToolPictureName(fileName), r.image);
    // Only the new thumbnail joins: what the boxes hold now is kept.
    list_->Add(textures.name(at), [&textures, at](QSize s, qreal dpr) { return textures.thumbnail(at, s, dpr); });
    Select(at);
    list_->ScrollTo(at);
    emit loadFinished(true);
  });
  return true;
}

}  // namespace lq::studio
