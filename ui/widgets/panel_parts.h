// Pieces of the floating panels that sit inside the main window (text,
// print, update, donation): a rounded panel the user can drag by its
// background, and its buttons, captions and input styles.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace lq::studio {

class FloatingPanel : public QWidget {
  Q_OBJECT

 public:
  FloatingPanel(QSize size, unsigned fillArgb, QWidget* parent);
  // Keeps the panel inside its parent after a move or a parent resize.
  void KeepInside();
  void CentreInParent();
  bool draggingPanel() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  unsigned fill_;
  bool dragging_ = false;
  QPointF lastGlobal_;
};

// Blue for the main action, slate for the others.
QPushButton* MakePanelButton(const QString& text, bool primary, QWidget* parent);

// A plain push button whose caption is set smaller, down to 11 pixels, when a
// translation is too long for its width, instead of being cut at both ends.
QPushButton* NewFittingButton(const QString& text, QWidget* parent);
QLabel* MakePanelLabel(const QString& text, int pixels, QWidget* parent, bool dim = false);
// Style sheet for line edits, combo boxes and lists on a dark panel.
QString PanelInputStyle();

}  // namespace lq::studio
