// The small panels around the main window: the update panel, the donation
// panel with its scrolling button caption, and the fading status notice.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

#include "ui/widgets/panel_parts.h"

namespace lq::studio {

class MarqueeLabel;

class UpdatePanel : public FloatingPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 369, kHeight = 210;
  // `site` is the caption of the button that opens the home page.
  UpdatePanel(const QString& site, QWidget* parent);
  void ShowVersions(const QString& remote, const QString& local);
  QString message() const { return text_->text(); }
  QPushButton* siteButton() const { return site_; }
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  void visitRequested();

 protected:
  void keyPressEvent(QKeyEvent*) override;

 private:
  // The message for the versions last shown, in the interface language.
  void ShowMessage();

  QLabel* text_;
  QPushButton *cancel_, *site_;
  QString remote_, local_;
};

class DonationPanel : public FloatingPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 488, kHeight = 486;
  explicit DonationPanel(QWidget* parent);
  // Shows it centred with the button focused; its caption scrolls when it
  // does not fit.
  void Open();
  void Close();
  QPushButton* coffeeButton() const { return coffee_; }
  QPushButton* cancelButton() const { return cancel_; }
  MarqueeLabel* caption() const { return caption_; }
  // Shows a caption of the program's own instead of the stored one.
  void SetCaption(const QString& text);

 signals:
  void donateRequested();

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  // The message and what depends on the caption, in the interface language.
  void ShowTexts();

  QLabel* text_;
  QPushButton *coffee_, *cancel_;
  MarqueeLabel* caption_;
};

// A line at the bottom of the workspace that shows a short notice and fades
// away after 3 s, over 2 s.
class FadingNotice : public QLabel {
  Q_OBJECT

 public:
  explicit FadingNotice(QWidget* parent);
  void Show(const QString& text);

 private:
  QGraphicsOpacityEffect* effect_;
  QPropertyAnimation fade_;
  QTimer delay_;
};

}  // namespace lq::studio
