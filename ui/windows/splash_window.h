// The splash window shown while the program starts, reused as the about
// window. At start-up it fades out by itself after a few seconds; shown
// again as the about window it stays plainly visible until clicked or until
// another window becomes active.
#pragma once

#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace lq::studio {

class SplashWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 514, kHeight = 513;
  static constexpr int kStartupMs = 5500;

  explicit SplashWindow(const QString& version, QWidget* parent = nullptr);

  // Shows the start-up splash centred on the primary screen; it fades and
  // hides itself.
  void ShowAtStartup();
  // Shows the about window centred over `over`, at full opacity.
  void ShowAbout(QWidget* over);
  bool startupRunning() const { return startupTimer_.isActive(); }
  bool aboutMode() const { return about_; }
  QString version() const { return version_; }
  QLabel* tagline() const { return tagline_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void StopStartup();

  QString version_;
  QLabel* tagline_;
  QTimer startupTimer_, fadeDelay_;
  QPropertyAnimation fade_;
  bool about_ = false;
};

}  // namespace lq::studio
