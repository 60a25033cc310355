/*
 * Keeps widget texts tied to English keys, so they can be shown again in any language. The keyed
 * setters store the key and any prefix or suffix as dynamic properties on the widget, show the
 * current translation, and record the text they set. Walk later revisits a root and all its
 * descendants and rebuilds each text from its key. It treats a text the program has replaced since
 * as stale and drops its key. The registry holds windows through QPointer, prunes dead ones on
 * each registration and translates a newly joined root when the language is not "en".
 */
#include "ui/widgets/translated.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

#include "diag/log.h"
#include "i18n/translate.h"
#include "ui/widgets/marquee_label.h"

namespace lq::studio {

namespace {

// Dynamic properties kept on each widget, so they live and die with it.
constexpr const char* kTextKey = "lqTextKey";
// Prefix and suffix are stored so that every later pass can rebuild the whole caption around a new
// translation.
constexpr const char* kPrefix = "lqTextPrefix";
constexpr const char* kSuffix = "lqTextSuffix";
constexpr const char* kShown = "lqTextShown";  // what translation last set
constexpr const char* kHintKey = "lqHintKey";
// Plays for tool tips the part that kShown plays for texts.
constexpr const char* kHintShown = "lqHintShown";
constexpr const char* kPlaceholderKey = "lqPlaceholderKey";
constexpr const char* kTitleKey = "lqTitleKey";
// List items carry their key in this role.
constexpr int kItemKeyRole = Qt::UserRole + 771;

// Other widget types are left unchanged.
void SetShown(QWidget* w, const QString& text) {
  if (auto* m = qobject_cast<MarqueeLabel*>(w))
    m->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(text);
}

// Only the key is translated. With prefix "▶ " and key "Layers", the result is "▶ " followed by
// the shown form of "Layers".
QString Compose(const QWidget* w, const QString& key, bool translated) {
  return w->property(kPrefix).toString() + DisplayText(key, translated) + w->property(kSuffix).toString();
}

void SetPlaceholder(QWidget* w, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setPlaceholderText(text);
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlaceholderText(text);
  else if (auto* t = qobject_cast<QTextEdit*>(w))
    t->setPlaceholderText(text);
}

std::string Name(const QWidget* w) {
  return w->objectName().isEmpty() ? std::string() : w->objectName().toStdString();
}

// One pass over `root` and its children; `translated` picks the language.
int Walk(QWidget* root, bool translated, const char* what) {
  // findChildren searches recursively, so every descendant is visited. The root is put first, as
  // index 0 in the log.
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  LogFmt(translated ? "  %s(%s \"%s\"): %d components, dict=%d entries" : "  %s(%s \"%s\"): %d components", what,
         root->metaObject()->className(), Name(root).c_str(), int(all.size()), int(TranslationCount()));
  for (int i = 0; i < all.size(); ++i) {
    QWidget* w = all[i];
    const QString key = w->property(kTextKey).toString();
    if (!key.isEmpty()) {
      // Suppose the program set a label to "3 layers" after translation last showed "Layers"
      // there. The two texts differ, so the key is dropped for good: TextKey then returns empty
      // and later passes skip the widget.
      const QString now = ShownText(w), was = w->property(kShown).toString();
      if (now != was) {
        // The program set this text itself after we did: it is its text now.
        LogFmt("    [%d] %s STALE: was \"%s\" now \"%s\"", i, w->metaObject()->className(), was.toUtf8().constData(),
               now.toUtf8().constData());
        w->setProperty(kTextKey, QVariant());
      } else {
        const QString text = Compose(w, key, translated);
        if (!translated)
          LogFmt("    [%d] %s \"%s\" Text<-\"%s\"", i, w->metaObject()->className(), Name(w).c_str(),
                 text.toUtf8().constData());
        SetShown(w, text);
        w->setProperty(kShown, text);
      }
    }
    const QString hint = w->property(kHintKey).toString();
    if (!hint.isEmpty()) {
      if (w->toolTip() != w->property(kHintShown).toString()) {
        w->setProperty(kHintKey, QVariant());
      } else {
        // Unlike texts, hints are not passed through DisplayText, so their ampersands and spaces
        // are kept.
        const QString text = translated ? QString::fromStdString(Translate(hint.toStdString())) : hint;
        w->setToolTip(text);
        w->setProperty(kHintShown, text);
      }
    }
    const QString placeholder = w->property(kPlaceholderKey).toString();
    // Placeholders, titles and list items keep no record of what was shown, so they are rewritten
    // from their keys on every pass.
    if (!placeholder.isEmpty()) SetPlaceholder(w, DisplayText(placeholder, translated));
    const QString title = w->property(kTitleKey).toString();
    if (!title.isEmpty()) w->setWindowTitle(DisplayText(title, translated));
    if (auto* box = qobject_cast<QComboBox*>(w)) {
      // Only items added through AddKeyedItem have a key; other items keep their text.
      for (int k = 0; k < box->count(); ++k) {
        const QString itemKey = box->itemData(k, kItemKeyRole).toString();
        if (!itemKey.isEmpty()) box->setItemText(k, DisplayText(itemKey, translated));
      }
    }
    w->update();
  }
  return int(all.size());
}

}  // namespace

// For example, "  Copy && Paste" shown in English becomes "Copy & Paste": the doubled ampersand is
// halved and the surrounding spaces are trimmed.
QString DisplayText(const QString& english, bool translated) {
  QString t = translated ? QString::fromStdString(Translate(english.toStdString())) : english;
  return t.replace("&&", "&").trimmed();
}

QString ShownText(const QWidget* w) {
  if (auto* m = qobject_cast<const MarqueeLabel*>(w)) return m->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  return {};
}

// The text is shown in the current language at once and recorded as kShown. A later pass compares
// against it to tell whether the program has replaced the text since.
void SetTextKey(QWidget* w, const QString& english, const QString& prefix, const QString& suffix) {
  w->setProperty(kTextKey, english);
  w->setProperty(kPrefix, prefix);
  w->setProperty(kSuffix, suffix);
  const QString text = Compose(w, english, true);
  SetShown(w, text);
  w->setProperty(kShown, text);
}

void SetHintKey(QWidget* w, const QString& english) {
  const QString text = QString::fromStdString(Translate(english.toStdString()));
  w->setProperty(kHintKey, english);
  w->setToolTip(text);
  w->setProperty(kHintShown, text);
}

void SetPlaceholderKey(QWidget* w, const QString& english) {
  w->setProperty(kPlaceholderKey, english);
  SetPlaceholder(w, DisplayText(english, true));
}

void SetTitleKey(QWidget* w, const QString& english) {
  w->setProperty(kTitleKey, english);
  w->setWindowTitle(DisplayText(english, true));
}

// The item just added is the last one. Its key goes in a role of its own, apart from `data` in
// Qt::UserRole, so the key stays with the item rather than with its position.
void AddKeyedItem(QComboBox* box, const QString& english, const QVariant& data) {
  box->addItem(DisplayText(english, true), data);
  box->setItemData(box->count() - 1, english, kItemKeyRole);
}

QString TextKey(const QWidget* w) { return w->property(kTextKey).toString(); }

// A null root gives 0. An exception is logged with the root's name and then thrown on.
int TranslateComponent(QWidget* root) {
  if (!root) return 0;
  try {
    return Walk(root, true, "TranslateComponent");
  } catch (const std::exception& e) {
    LogException("TranslateComponent(" + Name(root) + ")", e);
    throw;
  }
}

int RevertComponent(QWidget* root) {
  if (!root) return 0;
  try {
    return Walk(root, false, "RevertComponent");
  } catch (const std::exception& e) {
    LogException("RevertComponent(" + Name(root) + ")", e);
    throw;
  }
}

TranslatedWindows& TranslatedWindows::Instance() {
  static TranslatedWindows registry;
  return registry;
}

// Entries whose window was destroyed are pruned first. A root that is already present only has its
// refresh replaced, when one is given, and is not translated again.
void TranslatedWindows::Register(QWidget* root, std::function<void()> refresh) {
  if (!root) return;
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const Entry& e) { return !e.window; }),
                 windows_.end());
  for (Entry& e : windows_)
    if (e.window == root) {
      if (refresh) e.refresh = std::move(refresh);
      return;
    }
  windows_.push_back({root, std::move(refresh)});
  // Texts set through the keyed setters already follow the language; this
  // catches a window keyed before a switch finished.
  if (GetCurrentLanguage() != "en") TranslateComponent(root);
}

void TranslatedWindows::RefreshAll() {
  // Entries whose window is gone, or that have no refresh, are skipped.
  for (Entry e : windows_)
    if (e.window && e.refresh) e.refresh();
}

std::vector<QWidget*> TranslatedWindows::Windows() const {
  std::vector<QWidget*> out;
  for (const Entry& e : windows_)
    if (e.window) out.push_back(e.window.data());
  return out;
}

}  // namespace lq::studio
