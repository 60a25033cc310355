// The window frame: the program's maximised state across screens, moving by
// the title bar, resizing by the edges, and scrolling labels.
#include <QScreen>
#include <QWindow>

#include "tests/studio/studio_test.h"
#include "ui/widgets/marquee_label.h"
#include "ui/widgets/theme.h"
#include "ui/main/title_bar.h"

namespace lq::studio::test {

namespace {

// Linear search over every screen the application knows. Returns null when no screen has that
// name, and the caller turns that into a skip rather than a failure.
QScreen* ScreenNamed(const QString& name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == name) return s;
  return nullptr;
}

// Searches all descendants of the window for the edge strip with this tag. The data rows below use
// tags 1 to 4 for top, bottom, left and right. Returns null when no strip matches, which
// edgesResize checks before using it.
EdgeStrip* Strip(MainWindow& w, int tag) {
  for (EdgeStrip* s : w.findChildren<EdgeStrip*>())
    if (s->tag() == tag) return s;
  return nullptr;
}

// Maps the global point into the target's coordinates and delivers the event synchronously, so the
// target has handled it before this returns. Press and release report the left button as the
// trigger and moves report none. `buttons` is the held state: LeftButton during a press or drag,
// NoButton on release.
void Send(QWidget* target, QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
  QPointF local = target->mapFromGlobal(global);
  Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, local, global, b, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

}  // namespace

class TestFrame : public QObject {
  Q_OBJECT

 private slots:
  // The size is 98% of the primary screen's full geometry, rounded. For example, a 1920×1080
  // screen gives 1881.6 and 1058.4, so 1882×1058. Only the horizontal centre is checked, and
  // against the available geometry rather than the full one.
  void startsNinetyEightPercentOfTheScreen() {
    MainWindow w(MainWindow::Options{});
    QScreen* s = QGuiApplication::primaryScreen();
    QCOMPARE(w.width(), int(std::lround(s->geometry().width() * 0.98)));
    QCOMPARE(w.height(), int(std::lround(s->geometry().height() * 0.98)));
    QCOMPARE(w.geometry().center().x(), s->availableGeometry().center().x());
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    // edgesResize's clamping rows rely on this minimum size of 1080×768.
    QCOMPARE(w.minimumSize(), QSize(1080, 768));
  }

  void maximiseFillsTheWorkAreaAndRestores() {
    auto w = MakeWindow();
    // A known, unmaximised geometry so that restoring can be compared exactly against it.
    w->setGeometry(100, 80, 1200, 800);
    const QRect before = w->geometry();
    w->ToggleMaximised();
    QVERIFY(w->isCustomMaximized());
    QCOMPARE(w->geometry(), w->screen()->availableGeometry());
    // Strip 1, the top edge, is hidden while maximised and visible again after restoring.
    QVERIFY(!Strip(*w, 1)->isVisible());
    // Double-clicking the title bar leaves the state again.
    QTest::mouseDClick(w->titleBar(), Qt::LeftButton, {}, QPoint(400, 20));
    QVERIFY(!w->isCustomMaximized());
    QCOMPARE(w->geometry(), before);
    QVERIFY(Strip(*w, 1)->isVisible());
    // Once restored, the body goes back to the plain body colour rather than any moving or
    // maximised fill.
    QCOMPARE(w->bodyFill(), theme::Argb(theme::kBody));
  }

  void maximisedWindowFollowsItsScreen() {
    QScreen* right = ScreenNamed("right");
    if (!right) QSKIP("the second offscreen screen is not configured");
    auto w = MakeWindow();
    w->ToggleMaximised();
    w->CheckMonitor();  // remembers the first screen
    // Dragged onto the other screen, it fills that screen's work area.
    w->move(right->geometry().topLeft() + QPoint(30, 30));
    // The window's screen does not change at the moment move() returns, so this polls for up to 2
    // s until it reports the other screen.
    QVERIFY(WaitUntil([&] { return w->screen() == right; }, 2000));
    w->CheckMonitor();  // what the 500 ms watch does
    QCOMPARE(w->geometry(), right->availableGeometry());
  }

  void pressAndQuickReleaseDoesNotMove() {
    auto w = MakeWindow();
    const QRect before = w->geometry();
    TitleBar* tb = w->titleBar();
    // One point inside the title bar is used for both press and release, so the pointer never
    // moves.
    QPointF g = tb->mapToGlobal(QPointF(300, 20));
    Send(tb, QEvent::MouseButtonPress, g, Qt::LeftButton);
    // The moving colour appears as soon as the press arrives, before any hold time has passed.
    QCOMPARE(w->bodyFill(), theme::Argb(theme::kBodyMoving));
    // Releasing after 60 ms, well inside the hold time, then waiting 300 ms lets any pending hold
    // end. The geometry must still be unchanged afterwards.
    QTest::qWait(60);
    Send(tb, QEvent::MouseButtonRelease, g, Qt::NoButton);
    QTest::qWait(300);
    QCOMPARE(w->geometry(), before);
    QCOMPARE(w->bodyFill(), theme::Argb(theme::kBody));
  }

  void pressAndHoldMovesTheWindow() {
    auto w = MakeWindow();
    w->move(100, 100);
    TitleBar* tb = w->titleBar();
    QPointF g = tb->mapToGlobal(QPointF(300, 20));
    Send(tb, QEvent::MouseButtonPress, g, Qt::LeftButton);
    QTest::qWait(300);  // past the 200 ms hold
    // Without a window manager to take over, the window follows the pointer.
    Send(tb, QEvent::MouseMove, g + QPointF(40, 25), Qt::LeftButton);
    Send(tb, QEvent::MouseButtonRelease, g + QPointF(40, 25), Qt::NoButton);
    // The window moves by exactly the pointer's offset: (100, 100) plus (40, 25) gives (140, 125).
    QCOMPARE(w->pos(), QPoint(140, 125));
    QCOMPARE(w->bodyFill(), theme::Argb(theme::kBody));
  }

  void edgesResize_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QRect>("expected");
    // Each row moves one edge of this rectangle using QRect::adjusted. For example, "top up" gives
    // top 50 and height 850, with the bottom unchanged.
    const QRect start(100, 100, 1200, 800);
    QTest::newRow("top up") << 1 << QPoint(0, -50) << start.adjusted(0, -50, 0, 0);
    QTest::newRow("bottom down") << 2 << QPoint(0, 60) << start.adjusted(0, 0, 0, 60);
    QTest::newRow("left out") << 3 << QPoint(-70, 0) << start.adjusted(-70, 0, 0, 0);
    QTest::newRow("right out") << 4 << QPoint(45, 0) << start.adjusted(0, 0, 45, 0);
    // Not below the minimum size; the opposite edge stays put.
    QTest::newRow("left too far in") << 3 << QPoint(500, 0) << QRect(220, 100, 1080, 800);
    // Dragging the bottom 300 px up would leave 500 px of height. Instead the height stops at the
    // minimum of 768, with the top held at 100.
    QTest::newRow("bottom too far up") << 2 << QPoint(0, -300) << QRect(100, 100, 1200, 768);
  }
  void edgesResize() {
    QFETCH(int, tag);
    QFETCH(QPoint, drag);
    QFETCH(QRect, expected);
    auto w = MakeWindow();
    w->setGeometry(100, 100, 1200, 800);
    EdgeStrip* s = Strip(*w, tag);
    QVERIFY(s && s->isVisible());
    // Pressing at the strip's own centre keeps the point inside the strip whatever its thickness.
    QPointF g = s->mapToGlobal(QPointF(s->rect().center()));
    Send(s, QEvent::MouseButtonPress, g, Qt::LeftButton);
    Send(s, QEvent::MouseMove, g + QPointF(drag), Qt::LeftButton);
    Send(s, QEvent::MouseButtonRelease, g + QPointF(drag), Qt::NoButton);
    QCOMPARE(w->geometry(), expected);
  }

  void labelScrollsOnlyWhenTooWide() {
    QWidget host;
    MarqueeLabel label("Edge intensity of the strokes", &host);
    host.show();
    // The text width is rounded up and given 2 px of slack, so the label can hold the whole text
    // and must not scroll.
    const int text = int(std::ceil(label.TextWidth()));
    label.setGeometry(0, 0, text + 2, 20);
    QVERIFY(!label.IsScrolling());
    // 30 units too wide: 60 ticks wait, 20 ticks scroll, 60 wait, jump back.
    label.setGeometry(0, 0, int(label.TextWidth() - 30), 20);
    // The overflow is measured after the resize. Because the width was truncated to int, it can be
    // slightly more than 30.
    const double range = label.TextWidth() - label.width();
    QVERIFY(label.IsScrolling());
    // Exactly kWaitTicks ticks of start wait are enough to move the phase to Scrolling.
    for (int i = 0; i < MarqueeLabel::kWaitTicks; ++i) label.Tick();
    QCOMPARE(label.phase(), MarqueeLabel::Phase::Scrolling);
    int ticks = 0;
    // Capped at 1000 ticks, so a label that never leaves Scrolling fails the comparison below
    // instead of hanging the test.
    while (label.phase() == MarqueeLabel::Phase::Scrolling && ticks < 1000) {
      label.Tick();
      ++ticks;
    }
    // Each tick advances by kStep and the position ends exactly at the range, so the count is
    // range ÷ kStep rounded up. For example, a range of 30.4 with a step of 1.5 takes 21 ticks.
    QCOMPARE(ticks, int(std::ceil(range / MarqueeLabel::kStep)));
    QCOMPARE(label.scrollPos(), range);
    // After the end wait the position snaps back to 0 and the cycle restarts at WaitStart.
    for (int i = 0; i < MarqueeLabel::kWaitTicks; ++i) label.Tick();
    QCOMPARE(label.phase(), MarqueeLabel::Phase::WaitStart);
    QCOMPARE(label.scrollPos(), 0.0);
    // Teardown stops the scrolling even though the label is still too narrow for its text.
    label.Teardown();
    QVERIFY(!label.IsScrolling());
  }

  // As these rows show, the header kind cuts a small overflow (10 px here) and scrolls only a
  // larger one (20 px).
  void headerScrollsOnlyBeyondFourteen_data() {
    QTest::addColumn<int>("excess");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("fits") << 0 << false;
    QTest::newRow("10 too wide is cut") << 10 << false;
    QTest::newRow("20 too wide scrolls") << 20 << true;
  }
  void headerScrollsOnlyBeyondFourteen() {
    QFETCH(int, excess);
    QFETCH(bool, scrolls);
    QWidget host;
    MarqueeLabel header("Sketch & Drawing", &host, MarqueeLabel::Kind::Header);
    host.show();
    // The width is the rounded-up text width minus `excess`, so an excess of 0 fits the text
    // exactly.
    header.setGeometry(0, 0, int(std::ceil(header.TextWidth())) - excess, 25);
    QCOMPARE(header.IsScrolling(), scrolls);
  }
};

LQ_STUDIO_TEST(TestFrame)

}  // namespace lq::studio::test

#include "frame_test.moc"
