// "Resize": the new pixel size of the picture, typed in pixels or percent,
// with the aspect ratio locked or free.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "ui/widgets/number_box.h"
#include "ui/widgets/tool_panel.h"

namespace lq::studio {

class ResizePanel : public ToolPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 342, kHeight = 189;
  static constexpr double kMaxPixels = 20000, kMaxPercent = 1000;
  static constexpr int kTypingMs = 120;

  explicit ResizePanel(QWidget* parent = nullptr);

  // The picture's size: boxes show it at 100 %, nothing linked yet.
  void SetInitialSize(int width, int height);
  // Focuses the width-percent box with its text selected.
  void FocusPercentBox();

  NumberBox* widthPixels() const { return widthPx_; }
  NumberBox* heightPixels() const { return heightPx_; }
  NumberBox* widthPercent() const { return widthPct_; }
  NumberBox* heightPercent() const { return heightPct_; }
  QCheckBox* lockAspectRatio() const { return lock_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  double aspectRatio() const { return ratio_; }
  // The controls in Tab order.
  QList<QWidget*> tabRing() const;

  // OK (once): settles what was typed, then reports the size.
  void Accept();
  void Reject();

 signals:
  void confirmed(int width, int height);
  void cancelled();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void Link(NumberBox* changed, double value);
  void SettleTyping();
  void SetBox(NumberBox* box, double value);

  NumberBox* widthPx_;
  NumberBox* heightPx_;
  NumberBox* widthPct_;
  NumberBox* heightPct_;
  QCheckBox* lock_;
  QPushButton* cancel_;
  QPushButton* ok_;
  QTimer timer_;
  NumberBox* lastEdited_ = nullptr;
  bool updating_ = false;
  bool done_ = false;
  int originalWidth_ = 0, originalHeight_ = 0;
  double ratio_ = 1;
};

}  // namespace lq::studio
