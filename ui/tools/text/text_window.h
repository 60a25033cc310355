// The floating text window: the line to write, its font family, size, bold
// and italic, colour and drop shadow, and "Cancel" / "Apply text". The edit
// box is the model of the style; the window reports each change by a signal
// and the main window passes it to the text layer on the workspace.
#pragma once

#include <QColor>
#include <QTimer>

#include "ui/widgets/panel_parts.h"

class QLineEdit;
class QListWidget;

namespace lq::studio {

class IconButton;
class ToggleSwitch;

class TextWindow : public FloatingPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 386, kHeight = 400;
  static constexpr int kMinSize = 4, kMaxSize = 400;

  explicit TextWindow(QWidget* parent);

  QLineEdit* edit() const { return edit_; }
  QListWidget* familyList() const { return families_; }
  QLineEdit* sizeBox() const { return sizeBox_; }
  IconButton* boldButton() const { return bold_; }
  IconButton* italicButton() const { return italic_; }
  IconButton* colorButton() const { return colorButton_; }
  ToggleSwitch* shadowSwitch() const { return shadow_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }
  QWidget* colorPopup() const { return colorPopup_; }

  QString text() const;
  QString family() const { return family_; }
  double fontSize() const { return size_; }
  bool bold() const { return bold_on_; }
  bool italic() const { return italic_on_; }
  QColor color() const { return color_; }
  bool shadow() const;

  // Fills the family list once; false when the system has no fonts.
  bool PopulateFamilies(const QStringList& families);
  bool familiesFilled() const { return filled_; }
  void SetFamily(const QString& family);
  // A typed size: numbers are clamped to 4-400, anything else is ignored.
  // Returns whether the size changed.
  bool SubmitSizeText(const QString& typed);
  // Sets the size from a handle drag; the box shows at most 400.
  void ShowDraggedSize(double size);
  void StepSize(int delta);
  void SetColor(const QColor& c);

  // The colour bar under the colour button fades in and out while shown.
  void StartPulse();
  double pulseOpacity() const { return pulse_; }

 signals:
  void textEdited(const QString& text);
  void styleChanged();
  void applyRequested();  // the button
  void enterPressed();    // Enter in the edit
  void cancelRequested();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void ApplyEditFont();
  void PulseTick();
  void ToggleColorPopup();

  QLineEdit* edit_;
  QListWidget* families_;
  QLineEdit* sizeBox_;
  IconButton *minus_, *plus_, *bold_, *italic_, *colorButton_;
  ToggleSwitch* shadow_;
  QPushButton *cancel_, *apply_;
  QWidget* colorPopup_;
  QString family_ = "Arial";
  double size_ = 24;
  bool bold_on_ = false, italic_on_ = false;
  QColor color_ = QColor::fromRgba(0xBFFFFFFF);
  bool filled_ = false;
  QTimer pulseTimer_;
  double pulse_ = 0, pulseTarget_ = 1;
};

}  // namespace lq::studio
