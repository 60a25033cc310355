// Switching the interface language while the windows are open.
#include <QApplication>
#include <QCursor>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include "diag/log.h"
#include "i18n/translate.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/tools_panel.h"
#include "ui/main/tool_bar.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/translated.h"
#include "ui/windows/periphery_panels.h"

namespace lq::studio {

namespace {

// The label used in the log: the main window is "Self", and any other window is its object name
// or, when that is empty, its class name.
std::string WindowName(QWidget* w, QWidget* main) {
  if (w == main) return "Self";
  return w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString();
}

// Qt's own texts in its dialogs (the file chooser's buttons and labels)
// follow the language too, where the system has Qt's translations.
void UseQtTranslations(const std::string& code) {
  // Holds the one installed qtbase translator across calls. The old one is removed first, so at
  // most one is ever installed.
  static std::unique_ptr<QTranslator> current;
  if (current) QCoreApplication::removeTranslator(current.get());
  current.reset();
  // English needs no translator, because Qt's own texts are English.
  if (code == "en") return;
  auto t = std::make_unique<QTranslator>();
  // If loading or installing fails, t is destroyed at the end of the function and nothing stays
  // installed.
  if (t->load(QLocale(QString::fromStdString(code)), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(t.get()))
    current = std::move(t);
}

}  // namespace

// The marquees are torn down first, because the texts they scroll are about to change. Windows go
// back to English, the table is rebuilt, the windows are translated and the code-built texts are
// refreshed. Any exception falls back to English everywhere. The marquees are set up again on both
// paths, and false means the fallback happened.
bool MainWindow::SwitchLanguage(const std::string& code) {
  const std::string place = "SwitchLanguage(" + code + ")";
  Log(">>> SwitchLanguage(" + code + ") begin. Current=" + GetCurrentLanguage());
  bool ok = true;
  try {
    Log("  A: TeardownMenuMarquee");
    LogFmt("  TeardownMenuMarquee: %d states", menu_->marqueeStates());
    menu_->TeardownMarquee();
    Log("  B: TeardownCoffeeBtnMarquee");
    if (donationPanel_) donationPanel_->caption()->Teardown();
    Log("  C: TeardownUILabelMarquee");
    TeardownUILabelMarquee();
    Log("  D: TeardownExpanderMarquee");
    TeardownExpanderMarquee();
    // Windows that join while we switch are walked too: the list is read
    // again at each pass.
    if (GetCurrentLanguage() != "en") {
      for (QWidget* w : TranslatedWindows::Instance().Windows()) {
        Log("  " + std::string(w == this ? "E" : "G") + ": RevertComponent(" + WindowName(w, this) + ")");
        RevertComponent(w);
      }
    }
    Log("  H: ClearTranslations + SetCurrentLanguage");
    ClearTranslations();
    SetCurrentLanguage(code);
    UseQtTranslations(code);
    if (code != "en") {
      Log("  I: select TargetMemo for " + code);
      // Without texts for this code, the language is still recorded, but every window stays in
      // English.
      if (const std::vector<std::string>* texts = LanguageTexts(code)) {
        Log("  J: BuildTranslations");
        BuildTranslations(EnglishTexts(), *texts);
        for (QWidget* w : TranslatedWindows::Instance().Windows()) {
          Log("  " + std::string(w == this ? "K" : "M") + ": TranslateComponent(" + WindowName(w, this) + ")");
          TranslateComponent(w);
        }
      }
    }
    Log("  P: ListBox text updates");
    Log("  Q: gallery toggle");
    Log("  R: cbScaleMode + Param labels");
    Log("  S: TextToolEdit prompt");
    // Texts built in code follow the new language.
    TranslatedWindows::Instance().RefreshAll();
    TranslatedWindows::Instance().NotifySwitched();
  } catch (const std::exception& e) {
    LogException(place, e);
    ok = false;
  } catch (...) {
    Log("!! EXCEPTION in " + place + ": unknown");
    ok = false;
  }
  if (!ok) {
    // Half-switched windows are worse than English ones: go back to English
    // everywhere and finish the steps below.
    ClearTranslations();
    SetCurrentLanguage("en");
    UseQtTranslations("en");
    for (QWidget* w : TranslatedWindows::Instance().Windows()) {
      // Each window is reverted inside its own try, so one failure does not stop the others.
      try {
        RevertComponent(w);
      } catch (const std::exception& e) {
        LogException(place, e);
      }
    }
  }
  Log("  N: SetupUILabelMarquee");
  SetupUILabelMarquee();
  Log("  O: SetupExpanderMarquee");
  SetupExpanderMarquee();
  // The menu's marquee is rebuilt only while the menu is shown.
  if (menu_->isVisible()) {
    Log("  T: SetupMenuMarquee (menu visible)");
    menu_->SetupMarquee();
  }
  Log("  U: re-apply \u25B6 marker");
  for (QWidget* w : TranslatedWindows::Instance().Windows()) w->update();
  toolsPanel_->update();
  for (QWidget* c : toolsPanel_->findChildren<QWidget*>()) c->update();
  Log("<<< SwitchLanguage done");
  return ok;
}

// Compares the first two letters in lower case, so "de_DE" gives "de". Only two-letter codes in
// the list can match, if several match the last one wins, and with no match the language is
// English.
void MainWindow::DetectAndSetSystemLanguage(const QString& localeName) {
  const QString prefix = localeName.left(2).toLower();
  std::string found = "en";
  for (const LanguageInfo& l : Languages())
    if (prefix == QString::fromLatin1(l.code)) found = l.code;
  SwitchLanguage(found);
}

// The popup is built once, and clicking again hides it. It opens 5 px right of the menu's frame,
// and its top is clamped to the window. For example, with a window 600 high, kHeight 300 and y
// 400, the top becomes 295.
void MainWindow::LanguageMIClick() {
  if (!languagePopup_) {
    languagePopup_ = new LanguagePopup(this);
    connect(languagePopup_, &LanguagePopup::picked, this, &MainWindow::LangOptionClick);
    connect(languagePopup_, &LanguagePopup::left, this, [this] {
      // Back over the menu keeps both open; anywhere else closes both.
      if (menu_->isVisible() && menu_->rect().contains(menu_->mapFromGlobal(QCursor::pos()))) return;
      languagePopup_->hide();
      menu_->Close();
    });
    menu_->SetCompanion(languagePopup_);
  }
  if (languagePopup_->isVisible()) {
    languagePopup_->hide();
    return;
  }
  MenuRow* entry = menu_->row(Command::Language);
  QPoint at = entry ? entry->mapTo(this, QPoint(entry->width() + 5, 0)) : menu_->geometry().topRight();
  // Beside the menu's frame, never over it (the row may end under the frame).
  if (!menu_->isVisible() || at.x() < menu_->x() + menu_->width() + 5) at.setX(menu_->x() + menu_->width() + 5);
  int top = at.y();
  if (top + LanguagePopup::kHeight > height() - 5) top = std::max(5, height() - LanguagePopup::kHeight - 5);
  languagePopup_->move(at.x(), top);
  languagePopup_->show();
  languagePopup_->raise();
}

// An index out of range switches nothing, but the popup and the menu still close.
void MainWindow::LangOptionClick(int index) {
  const auto& langs = Languages();
  if (index >= 0 && index < int(langs.size())) SwitchLanguage(langs[size_t(index)].code);
  if (languagePopup_) languagePopup_->hide();
  menu_->Close();
}

}  // namespace lq::studio
