// The main menu opened from the tool bar's "Menu" button (F10), and the
// language pop-up beside its "Language" entry.
#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

#include "ui/main/commands.h"

class QScrollArea;

namespace lq::studio {

class MarqueeLabel;

// One entry: its caption (scrolling when too wide) and its shortcut text.
class MenuRow : public QWidget {
  Q_OBJECT

 public:
  MenuRow(const MenuEntry& entry, QWidget* parent);
  Command command() const { return command_; }
  MarqueeLabel* caption() const { return caption_; }
  QLabel* keys() const { return keys_; }
  bool marquee() const { return marquee_; }

 signals:
  void clicked(Command c);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Command command_;
  bool marquee_;
  MarqueeLabel* caption_;
  QLabel* keys_;
  bool hovered_ = false;
};

class MainMenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;  // room for the longer translations
  static constexpr int kMinHeight = 200;

  explicit MainMenu(QWidget* parent);
  const std::vector<MenuRow*>& rows() const { return rows_; }
  MenuRow* row(Command c) const;
  int fullHeight() const { return fullHeight_; }
  // Opens at (x, y) limited to the parent's height, or closes.
  void Toggle(QPoint topLeft);
  // Places it at (x, y) with the height rule, without showing it.
  void Place(QPoint topLeft);
  void Close();
  void SetupMarquee();
  void TeardownMarquee();
  int marqueeStates() const { return marqueeStates_; }
  // Something else the pointer may move to without closing the menu.
  void SetCompanion(QWidget* w) { companion_ = w; }

 signals:
  void triggered(Command c);
  void closed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  std::vector<MenuRow*> rows_;
  QScrollArea* scroll_;
  QWidget* companion_ = nullptr;
  int fullHeight_ = 0;
  int marqueeStates_ = 0;
};

// Fourteen native language names; a click picks one.
class LanguagePopup : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 160, kHeight = 365;
  explicit LanguagePopup(QWidget* parent);
  QLabel* option(int index) const { return options_[size_t(index)]; }

 signals:
  void picked(int index);
  void left();

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  std::vector<QLabel*> options_;
};

}  // namespace lq::studio
