// Texts that follow the interface language while windows are open.
//
// A widget shown in the user's language keeps its English text (the key of
// the translation table) beside it; every translation starts from that key,
// never from a caption read back. Windows and panels join one registry, and a
// language switch walks every registered window: a window created later is
// switched along with the rest as soon as it registers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QComboBox;
class QWidget;

namespace lq::studio {

// Shows `english` (translated) as the widget's text and remembers it as the
// key. `prefix`/`suffix` are shown around it untranslated ("▶ ", "  ▼").
// Works for labels, buttons, scrolling labels and group boxes.
void SetTextKey(QWidget* w, const QString& english, const QString& prefix = {}, const QString& suffix = {});
// The same for the hint (tool tip), the placeholder of an edit, and a
// top-level window's title.
void SetHintKey(QWidget* w, const QString& english);
void SetPlaceholderKey(QWidget* w, const QString& english);
void SetTitleKey(QWidget* w, const QString& english);
// A list box item keyed by its own data rather than by its position.
void AddKeyedItem(QComboBox* box, const QString& english, const QVariant& data = {});
// The English key of a widget's text; empty when it has none (or lost it
// because the program changed the text itself).
QString TextKey(const QWidget* w);
// The text a widget shows now (labels, buttons, scrolling labels).
QString ShownText(const QWidget* w);

// How a key is shown: translated (or English), "&&" shown as one ampersand,
// leading spaces that made room for an icon dropped.
QString DisplayText(const QString& english, bool translated);

// Translates every keyed text of `root` and its children from its key.
// A text the program changed since it was last set here is stale: it is
// logged, left as it is and no longer touched by translation or revert.
// Returns the number of components looked at.
int TranslateComponent(QWidget* root);
// Shows every keyed text of `root` and its children in English again (stale
// texts excepted). A window never translated is left unchanged.
int RevertComponent(QWidget* root);

// The one registry of translated windows and panels.
class TranslatedWindows : public QObject {
  Q_OBJECT

 public:
  static TranslatedWindows& Instance();
  // Joins `root` (kept until it is destroyed) and shows it in the current
  // language at once.
  // `refresh` rebuilds texts made in code after each switch.
  void Register(QWidget* root, std::function<void()> refresh = {});
  // Runs every window's refresh (a switch's last step).
  void RefreshAll();
  // Registered windows still alive, in joining order.
  std::vector<QWidget*> Windows() const;
  // Sent when a language switch has finished, for texts built in code.
  void NotifySwitched() { emit languageSwitched(); }

 signals:
  void languageSwitched();

 private:
  struct Entry {
    QPointer<QWidget> window;
    std::function<void()> refresh;
  };
  std::vector<Entry> windows_;
};

inline void RegisterTranslated(QWidget* root, std::function<void()> refresh = {}) {
  TranslatedWindows::Instance().Register(root, std::move(refresh));
}

}  // namespace lq::studio
