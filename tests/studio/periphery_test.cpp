// The update check against a server started here on 127.0.0.1, the about
// window, the donation panel and the full-screen view.
#include <QFileDialog>
#include <QGuiApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/main/commands.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/windows/full_screen_window.h"
#include "ui/windows/periphery_panels.h"
#include "ui/windows/splash_window.h"
#include "ui/windows/update_check.h"

namespace lq::studio::test {

namespace {

// A tiny HTTP server: answers every request with `body`, streams `streamBytes`
// of filler without a length, or never answers.
class VersionServer : public QObject {
 public:
  enum Mode { Answer, Stream, Silent };
  Mode mode = Answer;
  QByteArray body;
  qint64 streamBytes = 0;
  qint64 streamed = 0;
  int connections = 0, open = 0;

  VersionServer() {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections;
        ++open;
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
          --open;
          s->deleteLater();
        });
        connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
      }
    });
  }
  QString Url() const { return QString("http://127.0.0.1:%1/version.txt").arg(server_.serverPort()); }

 private:
  void Serve(QTcpSocket* s) {
    if (!s->readAll().contains("\r\n\r\n") || mode == Silent) return;
    if (mode == Answer) {
      s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
      s->disconnectFromHost();
      return;
    }
    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
    auto more = [this, s] {
      if (s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() > (1 << 20)) return;
      const qint64 n = std::min<qint64>(64 * 1024, streamBytes - streamed);
      if (n <= 0) {
        s->disconnectFromHost();
        return;
      }
      s->write(QByteArray(int(n), '7'));
      streamed += n;
    };
    connect(s, &QTcpSocket::bytesWritten, this, more);
    more();
  }
  QTcpServer server_;
};

}  // namespace

class TestPeriphery : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  std::unique_ptr<MainWindow> Window(VersionServer& server) {
    auto w = MakeWindow();
    w->updateChecker()->AllowLoopbackHttpForTests();
    w->updateChecker()->SetUrl(server.Url());
    return w;
  }

 private slots:
  void versionTexts() {
    struct Case {
      const char* text;
      bool valid;
      int major, minor;
      const char* shown;
    } cases[] = {{"4.21", true, 4, 21, "4.21"},      {" V4.21_beta\n", true, 4, 21, "V4.21"},
                 {"v5.0", true, 5, 0, "v5.0"},       {"4", false, 0, 0, ""},
                 {"4.x", false, 0, 0, ""},           {"", false, 0, 0, ""},
                 {"4.20.1", false, 0, 0, ""},        {"<html>", false, 0, 0, ""}};
    for (const Case& c : cases) {
      const auto v = ParseVersionText(c.text);
      QCOMPARE(bool(v), c.valid);
      if (!v) continue;
      QCOMPARE(v->major, c.major);
      QCOMPARE(v->minor, c.minor);
      QCOMPARE(v->shown, QString(c.shown));
    }
    const VersionText local = *ParseVersionText("4.20");
    QVERIFY(IsNewer(*ParseVersionText("4.21"), local));
    QVERIFY(!IsNewer(*ParseVersionText("4.3"), local));
    QVERIFY(!IsNewer(*ParseVersionText("4.20"), local));
  }

  // Each document served over the loopback: the update panel, the notice, or
  // nothing at all.
  void outcomesOfTheCheck() {
    VersionServer server;
    auto w = Window(server);
    const struct {
      const char* doc;
      const char* panelShows;  // empty: no panel
      bool notice;
    } cases[] = {{"4.21", "4.21", false}, {"4.20", "", true},        {"4.3", "", true},
                 {"5.0", "5.0", false},   {"V4.21_beta", "V4.21", false}, {"4", "", false}};
    for (const auto& c : cases) {
      server.body = c.doc;
      w->updatePanel()->hide();
      w->notice()->hide();
      QSignalSpy done(w->updateChecker(), &UpdateChecker::finished);
      QTest::keyClick(w.get(), Qt::Key_U);
      QVERIFY(WaitUntil([&] { return done.count() == 1; }));
      QCOMPARE(w->updatePanel()->isVisible(), QString(c.panelShows) != "");
      if (w->updatePanel()->isVisible()) {
        QVERIFY(w->updatePanel()->message().contains("Version " + QString(c.panelShows) + " is available."));
        QVERIFY(w->updatePanel()->message().contains("You are currently using 4.20."));
      }
      QCOMPARE(w->notice()->isVisible(), c.notice);
      if (c.notice) QCOMPARE(w->notice()->text(), QString("Lumaquill Studio is up to date"));
    }
    QVERIFY(OpenMessages(w.get()).isEmpty());

    // The product asks HTTPS only: plain HTTP elsewhere, or without the test
    // allowance, is not even requested.
    const int before = server.connections;
    UpdateChecker plain(server.Url(), "4.20");
    QVERIFY(!plain.Start());
    UpdateChecker other("http://example.invalid/version.txt", "4.20");
    other.AllowLoopbackHttpForTests();
    QVERIFY(!other.Start());
    UpdateChecker off("", "4.20");
    QVERIFY(!off.Start());
    QCOMPARE(server.connections, before);
  }

  // A 50 MB answer is cut off after 1 KiB and shows nothing; the window keeps
  // handling events meanwhile.
  void hugeBodyShowsNothing() {
    VersionServer server;
    server.mode = VersionServer::Stream;
    server.streamBytes = 50LL << 20;
    auto w = Window(server);
    QSignalSpy done(w->updateChecker(), &UpdateChecker::finished);
    QTest::keyClick(w.get(), Qt::Key_U);
    bool otherEventRan = false;
    QTimer::singleShot(0, w.get(), [&] { otherEventRan = w->updateChecker()->busy(); });
    QVERIFY(WaitUntil([&] { return done.count() == 1; }));
    QVERIFY(otherEventRan);
    QVERIFY(!w->updatePanel()->isVisible());
    QVERIFY(!w->notice()->isVisible());
    QVERIFY(server.streamed < server.streamBytes);
    QVERIFY(WaitUntil([&] { return server.open == 0; }));
  }

  // A server that never answers: U five times is one request, the window
  // stays usable, and closing the window aborts the request.
  void silentServerOneRequestAbortedAtShutdown() {
    VersionServer server;
    server.mode = VersionServer::Silent;
    auto w = Window(server);
    for (int i = 0; i < 5; ++i) QTest::keyClick(w.get(), Qt::Key_U);
    QVERIFY(WaitUntil([&] { return server.connections == 1; }));
    QVERIFY(w->updateChecker()->busy());
    // Other work goes on while the request hangs: a text-tool opening, a
    // queued call.
    int ran = 0;
    for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(w.get(), [&] { ++ran; }, Qt::QueuedConnection);
    QVERIFY(WaitUntil([&] { return ran == 3; }));
    for (int i = 0; i < 5; ++i) QTest::keyClick(w.get(), Qt::Key_U);
    QCoreApplication::processEvents();
    QCOMPARE(w->updateChecker()->requestsStarted(), 1);
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.open, 1);
    w->close();
    w.reset();
    QVERIFY(WaitUntil([&] { return server.open == 0; }));
  }

  // The about window: plainly visible, centred over the window, the start-up
  // fade stopped; a click hides it.
  void aboutWindowStaysVisible() {
    auto w = MakeWindow();
    SplashWindow splash("4.20");
    w->SetSplash(&splash);
    splash.ShowAtStartup();
    QVERIFY(splash.startupRunning());
    w->ShowAbout();
    QVERIFY(splash.isVisible());
    QVERIFY(!splash.startupRunning());
    QVERIFY(splash.aboutMode());
    QCOMPARE(splash.windowOpacity(), 1.0);
    QVERIFY(std::abs(splash.geometry().center().x() - w->frameGeometry().center().x()) <= 1);
    QTest::mouseClick(&splash, Qt::LeftButton);
    QVERIFY(!splash.isVisible());
    w->SetSplash(nullptr);
  }

  // Dialogs are Qt's own, in the studio's colours: the file chooser as much
  // as the message boxes, never a desktop's chooser beside a studio box.
  void dialogsFollowTheTheme() {
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    auto w = MakeWindow();
    const QColor window = theme::Argb(0xFF1F2937);
    w->Execute(Command::Open);
    auto* open = w->findChild<QFileDialog*>("openDialog");
    QVERIFY(open && open->isVisible());
    // Qt's own chooser has its widgets; a desktop's has none.
    QVERIFY(open->findChild<QListView*>());
    QCOMPARE(open->palette().color(QPalette::Window), window);
    open->reject();
    w->ShowMessage("Something to say");
    auto* box = w->findChild<QMessageBox*>();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->palette().color(QPalette::Window), window);
    QCOMPARE(box->button(QMessageBox::Ok)->text(), QString("OK"));
    CloseMessages(w.get());
  }

  // C opens the donation panel, Escape closes it; a caption that fits does
  // not scroll, a long one does until the panel closes.
  void donationPanel() {
    auto w = MakeWindow();
    QTest::keyClick(w.get(), Qt::Key_C);
    DonationPanel* d = w->donationPanel();
    QVERIFY(d->isVisible());
    QVERIFY(!d->caption()->IsScrolling());
    QTest::keyClick(d->coffeeButton(), Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    d->SetCaption("Spendieren Sie mir einen Kaffee, damit die Pinsel in Bewegung bleiben");
    d->Open();
    QVERIFY(d->caption()->IsScrolling());
    d->cancelButton()->click();
    QVERIFY(!d->isVisible());
    QVERIFY(!d->caption()->IsScrolling());
  }

  // A double-click opens the picture full screen on the window's own screen;
  // the release that ends the double-click leaves it open, a click closes it.
  // Not while the text window is open.
  void fullScreenView() {
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 320, 200)));
    const QList<QScreen*> screens = QGuiApplication::screens();
    QVERIFY(screens.size() >= 2);
    w->move(screens[1]->geometry().topLeft() + QPoint(20, 20));
    QVERIFY(WaitUntil([&] { return w->screen() == screens[1]; }));
    WorkspaceView* ws = w->workspace();
    const QPoint c = ws->rect().center();
    QTest::mouseDClick(ws, Qt::LeftButton, {}, c);
    auto* fs = qobject_cast<FullScreenWindow*>(w->fullScreenWindow());
    QVERIFY(fs);
    QVERIFY(fs->isVisible());
    QCOMPARE(fs->screen(), screens[1]);
    QCOMPARE(fs->geometry(), screens[1]->geometry());
    // The picture keeps its proportions inside a 50-unit border.
    const QRectF r = fs->PictureRect();
    QVERIFY(std::abs(r.width() / r.height() - 1.6) < 0.01);
    QTest::mouseRelease(fs, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(fs->isVisible());
    QTest::mouseClick(fs, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(WaitUntil([&] { return !w->fullScreenWindow(); }));

    w->ToggleTextTool();
    QVERIFY(w->textWindow()->isVisible());
    QTest::mouseDClick(ws, Qt::LeftButton, {}, c);
    QVERIFY(!w->fullScreenWindow());
  }
};

LQ_STUDIO_TEST(TestPeriphery)

}  // namespace lq::studio::test

#include "periphery_test.moc"
