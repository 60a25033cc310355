// The texture selector: thumbnails of the textures, a preview of the chosen
// one on the current picture, its scale and strength. "Apply texture" puts it
// on the current result once; both "Apply texture" and "Cancel" remember the
// choice, which the "Add texture" switch then puts on every result.
#pragma once

#include <QPushButton>

#include "engine/gfx/image.h"
#include "ui/tools/thumbnail_list.h"
#include "ui/tools/tool_choices.h"
#include "ui/widgets/number_box.h"
#include "ui/widgets/tool_panel.h"

namespace lq {
class EffectDriver;
}

namespace lq::studio {

class TexturePreview;

class TextureSelector : public ToolPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 742, kHeight = 500;

  TextureSelector(EffectDriver& driver, SideToolChoices& choices, QWidget* parent);

  // Fills the thumbnails from the texture list and restores the stored choice.
  void LoadTextures();
  void Select(int index);
  int selectedIndex() const;
  Image selectedTexture() const { return selected_; }

  // Remembers the highlighted texture, strength and scale.
  void StoreChoice();
  void Apply();
  void Cancel();
  // Opens the file dialog.
  void BrowseCustomTexture();
  // Reads the file (on a worker) and adds it to the list; loadFinished tells
  // the outcome. False when a load is already in progress.
  bool LoadCustomTexture(const QString& fileName);

  ThumbnailList* thumbnails() const { return list_; }
  TexturePreview* preview() const { return preview_; }
  NumberBox* scaleBox() const { return scale_; }
  NumberBox* strengthBox() const { return strength_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }

 signals:
  // "Apply texture" with a texture chosen: put it on the current result.
  void textureSelected(const lq::Image& texture, int strength, float scale);
  // The panel is done; the host closes it (queued).
  void closeRequested();
  void messageRequested(const QString& text);
  void loadFinished(bool added);

 protected:
  void showEvent(QShowEvent*) override;
  // Enter applies, Escape cancels, wherever the focus is in the panel.
  void keyPressEvent(QKeyEvent*) override;

 private:
  EffectDriver& driver_;
  SideToolChoices& choices_;
  ThumbnailList* list_;
  TexturePreview* preview_;
  NumberBox* scale_;
  NumberBox* strength_;
  QPushButton* load_;
  QPushButton* cancel_;
  QPushButton* apply_;
  Image selected_;
  bool loading_ = false;
  bool finished_ = false;  // applied or cancelled
};

}  // namespace lq::studio
