// The look shared by side-tool panels: a dark rounded card with a title, and
// the panel's buttons and labels in the window's colours. A panel derives
// from ToolPanel, lays its controls out at fixed positions and is shown with
// MainWindow::ShowOverlay (tool_overlay.h).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace lq::studio {

// A check box drawn in the window's colours: a rounded box, filled with the
// accent colour and ticked when checked.
class PanelCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit PanelCheckBox(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A drop-down list in the window's colours with a chevron of its own.
class PanelComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PanelComboBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class ToolPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr unsigned kFill = 0xFF111827;
  static constexpr unsigned kBoxFill = 0xFF314158;
  static constexpr double kRadius = 15;

  ToolPanel(int width, int height, QWidget* parent = nullptr);

  // A label in the panel's type; `pixels` is the font size.
  QLabel* AddLabel(const QString& text, const QRect& geometry, int pixels = 14, bool bold = false);
  // "Apply"-like buttons in the accent colour, others in the row colour.
  QPushButton* AddButton(const QString& text, const QRect& geometry, bool primary);
  PanelCheckBox* AddCheckBox(const QString& text, const QRect& geometry);
  // A rounded box in the settings colour behind a group of controls.
  QWidget* AddBox(const QRect& geometry);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace lq::studio
