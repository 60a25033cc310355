// Switching the interface language with windows open, the main menu, the
// language pop-up and the key table.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSet>
#include <QTemporaryDir>

#include <set>
#include <stdexcept>

#include "i18n/translate.h"
#include "tests/studio/studio_test.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/main_menu.h"
#include "ui/main/script_runs.h"
#include "ui/main/tool_bar.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/file_filters.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/number_box.h"
#include "ui/widgets/translated.h"
#include "ui/windows/periphery_panels.h"
#include "ui/windows/print_window.h"
#include "ui/windows/script_editor.h"
#include "ui/windows/splash_window.h"

namespace lq::studio::test {

namespace {

// Every text the user can read in a window: captions, hints, placeholders,
// titles and list items.
QStringList ReadableTexts(QWidget* root) {
  // The root itself is read along with every widget below it.
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  QStringList out;
  for (QWidget* w : all) {
    // The shown text, tooltip and window title are collected for every widget, even when empty.
    // Empty entries are removed at the end.
    out << ShownText(w) << w->toolTip() << w->windowTitle();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) out << e->placeholderText();
    if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->placeholderText();
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  }
  // A message of several lines is read line by line.
  QStringList lines;
  // Splitting on newlines lets each line of a message match a single keyed text. Blank lines and
  // empty texts are then removed.
  for (const QString& t : out) lines << t.split('\n');
  lines.removeAll(QString());
  return lines;
}

// Reads only the windows registered with TranslatedWindows. The test's own readable() reads its
// windows directly, so it also catches a window left out of the registry.
QStringList AllReadable() {
  QStringList out;
  for (QWidget* w : TranslatedWindows::Instance().Windows()) out << ReadableTexts(w);
  return out;
}

// Texts of `code` as shown (trimmed, "&" single), leaving out any that the
// other languages named share.
QSet<QString> OnlyIn(const std::string& code, std::initializer_list<const char*> others) {
  // Each text is normalised the way a label shows it: "&&" becomes "&" and surrounding spaces are
  // trimmed. For example, " Save && Quit " becomes "Save & Quit". Subtracting the other languages'
  // texts means a word spelt the same in two languages is not reported as left over. The empty
  // string is removed because empty texts are read everywhere.
  QSet<QString> own, shared;
  for (const std::string& t : *LanguageTexts(code)) own << QString::fromStdString(t).replace("&&", "&").trimmed();
  for (const char* o : others)
    for (const std::string& t : *LanguageTexts(o)) shared << QString::fromStdString(t).replace("&&", "&").trimmed();
  own.subtract(shared);
  own.remove(QString());
  return own;
}

}  // namespace

class TestLanguage : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> w_;

 private slots:
  // Every test starts with a fresh window holding a small 64×48 picture.
  void init() {
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 64, 48)));
  }
  void cleanup() {
    // The current language is global, read by the free function GetCurrentLanguage, so each test
    // ends in English and later tests start from the same language.
    if (w_) w_->SwitchLanguage("en");
    CloseMessages(w_.get());
    w_.reset();
  }

  // fr -> de: no French caption, hint or item survives in any window, the
  // script editor, text tool, print window, about window, update and
  // donation panels included; de -> en: every keyed text is English again.
  void switchesEveryOpenWindow() {
    SplashWindow about("4.20");
    w_->SetSplash(&about);
    // The guard is declared after `about`, so it runs first and unregisters the splash before
    // `about` is destroyed.
    const auto forget = qScopeGuard([&] { w_->SetSplash(nullptr); });
    w_->ShowScriptEditor();
    QVERIFY(w_->scriptRuns()->editor());
    w_->SelectEffect(101);
    w_->ToggleTextTool();
    w_->TogglePrintWindow();
    w_->ShowAbout();
    // The update panel is shown with version 4.21 available and 4.20 current, so its message names
    // 4.21.
    w_->updatePanel()->ShowVersions("4.21", "4.20");
    w_->Execute(Command::Donation);
    TextWindow* text = w_->textWindow();
    PrintWindow* print = w_->printWindow();
    UpdatePanel* update = w_->updatePanel();
    DonationPanel* donation = w_->donationPanel();
    // All four panels must be open before any switch, or the test would not show that open windows
    // follow a switch.
    QVERIFY(text->isVisible() && print->isVisible() && update->isVisible() && donation->isVisible());
    // Read straight from the windows, so that one left out of the registry
    // is read all the same.
    QList<QWidget*> roots = {w_.get(), &about, w_->scriptRuns()->editor()};
    auto readable = [&] {
      QStringList out;
      for (QWidget* r : roots) out << ReadableTexts(r);
      return out;
    };
    // One text of each window, as the language shows it.
    auto eachWindowShows = [&](const char* where) {
      // The language name is added to failure messages so a failure shows which switch it came
      // from.
      const QString w = QString(" (") + where + ")";
      // Every expectation uses DisplayText with true for the same key, so this one lambda serves
      // fr, de and en.
      QCOMPARE(text->edit()->placeholderText(), DisplayText("Enter your text here", true));
      QCOMPARE(text->applyButton()->text(), DisplayText("Apply text", true));
      QCOMPARE(text->boldButton()->toolTip(), DisplayText("Bold", true));
      QCOMPARE(print->printButton()->text(), DisplayText("Print", true));
      QCOMPARE(print->scalingBox()->itemText(0), DisplayText("Best Fit", true));
      QCOMPARE(print->scalingBox()->itemText(1), DisplayText("Stretch to Fill", true));
      QCOMPARE(print->scalingBox()->itemText(2), DisplayText("Original Size", true));
      // The last printer entry is compared with PdfEntry() rather than with a keyed text.
      QCOMPARE(print->printerBox()->itemText(print->printerBox()->count() - 1), PrintWindow::PdfEntry());
      QCOMPARE(about.tagline()->text(), DisplayText("Turns photographs into drawings and paintings.", true));
      // The update message is compared by its start only, after "%s" is replaced with the offered
      // version.
      QVERIFY2(update->message().startsWith(DisplayText("Version %s is available.", true).replace("%s", "4.21")),
               qPrintable(update->message() + w));
      QCOMPARE(update->cancelButton()->text(), DisplayText("Cancel", true));
      QCOMPARE(donation->caption()->text(), DisplayText("         Buy me a coffee", true));
      // The coffee button's accessible name follows the caption, so screen readers hear the
      // translated text.
      QCOMPARE(donation->coffeeButton()->accessibleName(), donation->caption()->text());
    };
    QVERIFY(w_->SwitchLanguage("fr"));
    eachWindowShows("fr");
    // A failed QCOMPARE returns only from the lambda it is in. Checking currentTestFailed stops
    // the test here instead of piling up further failures.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(print->printButton()->text(), QString("Imprimer"));
    QCOMPARE(w_->toolBar()->openButton()->toolTip(), QString::fromUtf8("Ouvrir une image"));
    // Either the known French caption, or whatever Translate gives for the key, is enough.
    QVERIFY(AllReadable().contains(QString::fromUtf8("Éditeur de script")) ||
            AllReadable().contains(QString::fromStdString(Translate("Script Editor"))));

    // Only the start of the tab is compared, because the arrow after the caption is not part of
    // the key.
    QVERIFY(w_->gallery()->tab()->text().startsWith(QString::fromStdString(Translate(
        w_->gallery()->expanded() ? "Hide gallery" : "Show gallery"))));
    QVERIFY(w_->SwitchLanguage("de"));
    QVERIFY(w_->gallery()->tab()->text().startsWith(QString::fromStdString(Translate(
        w_->gallery()->expanded() ? "Hide gallery" : "Show gallery"))));
    // Only texts unique to French are looked for after the switch to German, so wording shared
    // with German or English does not count as left over.
    const QSet<QString> french = OnlyIn("fr", {"de", "en"});
    for (const QString& t : readable()) QVERIFY2(!french.contains(t), qPrintable("French left: " + t));
    eachWindowShows("de");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(print->printButton()->text(), QString("Drucken"));
    QCOMPARE(w_->toolBar()->openButton()->toolTip(), QString::fromUtf8("Bild öffnen"));
    // Parameter labels follow too.
    int keyed = 0;
    // Every keyed widget in a registered window must show its key's text in German. Requiring more
    // than 30 keeps the check from passing on nearly nothing.
    for (QWidget* root : TranslatedWindows::Instance().Windows())
      for (QWidget* c : root->findChildren<QWidget*>())
        if (!TextKey(c).isEmpty()) {
          ++keyed;
          QVERIFY2(ShownText(c).contains(DisplayText(TextKey(c), true)), qPrintable(TextKey(c)));
        }
    QVERIFY(keyed > 30);

    QVERIFY(w_->SwitchLanguage("en"));
    // English needs no translation table, so switching back empties it.
    QCOMPARE(TranslationCount(), size_t(0));
    for (QWidget* root : TranslatedWindows::Instance().Windows())
      for (QWidget* c : root->findChildren<QWidget*>())
        if (!TextKey(c).isEmpty()) QVERIFY2(ShownText(c).contains(DisplayText(TextKey(c), false)), qPrintable(TextKey(c)));
    QCOMPARE(w_->toolBar()->openButton()->toolTip(), QString("Open image"));
    // German texts shared with English are allowed to remain. Those unique to German must be gone.
    const QSet<QString> german = OnlyIn("de", {"en"});
    for (const QString& t : readable()) QVERIFY2(!german.contains(t), qPrintable("German left: " + t));
    eachWindowShows("en");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(print->scalingBox()->itemText(1), QString("Stretch to Fill"));
    QCOMPARE(text->edit()->placeholderText(), QString("Enter your text here"));
    QCOMPARE(about.tagline()->text(), QString("Turns photographs into drawings and paintings."));
  }

  // The file dialogs' filter names are shown in the chosen language in every
  // list; the patterns after them stay as they are.
  void fileDialogFiltersAreTranslated() {
    // The guard restores English and clears the table even when a failed comparison returns early.
    auto restore = qScopeGuard([] {
      SetCurrentLanguage("en");
      ClearTranslations();
    });
    // The English lists are built before any switch. Each entry is a name followed by " (" and its
    // patterns.
    const QStringList english = QtFilters(kOpenFilter) + QtFilters(kSaveFilter) + QtFilters(kPresetFilter) +
                                ImageOpenFilters() + ImageOpenFilters("Image files", "All files");
    for (const LanguageInfo& l : Languages()) {
      if (std::string(l.code) == "en") continue;
      SetCurrentLanguage(l.code);
      // The language is set first, then the table is built from the English texts to that
      // language's texts.
      BuildTranslations(EnglishTexts(), *LanguageTexts(l.code));
      const QStringList shown = QtFilters(kOpenFilter) + QtFilters(kSaveFilter) + QtFilters(kPresetFilter) +
                                ImageOpenFilters() + ImageOpenFilters("Image files", "All files");
      QCOMPARE(shown.size(), english.size());
      for (int i = 0; i < shown.size(); ++i) {
        // The name is the text before the first " (", and the patterns are everything from there
        // on. For example, "All files (*)" splits into "All files" and " (*)".
        const QString name = shown[i].section(" (", 0, 0), patterns = shown[i].mid(name.size());
        // In every language other than English, every filter name must differ from its English
        // name.
        QVERIFY2(name != english[i].section(" (", 0, 0), qPrintable(QString(l.code) + ": " + shown[i]));
        // The patterns must stay byte for byte as in English.
        QCOMPARE(patterns, english[i].mid(english[i].section(" (", 0, 0).size()));
      }
    }
    SetCurrentLanguage("fr");
    BuildTranslations(EnglishTexts(), *LanguageTexts("fr"));
    QCOMPARE(QtFilters(kOpenFilter).last(), QString("Tous les fichiers (*)"));
  }

  void systemLocaleAtStart_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    // Expected results: the region is dropped (pt_BR gives pt), case is ignored (RU gives ru), and
    // sv_SE, C and an empty locale all end in English.
    QTest::newRow("pt-BR") << "pt_BR" << "pt";
    QTest::newRow("sv-SE") << "sv_SE" << "en";
    QTest::newRow("C") << "C" << "en";
    QTest::newRow("upper case") << "RU" << "ru";
    QTest::newRow("empty") << "" << "en";
  }
  void systemLocaleAtStart() {
    QFETCH(QString, locale);
    QFETCH(QString, code);
    w_->DetectAndSetSystemLanguage(locale);
    QCOMPARE(QString::fromStdString(GetCurrentLanguage()), code);
    const QString hint = w_->toolBar()->undoButton()->toolTip();
    // The Undo tooltip reads "Undo" only when the detected language is English, which shows the
    // tool bar really switched.
    QCOMPARE(hint == "Undo", code == "en");
    QCOMPARE(hint, QString::fromStdString(Translate("Undo")));
  }

  // A text the program changed after the last translation is its own: no
  // switch and no revert brings back an older caption.
  void changedTextsAreNotReverted() {
    w_->ShowScriptEditor();
    ScriptEditor* ed = w_->scriptRuns()->editor();
    // A script with an unknown command fails and leaves an error in the status line. This is a
    // text the program set itself.
    ed->setScriptText("no-such-command 12");
    QTest::mouseClick(ed->runButton(), Qt::LeftButton);
    const QString error = ed->statusText();
    QVERIFY(!error.isEmpty());
    CloseMessages(ed);

    // A keyed label that the program later overwrites with its own text.
    auto* zoom = new QLabel(w_.get());
    SetTextKey(zoom, "Undo");
    QVERIFY(w_->SwitchLanguage("fr"));
    QCOMPARE(zoom->text(), QString("Annuler"));
    // The text is set after the translation, so it now belongs to the program and switching must
    // leave it alone.
    zoom->setText("250%");
    QVERIFY(w_->SwitchLanguage("de"));
    QVERIFY(w_->SwitchLanguage("en"));
    QCOMPARE(zoom->text(), QString("250%"));
    // The script editor's error status also survives the switches unchanged.
    QCOMPARE(ed->statusText(), error);
    // Keyed again by the program, it follows the language once more.
    SetTextKey(zoom, "Redo");
    QVERIFY(w_->SwitchLanguage("de"));
    QCOMPARE(zoom->text(), QString::fromStdString(Translate("Redo")));
    delete zoom;
  }

  // Entries live with their widgets: a new widget (perhaps at a freed
  // address) keeps its own text; list items follow their own keys.
  void keysLiveWithTheirWidgets() {
    // Each of 50 rounds deletes a keyed label and creates an unkeyed one, possibly at the same
    // address. If a key entry outlived its widget, the new label would be given the translation of
    // "Crop". The language alternates between fr and de, so every switch is a real change.
    for (int i = 0; i < 50; ++i) {
      auto* a = new QLabel(w_.get());
      SetTextKey(a, "Crop");
      delete a;
      auto* b = new QLabel("photo-17.png", w_.get());
      QVERIFY(w_->SwitchLanguage(i % 2 ? "fr" : "de"));
      QCOMPARE(b->text(), QString("photo-17.png"));
      delete b;
    }
    // After the first item is removed the rest shift down one index. Each item keeps its own key:
    // index 0 is now "Multiply" and index 2 is "Lighten".
    auto* box = new QComboBox(w_.get());
    for (const char* k : {"Normal", "Multiply", "Darken", "Lighten"}) AddKeyedItem(box, k);
    box->removeItem(0);
    QVERIFY(w_->SwitchLanguage("fr"));
    QCOMPARE(box->itemText(0), QString::fromStdString(Translate("Multiply")));
    QCOMPARE(box->itemText(2), QString::fromStdString(Translate("Lighten")));
    QVERIFY(w_->SwitchLanguage("en"));
    QCOMPARE(box->itemText(1), QString("Darken"));
  }

  // A failure inside a switch is caught and logged; the windows end in
  // English, whole, and the marquees run again.
  void failedSwitchEndsInEnglish() {
    auto* panel = new QWidget(w_.get());
    auto* l = new QLabel(panel);
    SetTextKey(l, "Resize");
    bool fail = true;
    // The refresh callback throws while `fail` is set. The switch reports failure and leaves every
    // window fully in English.
    RegisterTranslated(panel, [&] {
      if (fail) throw std::runtime_error("refresh failed");
    });
    QVERIFY(!w_->SwitchLanguage("fr"));
    QCOMPARE(QString::fromStdString(GetCurrentLanguage()), QString("en"));
    QCOMPARE(l->text(), QString("Resize"));
    QCOMPARE(w_->toolBar()->openButton()->toolTip(), QString("Open image"));
    // Once the callback stops throwing, the same switch succeeds and the label is translated.
    fail = false;
    QVERIFY(w_->SwitchLanguage("fr"));
    QCOMPARE(l->text(), QString::fromStdString(Translate("Resize")));
    delete panel;
  }

  // A panel created after a switch joins with one call and shows the
  // current language; the next switch takes it along.
  void laterPanelsJoin() {
    QVERIFY(w_->SwitchLanguage("ja"));
    auto* panel = new QWidget(w_.get());
    auto* l = new QLabel(panel);
    SetTextKey(l, "Apply");
    // Registering without a callback translates the panel at once into the current language, here
    // Japanese.
    RegisterTranslated(panel);
    QCOMPARE(l->text(), QString::fromStdString(Translate("Apply")));
    QVERIFY(w_->SwitchLanguage("ru"));
    QCOMPARE(l->text(), QString::fromStdString(Translate("Apply")));
    // This confirms the Russian text really differs from English, so the comparison above is not
    // trivially true.
    QVERIFY(l->text() != "Apply");
    delete panel;
  }

  void switchDuringFullRun() {
    ScopedEffect slow(300, &SlowEffect::Proc);
    SlowEffect::Reset(30, 20);
    // This is the same number the local ScopedEffect was created with.
    w_->SelectEffect(300);
    QSignalSpy finished(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    // Both switches happen while the effect is already running, and the run must still finish.
    QVERIFY(WaitUntil([] { return SlowEffect::started.load() > 0; }));
    QVERIFY(w_->SwitchLanguage("tr"));
    QVERIFY(w_->SwitchLanguage("pl"));
    QVERIFY(WaitUntil([&] { return finished.count() > 0; }));
    // After the run the tool bar shows the last language switched to, Polish.
    QCOMPARE(w_->toolBar()->openButton()->toolTip(), QString::fromStdString(Translate("Open image")));
    QVERIFY(!w_->PictureBusy());
  }

  // The donation button's caption follows the language; when a language
  // words it too long for the button it scrolls, and back in English it
  // rests again.
  void donationCaptionScrollsWhenTooLong() {
    w_->Execute(Command::Donation);
    DonationPanel* d = w_->donationPanel();
    QVERIFY(d->isVisible());
    // In English the caption fits its button and does not scroll.
    QCOMPARE(d->caption()->text(), QString("Buy me a coffee"));
    QVERIFY(!d->caption()->IsScrolling());
    QVERIFY(w_->SwitchLanguage("ru"));
    QCOMPARE(d->caption()->text(), QString::fromUtf8("Угостите меня кофе"));
    // The caption scrolls exactly when its text is wider than the button by more than 1 px.
    QCOMPARE(d->caption()->IsScrolling(), d->caption()->TextWidth() > d->caption()->width() + 1);
    // A wordier translation than any list has.
    const std::string key = "         Buy me a coffee";
    // The table is replaced with a single entry, and TranslateComponent retranslates only this
    // panel. This forces a caption wider than any language list gives.
    BuildTranslations({key}, {"         Spendieren Sie mir einen Kaffee, damit die Pinsel in Bewegung bleiben"});
    TranslateComponent(d);
    QVERIFY(d->caption()->TextWidth() > d->caption()->width());
    QVERIFY(d->caption()->IsScrolling());
    // Back in English the caption fits again and stops scrolling.
    QVERIFY(w_->SwitchLanguage("en"));
    QCOMPARE(d->caption()->text(), QString("Buy me a coffee"));
    QVERIFY(!d->caption()->IsScrolling());
    QVERIFY(w_->SwitchLanguage("de"));
    // Closing the panel stops the marquee even in German, where the caption shows the German
    // list's own wording.
    d->Close();
    QVERIFY(!d->caption()->IsScrolling());
    QCOMPARE(d->caption()->text(), QString::fromUtf8("Spendier mir einen Kaffee"));
  }

  // With the menu open its marquee is set up again from the new captions;
  // closed, it stays down.
  void switchWithMenuOpen() {
    MainMenu* menu = w_->mainMenu();
    w_->Execute(Command::MainMenu);
    QVERIFY(menu->isVisible());
    QVERIFY(w_->SwitchLanguage("fr"));
    QVERIFY(menu->isVisible());
    // Switching while the menu is open rebuilds its marquees from the new captions.
    QVERIFY(menu->marqueeStates() > 0);
    QCOMPARE(menu->row(Command::Undo)->caption()->text(), QString("Annuler"));
    menu->Close();
    // Closing the menu removes every marquee. A switch made while it is closed creates none.
    QCOMPARE(menu->marqueeStates(), 0);
    QVERIFY(w_->SwitchLanguage("de"));
    QCOMPARE(menu->marqueeStates(), 0);
  }

  // Ctrl+L shows the pop-up beside the open menu; a pick switches and
  // closes both.
  void languagePopup() {
    // Ctrl+L opens the main menu together with the language pop-up.
    QTest::keyClick(w_.get(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(w_->mainMenu()->isVisible());
    // The menu opens below the tool bar. The pop-up sits to the right of the menu and at least 5
    // px above the window's bottom.
    QVERIFY(w_->mainMenu()->geometry().top() >= w_->toolBar()->geometry().bottom());
    LanguagePopup* pop = w_->languagePopup();
    QVERIFY(pop && pop->isVisible());
    QCOMPARE(pop->size(), QSize(160, 365));
    QVERIFY(pop->geometry().left() > w_->mainMenu()->geometry().right());
    QVERIFY(pop->geometry().bottom() <= w_->height() - 5);
    // Option 1 is German, and clicking it switches the language and closes both the pop-up and the
    // menu.
    QCOMPARE(pop->option(1)->text(), QString("Deutsch"));
    QTest::mouseClick(pop->option(1), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(GetCurrentLanguage()), QString("de"));
    QVERIFY(!pop->isVisible());
    QVERIFY(!w_->mainMenu()->isVisible());
  }

  void menuEntriesReachTheirCommands() {
    struct Row {
      const char* text;
      const char* keys;
      Command command;
    };
    const Row rows[] = {
        {"Open", "CTRL+O", Command::Open},
        {"Save", "CTRL+S", Command::Save},
        {"Print", "CTRL+P", Command::Print},
        {"Quit", "CTRL+Q", Command::Quit},
        {"Undo", "CTRL+Z", Command::Undo},
        {"Redo", "CTRL+SHIFT+Z", Command::Redo},
        {"Copy to clipboard", "CTRL+C", Command::Copy},
        {"Paste from clipboard", "CTRL+V", Command::Paste},
        {"View source image", "S", Command::SplitView},
        {"Swap Source/Result", "F12", Command::Swap},
        {"Combine source/result", "F11", Command::Combine},
        {"Batch mode", "CTRL+B", Command::Batch},
        {"Script Editor", "CTRL+E", Command::ScriptEditor},
        {"Online help", "F1", Command::OnlineHelp},
        {"About Lumaquill", "F2", Command::About},
        {"Check for update", "U", Command::CheckUpdate},
        {"How about a coffee?", "C", Command::Donation},
        {"Language", "CTRL+L", Command::Language},
    };
    std::vector<Command> seen;
    // The hook records every command dispatched during the test. It is cleared again at the end,
    // so later tests dispatch normally.
    w_->commandHook = [&](Command c) { seen.push_back(c); };
    // The table covers every menu row, so no row goes untested.
    QCOMPARE(w_->mainMenu()->rows().size(), std::size(rows));
    for (const Row& r : rows) {
      // The menu is opened for each row and closed after it, so Toggle always opens it rather than
      // closing it.
      w_->mainMenu()->Toggle(QPoint(10, 80));
      MenuRow* row = w_->mainMenu()->row(r.command);
      QVERIFY2(row, r.text);
      QCOMPARE(row->caption()->text(), QString(r.text));
      QCOMPARE(row->keys()->text(), QString(r.keys));
      seen.clear();
      QTest::mouseClick(row, Qt::LeftButton);
      // A click on a row dispatches exactly one command.
      QCOMPARE(seen.size(), size_t(1));
      QVERIFY2(seen[0] == r.command, r.text);
      w_->mainMenu()->Close();
    }
    // The tool bar's buttons reach theirs the same way.
    const std::pair<IconButton*, Command> buttons[] = {
        {w_->toolBar()->openButton(), Command::Open},   {w_->toolBar()->saveButton(), Command::Save},
        {w_->toolBar()->copyButton(), Command::Copy},   {w_->toolBar()->pasteButton(), Command::Paste},
        {w_->toolBar()->undoButton(), Command::Undo},   {w_->toolBar()->redoButton(), Command::Redo},
        {w_->toolBar()->splitButton(), Command::SplitView}, {w_->toolBar()->menuButton(), Command::MainMenu},
        {w_->toolBar()->closeProgramButton(), Command::Quit}, {w_->toolBar()->zoomInButton(), Command::ZoomIn},
        {w_->toolBar()->zoomOutButton(), Command::ZoomOut},
    };
    for (const auto& [b, c] : buttons) {
      seen.clear();
      QTest::mouseClick(b, Qt::LeftButton);
      QCOMPARE(seen.size(), size_t(1));
      QVERIFY(seen[0] == c);
    }
    w_->commandHook = nullptr;
  }

  // The menu is as tall as its entries, or as the window leaves room for,
  // never under 200.
  void menuHeightRule() {
    MainMenu* menu = w_->mainMenu();
    menu->Toggle(QPoint(10, 80));
    // The menu's height is either its full height or the room left below y = 80 minus a 10 px
    // margin, whichever is smaller. For example, a window 900 px tall with a full height of 1000
    // gives 810.
    QCOMPARE(menu->height(), std::min(menu->fullHeight(), w_->height() - 80 - 10));
    menu->Close();
    // Opening 50 px above the bottom leaves only 40 px of room, so the menu takes kMinHeight
    // instead.
    menu->Toggle(QPoint(10, w_->height() - 50));
    QCOMPARE(menu->height(), MainMenu::kMinHeight);
    menu->Close();
    // The height measured at start holds every entry in other scripts too.
    const QWidget* content = menu->findChild<QWidget*>("menuContent");
    QVERIFY(content);
    for (const char* code : {"ja", "zh", "ru"}) {
      QVERIFY(w_->SwitchLanguage(code));
      // The window is made tall enough that the menu's full height fits, so the room limit plays
      // no part.
      w_->resize(w_->width(), menu->fullHeight() + 200);
      menu->Toggle(QPoint(10, 80));
      // In Japanese, Chinese and Russian the content must fit within the menu with 2 px to spare.
      QVERIFY2(content->sizeHint().height() <= menu->height() - 2, code);
      menu->Close();
    }
  }

  void keysReachTheirCommands_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<int>("command");  // -1: none
    // Short names for the modifier bits, combined with | in the rows below.
    const int C = Qt::ControlModifier, S = Qt::ShiftModifier, A = Qt::AltModifier;
    struct R {
      const char* name;
      int key, mod;
      bool editing;
      int command;
    };
    // While an edit has focus, plain keys and Ctrl+C and Ctrl+V do nothing here. Ctrl+plus and F12
    // still act. Alt+L and Ctrl+L both give Language, and Ctrl+Shift+S also opens the script
    // editor.
    const R rows[] = {
        {"Ctrl+0", Qt::Key_0, C, false, int(Command::Zoom100)},
        {"keypad Ctrl+0", Qt::Key_0, C | Qt::KeypadModifier, false, int(Command::Zoom100)},
        {"0 alone", Qt::Key_0, 0, false, -1},
        {"minus", Qt::Key_Minus, 0, false, int(Command::ZoomOut)},
        {"6", Qt::Key_6, 0, false, int(Command::ZoomOut)},
        {"6 editing", Qt::Key_6, 0, true, -1},
        {"plus", Qt::Key_Plus, 0, false, int(Command::ZoomIn)},
        {"equals", Qt::Key_Equal, 0, false, int(Command::ZoomIn)},
        {"plus editing", Qt::Key_Plus, 0, true, -1},
        {"Ctrl+plus editing", Qt::Key_Plus, C, true, int(Command::ZoomIn)},
        {"Ctrl+B", Qt::Key_B, C, false, int(Command::Batch)},
        {"Ctrl+C", Qt::Key_C, C, false, int(Command::Copy)},
        {"Ctrl+C editing", Qt::Key_C, C, true, -1},
        {"C", Qt::Key_C, 0, false, int(Command::Donation)},
        {"C editing", Qt::Key_C, 0, true, -1},
        {"Ctrl+P", Qt::Key_P, C, false, int(Command::Print)},
        {"U", Qt::Key_U, 0, false, int(Command::CheckUpdate)},
        {"F1", Qt::Key_F1, 0, false, int(Command::OnlineHelp)},
        {"F2", Qt::Key_F2, 0, false, int(Command::About)},
        {"Ctrl+E", Qt::Key_E, C, false, int(Command::ScriptEditor)},
        {"Ctrl+F", Qt::Key_F, C, false, int(Command::Fit)},
        {"Ctrl+L", Qt::Key_L, C, false, int(Command::Language)},
        {"Alt+L", Qt::Key_L, A, false, int(Command::Language)},
        {"L", Qt::Key_L, 0, false, int(Command::RotateLeft)},
        {"L editing", Qt::Key_L, 0, true, -1},
        {"Ctrl+O", Qt::Key_O, C, false, int(Command::Open)},
        {"Ctrl+Q", Qt::Key_Q, C, false, int(Command::Quit)},
        {"Ctrl+R", Qt::Key_R, C, false, int(Command::Resize)},
        {"R", Qt::Key_R, 0, false, int(Command::RotateRight)},
        {"Ctrl+Shift+S", Qt::Key_S, C | S, false, int(Command::ScriptEditor)},
        {"Ctrl+S", Qt::Key_S, C, false, int(Command::Save)},
        {"S", Qt::Key_S, 0, false, int(Command::SplitView)},
        {"Ctrl+V", Qt::Key_V, C, false, int(Command::Paste)},
        {"Ctrl+V editing", Qt::Key_V, C, true, -1},
        {"Ctrl+Z", Qt::Key_Z, C, false, int(Command::Undo)},
        {"Ctrl+Shift+Z", Qt::Key_Z, C | S, false, int(Command::Redo)},
        {"Z alone", Qt::Key_Z, 0, false, -1},
        {"F10", Qt::Key_F10, 0, false, int(Command::MainMenu)},
        {"F11", Qt::Key_F11, 0, false, int(Command::Combine)},
        {"F12", Qt::Key_F12, 0, false, int(Command::Swap)},
        {"F12 editing", Qt::Key_F12, 0, true, int(Command::Swap)},
        {"unmapped", Qt::Key_J, C, false, -1},
    };
    for (const R& r : rows) QTest::newRow(r.name) << r.key << r.mod << r.editing << r.command;
  }
  void keysReachTheirCommands() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, editing);
    QFETCH(int, command);
    std::vector<Command> seen;
    w_->commandHook = [&](Command c) { seen.push_back(c); };
    QWidget* target = w_.get();
    std::unique_ptr<QComboBox> list;
    // A focused combo box makes the window report Editing. The test waits for that before sending
    // the key.
    if (editing) {
      list = std::make_unique<QComboBox>(w_.get());
      list->show();
      list->setFocus();
      // The window must be active for the focus to take effect.
      QApplication::setActiveWindow(w_.get());
      QVERIFY(WaitUntil([&] { return w_->Editing(); }));
      target = list.get();
    }
    // Sent to the window as a key the focused widget passed on.
    QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    // The press always goes to the window itself. The focused list only sets the editing state the
    // window must respect.
    QApplication::sendEvent(editing ? static_cast<QWidget*>(w_.get()) : target, &e);
    w_->commandHook = nullptr;
    // A command of −1 means the key must dispatch nothing.
    if (command < 0) {
      QCOMPARE(seen.size(), size_t(0));
    } else {
      QCOMPARE(seen.size(), size_t(1));
      QCOMPARE(int(seen[0]), command);
    }
  }

  // A press without a key code is mapped from its character.
  void charactersAreMapped() {
    std::vector<Command> seen;
    w_->commandHook = [&](Command c) { seen.push_back(c); };
    const std::pair<QString, int> cases[] = {{"l", int(Command::RotateLeft)}, {"+", int(Command::ZoomIn)},
                                            {"=", int(Command::ZoomIn)},      {"_", int(Command::ZoomOut)},
                                            {"-", int(Command::ZoomOut)},     {"#", -1}};
    for (const auto& [ch, cmd] : cases) {
      seen.clear();
      // Key code 0 with only text, so the command must come from the character. For example, "l"
      // gives RotateLeft and "#" gives nothing.
      QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, ch);
      QApplication::sendEvent(w_.get(), &e);
      if (cmd < 0)
        QVERIFY(seen.empty());
      else
        QVERIFY2(seen.size() == 1 && int(seen[0]) == cmd, qPrintable(ch));
    }
    w_->commandHook = nullptr;
  }

  // Typing "16" into the print window's margin box gives 16: the "6" goes to
  // the box, not to the zoom; the number boxes of the side tools likewise.
  void numberBoxesTakeDigits() {
    // Executing Print opens the print window. Executing it again below closes it.
    w_->Execute(Command::Print);
    PrintWindow* print = w_->printWindow();
    QVERIFY(print->isVisible());
    QApplication::setActiveWindow(w_.get());
    QDoubleSpinBox* margin = print->marginBox();
    margin->setFocus();
    QVERIFY(WaitUntil([&] { return margin->hasFocus(); }));
    margin->selectAll();
    // The zoom is recorded so the test can show that the "6", which zooms out in the key table,
    // reached the box instead.
    const float zoom = w_->workspace()->zoomFactor();
    // Typed as the keyboard sends it: to whatever has the focus.
    for (QChar c : QString("16")) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    QCOMPARE(margin->text(), QString("16"));
    // interpretText turns the typed text into the box's value.
    margin->interpretText();
    QCOMPARE(margin->value(), 16.0);
    QCOMPARE(w_->workspace()->zoomFactor(), zoom);
    // The same box with a plus typed: no zoom either.
    QTest::keyClick(QApplication::focusWidget(), '+');
    QCOMPARE(w_->workspace()->zoomFactor(), zoom);
    w_->Execute(Command::Print);
    QVERIFY(!print->isVisible());

    auto* box = new NumberBox(0, 100, 0, w_.get());
    box->show();
    box->setFocus();
    // Focus may land on the box itself or on the edit inside it, so either is accepted.
    QVERIFY(WaitUntil([&] { return box->edit()->hasFocus() || box->hasFocus(); }));
    box->selectAll();
    for (QChar c : QString("16")) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    box->interpretText();
    QCOMPARE(box->value(), 16.0);
    QCOMPARE(w_->workspace()->zoomFactor(), zoom);
    delete box;
  }

  // Ctrl+V in the text tool's edit and in the script editor pastes the text
  // on the clipboard, not the picture that is on it as well.
  void pasteInEditsPastesText() {
    // The clipboard takes ownership of the mime data, which carries both text and an image.
    auto* both = new QMimeData;
    both->setText("Pencil Sketch 1(50)");
    both->setImageData(QImage(8, 8, QImage::Format_ARGB32));
    QApplication::clipboard()->setMimeData(both);
    const Image before = w_->driver().VIrImage;
    const int steps = w_->history().Count();

    w_->ToggleTextTool();
    TextWindow* text = w_->textWindow();
    QVERIFY(text->isVisible());
    QApplication::setActiveWindow(w_.get());
    QVERIFY(WaitUntil([&] { return text->edit()->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    // The text is pasted, while the picture and the history stay as they were.
    QCOMPARE(text->edit()->text(), QString("Pencil Sketch 1(50)"));
    QVERIFY(w_->driver().VIrImage == before);
    QCOMPARE(w_->history().Count(), steps);
    w_->CancelText();

    w_->ShowScriptEditor();
    ScriptEditor* ed = w_->scriptRuns()->editor();
    // The editor is emptied first, so the pasted text is its whole content.
    ed->setScriptText("");
    QApplication::setActiveWindow(ed);
    ed->memo()->setFocus();
    QVERIFY(WaitUntil([&] { return ed->memo()->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(ed->scriptText(), QString("Pencil Sketch 1(50)"));
    QVERIFY(w_->driver().VIrImage == before);
    QCOMPARE(w_->history().Count(), steps);
  }

  // Picture-changing keys during a run are refused by the commands.
  void busyKeysChangeNothing() {
    ScopedEffect slow(300, &SlowEffect::Proc);
    SlowEffect::Reset(200, 10);
    w_->SelectEffect(300);
    QSignalSpy finished(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    QVERIFY(WaitUntil([] { return SlowEffect::started.load() > 0; }));
    const Image before = w_->driver().VIrImage;
    const int steps = w_->history().Count();
    QApplication::clipboard()->setImage(QImage(8, 8, QImage::Format_ARGB32));
    // Rotate left, rotate right, swap, paste, undo and resize are all tried. None may change the
    // picture, add a history step or open an overlay.
    const std::pair<int, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_L, Qt::NoModifier}, {Qt::Key_R, Qt::NoModifier},      {Qt::Key_F12, Qt::NoModifier},
        {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_R, Qt::ControlModifier},
    };
    for (const auto& [k, m] : keys) QTest::keyClick(w_.get(), Qt::Key(k), m);
    QVERIFY(w_->driver().VIrImage == before);
    QCOMPARE(w_->history().Count(), steps);
    QVERIFY(!w_->OverlayVisible());
    // Cancelling ends the long run so the test does not wait for it.
    w_->CancelRun();
    QVERIFY(WaitUntil([&] { return finished.count() > 0; }));
  }
};

LQ_STUDIO_TEST(TestLanguage)

}  // namespace lq::studio::test

#include "language_test.moc"
