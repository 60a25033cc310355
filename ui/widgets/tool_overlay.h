// The layer that shows one side-tool panel over the main window.
//
// How a panel uses it (through MainWindow::ShowOverlay / CloseOverlay):
//  - Build the panel as a parentless QWidget of fixed size with its own dark
//    rounded background. ShowOverlay(panel) takes it over in every case: it
//    shows it centred over a blurred, darkened snapshot of the window and
//    gives it the keyboard focus, or, while another panel is open, refuses
//    and deletes it at once. Check MainWindow::OverlayVisible() before building a
//    costly panel.
//  - While a panel is open the window behind it gets no mouse and no keys:
//    keys the panel leaves unhandled stop here, window shortcuts do not fire,
//    and Tab / Shift+Tab cycle through the panel's own controls (a panel with
//    its own order overrides focusNextPrevChild). Handle Enter and Escape in
//    the panel's keyPressEvent.
//  - End with CloseOverlay(), from the panel's own click or key handler if
//    need be: the panel is hidden at once and deleted on the next turn of the
//    event loop. Guard the panel's commit so that it runs once (a second
//    Enter may arrive before the deletion).
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace lq::studio {

class ToolOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr float kBlurSigma = 10;
  static constexpr double kCornerRadius = 15;
  static constexpr int kShadeAlpha = 0x64;

  // A hidden child of `window` covering it.
  explicit ToolOverlay(QWidget* window);

  // See the comment at the top. False when refused.
  bool ShowPanel(QWidget* panel);
  // Hides the overlay and deletes the panel later. Nothing when closed.
  void ClosePanel();
  bool isOpen() const { return isVisible() && panel_; }
  QWidget* panel() const { return panel_; }
  // The picture behind the panel (device pixels).
  const QImage& backdrop() const { return backdrop_; }

  // A snapshot of a window made into the backdrop: blurred with sigma 10,
  // clipped to the window's rounded body, darkened by black at alpha 0x64.
  static QImage MakeBackdrop(const QImage& snapshot, double devicePixelRatio);

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void PlacePanel();

  QPointer<QWidget> panel_;
  QImage backdrop_;
};

}  // namespace lq::studio
