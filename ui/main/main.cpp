// lumaquill: the desktop studio.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "diag/log.h"
#include "i18n/translate.h"
#include "ui/main/main_window.h"
#include "ui/widgets/theme.h"
#include "ui/windows/splash_window.h"

namespace {

// The name of the desktop entry and of the icon in the icon theme.
constexpr const char* kAppId = "org.lumaquill.Studio";

void DescribeCommandLine(QCommandLineParser& parser) {
  parser.setApplicationDescription("Lumaquill Studio: turns photographs into drawings and paintings.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"default-image", "Start with the built-in photograph."});
  parser.addPositionalArgument("picture", "Picture file to open.", "[picture]");
}

// --help and --version are answered without a display, so that they work on a
// server and while the build writes the manual page from them.
bool AsksOnlyForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* o : {"-h", "--help", "-?", "-v", "--version"})
      if (std::strcmp(argv[i], o) == 0) return true;
  return false;
}

// The theme's icon where the program is installed for the desktop; otherwise
// the one installed beside it (any prefix), so task bars always show it.
QIcon AppIcon() {
  if (QIcon::hasThemeIcon(kAppId)) return QIcon::fromTheme(kAppId);
  QIcon icon;
  const QString icons = QApplication::applicationDirPath() + "/../share/icons/hicolor/";
  for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
    const QString file = icons + size + "/apps/" + kAppId + ".png";
    if (QFileInfo::exists(file)) icon.addFile(file);
  }
  return icon;
}

// The interface language from the system locale ("fr_FR" -> "fr"); English
// when the locale names none of the program's languages. Chosen before any
// window exists, so every caption is built in it.
void UseSystemLanguage() {
  QString code = QLocale::system().name().left(2).toLower();
  std::string found = "en";
  for (const lq::LanguageInfo& l : lq::Languages())
    if (code == QString(l.code)) found = l.code;
  lq::Log(">>> SwitchLanguage(" + found + ") begin. Current=" + lq::GetCurrentLanguage());
  lq::ApplyLanguage(found);
  lq::Log("<<< SwitchLanguage done");
}

}  // namespace

int main(int argc, char** argv) {
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  if (AsksOnlyForHelp(argc, argv)) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName("lumaquill");
    QCoreApplication::setApplicationVersion("4.20");
    parser.process(core);  // prints and exits
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Lumaquill");
  QApplication::setApplicationVersion("4.20");
  QGuiApplication::setDesktopFileName(kAppId);
  QApplication::setWindowIcon(AppIcon());
  parser.process(app);
  UseSystemLanguage();
  lq::studio::theme::ApplyApplicationStyle();
  const QString interFile = QApplication::applicationDirPath() + "/Inter-Regular.ttf";
  if (lq::studio::theme::InstallUiFont(QApplication::applicationDirPath()) != "Inter" && QFileInfo::exists(interFile))
    QMessageBox::warning(nullptr, "Lumaquill", "Failed to register font: " + interFile + " is not a usable font file.");

  // The splash comes first and fades by itself; the main window opens under it.
  auto* splash = new lq::studio::SplashWindow("4.20");
  splash->ShowAtStartup();

  lq::studio::MainWindow* window = nullptr;
  try {
    lq::studio::MainWindow::Options options;
    options.arguments = parser.positionalArguments();
    options.defaultImage = parser.isSet("default-image");
    window = new lq::studio::MainWindow(options);
    window->SetSplash(splash);
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Lumaquill",
                          QString("Lumaquill startup error: ") + QString::fromLocal8Bit(e.what()) +
                              "\n\nThe application will now exit.");
    return 1;
  }
  window->show();
  int rc = QApplication::exec();
  bool clean = window->shutdownClean();
  delete window;
  delete splash;
  if (!clean) {
    // Effects that ignored the shutdown still hold engine state; end the
    // process without running the destructors they might still be using.
    std::fflush(nullptr);
    std::quick_exit(rc);
  }
  return rc;
}
