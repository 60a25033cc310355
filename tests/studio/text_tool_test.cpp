// The text tool: what is shown on the workspace is what lands in the
// picture, the size box clamps what is typed, and a commit happens only with
// text, a picture and nothing else holding it.
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/font_names.h"
#include "ui/tools/text/text_layer.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/toggle_switch.h"

namespace lq::studio::test {

namespace {

// Bounding box of the pixels brighter than 240 in every channel.
QRect BrightBox(const QImage& img) {
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240) box |= QRect(x, y, 1, 1);
    }
  return box;
}

}  // namespace

class TestTextTool : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> w_;

  // A dark, even picture so that white text stands out.
  QString DarkPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(40, 44, 52));
    const QString path = dir_.path() + "/dark.png";
    img.save(path);
    return path;
  }
  TextWindow* OpenTool() {
    w_->ToggleTextTool();
    TextWindow* tw = w_->textWindow();
    return tw && tw->isVisible() ? tw : nullptr;
  }

 private slots:
  void init() {
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(DarkPicture(400, 300)));
  }
  void cleanup() {
    CloseMessages(w_.get());
    w_.reset();
  }

  void familyNamesLoseStyleWords() {
    const std::pair<const char*, const char*> cases[] = {
        {"Arial Black", "Arial"},
        {"  DejaVu Sans Bold Condensed ", "DejaVu Sans"},
        {"Foo Regular Italic", "Foo"},
        {"segoe ui variable display semibold", "Segoe UI Variable"},
        {"Noto Sans ExtraLight", "Noto Sans"},
        {"Bold", "Bold"},  // a style word only counts after a space
    };
    for (auto [raw, want] : cases) QCOMPARE(NormaliseFamilyName(raw), QString(want));
    QCOMPARE(NormalisedFamilies({"@Vert", "Liberation Sans", "Liberation Sans Narrow", "Arial Black", "Arial"}),
             QStringList({"Arial", "Liberation Sans"}));
  }

  // Typed sizes clamp to 4-400, anything else is ignored; the live text
  // follows the box.
  void typedSizesClamp() {
    TextWindow* tw = OpenTool();
    QVERIFY(tw);
    const std::pair<const char*, double> cases[] = {{"0", 4}, {"1e9", 400}, {"-5", 4}, {"72", 72}, {"abc", 72},
                                                    {"nan", 72}, {"inf", 72}};
    for (auto [typed, want] : cases) {
      tw->SubmitSizeText(typed);
      QCOMPARE(tw->fontSize(), want);
      QCOMPARE(w_->textLayer()->style.size, want);
    }
    // Typing in the box itself takes effect at once, clamped.
    tw->sizeBox()->clear();
    QTest::keyClicks(tw->sizeBox(), "0");
    QCOMPARE(w_->textLayer()->style.size, 4.0);
    QTest::keyClicks(tw->sizeBox(), "99999");
    QCOMPARE(w_->textLayer()->style.size, 400.0);
  }

  // At zoom 2 the live text sits where the committed text lands, at the same
  // size, in picture pixels.
  void liveTextMatchesCommitAtZoom2() {
    WorkspaceView* ws = w_->workspace();
    ws->SetPlacement({2.0f, QPointF(-150, -100)});
    TextWindow* tw = OpenTool();
    QVERIFY(tw);
    tw->SubmitSizeText("40");
    tw->SetColor(Qt::white);
    tw->shadowSwitch()->SetOn(false);
    emit tw->styleChanged();
    QTest::keyClicks(tw->edit(), "H");
    TextLayer* layer = w_->textLayer();
    QVERIFY(layer->active());
    // The first character placed the text in the middle of the view.
    const QRectF frame = layer->FrameRect(2.0f, QPointF(-150, -100));
    QVERIFY(std::abs(frame.center().x() - ws->width() / 2.0) < 1);
    QVERIFY(std::abs(frame.center().y() - ws->height() / 2.0) < 1);
    QTest::keyClicks(tw->edit(), "xg");
    layer->pos = QPointF(130.25, 160.5);

    QImage live(ws->size(), QImage::Format_ARGB32_Premultiplied);
    live.fill(Qt::black);
    {
      QPainter p(&live);
      layer->Paint(p, ws->size(), 2.0f, QPointF(-150, -100));
    }
    const QRect screenBox = BrightBox(live);
    QVERIFY(!screenBox.isEmpty());
    const QRectF liveInPicture((screenBox.left() + 150) / 2.0, (screenBox.top() + 100) / 2.0,
                               screenBox.width() / 2.0, screenBox.height() / 2.0);

    const int before = w_->history().Count();
    QTest::keyClick(tw->edit(), Qt::Key_Return);
    QVERIFY(!tw->isVisible());
    QVERIFY(!layer->active());
    QCOMPARE(w_->history().Count(), before + 1);
    const QRect landed = BrightBox(ToQImage(w_->driver().VIrImage));
    QVERIFY(!landed.isEmpty());
    QVERIFY2(std::abs(landed.left() - liveInPicture.left()) <= 1 && std::abs(landed.top() - liveInPicture.top()) <= 1 &&
                 std::abs(landed.width() - liveInPicture.width()) <= 1 &&
                 std::abs(landed.height() - liveInPicture.height()) <= 1,
             qPrintable(QString("live %1,%2 %3x%4 landed %5,%6 %7x%8")
                            .arg(liveInPicture.left())
                            .arg(liveInPicture.top())
                            .arg(liveInPicture.width())
                            .arg(liveInPicture.height())
                            .arg(landed.left())
                            .arg(landed.top())
                            .arg(landed.width())
                            .arg(landed.height())));
    // The view stayed where the text was placed.
    QCOMPARE(ws->zoomFactor(), 2.0f);
    QCOMPARE(ws->panOffset(), QPointF(-150, -100));
  }

  // Nothing to write, or the picture held by other work: no history step.
  void noCommitWithoutTextOrWhileBusy() {
    TextWindow* tw = OpenTool();
    QVERIFY(tw);
    const int before = w_->history().Count();
    const Image picture = w_->driver().VIrImage;
    // Enter with an empty edit does nothing and leaves the window open.
    QTest::keyClick(tw->edit(), Qt::Key_Return);
    QVERIFY(tw->isVisible());
    // Typed, then emptied: the tool stays active but commits nothing.
    QTest::keyClicks(tw->edit(), "ab");
    QVERIFY(w_->textLayer()->active());
    tw->edit()->clear();
    QVERIFY(w_->textLayer()->active());
    QVERIFY(!w_->CommitText());
    // Blank text is no text either.
    QTest::keyClicks(tw->edit(), "   ");
    QVERIFY(!w_->CommitText());
    // Enter with the tool active closes the window, still without a step.
    QTest::keyClick(tw->edit(), Qt::Key_Return);
    QVERIFY(!tw->isVisible());
    QCOMPARE(w_->history().Count(), before);
    QVERIFY(w_->driver().VIrImage == picture);
    w_->ToggleTextTool();
    QVERIFY(tw->isVisible());

    // While a script holds the picture, Apply is refused with a message and
    // the window keeps the text.
    tw->edit()->setText("Busy");
    QVERIFY(w_->ClaimBusy(BusyScript, "Script"));
    tw->applyButton()->click();
    QVERIFY(tw->isVisible());
    QCOMPARE(OpenMessages(w_.get()).size(), 1);
    QVERIFY(OpenMessages(w_.get()).front().contains("Script"));
    QCOMPARE(w_->history().Count(), before);
    CloseMessages(w_.get());
    w_->ReleaseBusy(BusyScript);
    tw->applyButton()->click();
    QVERIFY(!tw->isVisible());
    QCOMPARE(w_->history().Count(), before + 1);
    QVERIFY(w_->driver().VIrImage != picture);
  }

  // Escape leaves the tool without touching the picture; the text stays in
  // the edit for the next opening, which places it again.
  void escapeCancelsAndReopenShowsText() {
    TextWindow* tw = OpenTool();
    QVERIFY(tw);
    QTest::keyClicks(tw->edit(), "Again");
    const Image picture = w_->driver().VIrImage;
    QTest::keyClick(tw->edit(), Qt::Key_Escape);
    QVERIFY(!tw->isVisible());
    QVERIFY(!w_->textLayer()->active());
    QVERIFY(w_->driver().VIrImage == picture);
    w_->toolsPanel()->tool(ToolsPanel::AddText)->clicked();
    QVERIFY(tw->isVisible());
    QVERIFY(w_->textLayer()->active());
    QCOMPARE(w_->textLayer()->text, QString("Again"));
    // "Add text" again acts as Cancel.
    w_->ToggleTextTool();
    QVERIFY(!tw->isVisible());
    QVERIFY(!w_->textLayer()->active());
    // Escape reaching the window itself also leaves the tool.
    w_->ToggleTextTool();
    QVERIFY(w_->textLayer()->active());
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QVERIFY(!tw->isVisible());
    QVERIFY(!w_->textLayer()->active());
    QVERIFY(w_->driver().VIrImage == picture);
  }

  // Dragging the bottom-right handle 100 right and 100 down at zoom 1 grows a
  // 24-pixel text to 54 with its top-left corner fixed; inside the frame the
  // pointer moves the text; the size stops at 500.
  void handlesScaleAboutTheOppositeCorner() {
    WorkspaceView* ws = w_->workspace();
    ws->SetPlacement({1.0f, QPointF(10, 10)});
    TextWindow* tw = OpenTool();
    QVERIFY(tw);
    QTest::keyClicks(tw->edit(), "Scale");
    TextLayer* layer = w_->textLayer();
    QCOMPARE(layer->style.size, 24.0);
    const QPointF pan(10, 10);
    const QRectF before = layer->FrameRect(1, pan);
    const QPoint grab = before.bottomRight().toPoint() + QPoint(-2, -2);
    QTest::mousePress(ws, Qt::LeftButton, {}, grab);
    QTest::mouseMove(ws, grab + QPoint(100, 100));
    QTest::mouseRelease(ws, Qt::LeftButton, {}, grab + QPoint(100, 100));
    QVERIFY(std::abs(layer->style.size - 54.0) < 1e-6);
    const QRectF after = layer->FrameRect(1, pan);
    QVERIFY(std::abs(after.left() - before.left()) < 0.01 && std::abs(after.top() - before.top()) < 0.01);
    QVERIFY(after.width() > before.width() * 2);
    QCOMPARE(tw->sizeBox()->text(), QString("54"));

    // 12 units from a corner is not a handle; inside the frame it moves.
    const QPointF pos0 = layer->pos;
    const QRectF f = layer->FrameRect(1, pan);
    const QPoint inside = (f.topLeft() + QPointF(12, 0) + QPointF(0, f.height() / 2)).toPoint();
    QTest::mousePress(ws, Qt::LeftButton, {}, inside);
    QTest::mouseMove(ws, inside + QPoint(30, -20));
    QTest::mouseRelease(ws, Qt::LeftButton, {}, inside + QPoint(30, -20));
    QCOMPARE(layer->style.size, 54.0);
    QVERIFY(std::abs(layer->pos.x() - (pos0.x() + 30)) < 1e-6 && std::abs(layer->pos.y() - (pos0.y() - 20)) < 1e-6);

    // Far beyond: the drag stops at 500, the box shows 400.
    const QPoint corner = layer->FrameRect(1, pan).bottomRight().toPoint();
    QTest::mousePress(ws, Qt::LeftButton, {}, corner);
    QTest::mouseMove(ws, corner + QPoint(3000, 3000));
    QTest::mouseRelease(ws, Qt::LeftButton, {}, corner + QPoint(3000, 3000));
    QCOMPARE(layer->style.size, 500.0);
    QCOMPARE(tw->sizeBox()->text(), QString("400"));
    // The picture never changed while placing.
    QCOMPARE(w_->history().Count(), 1);
  }
};

LQ_STUDIO_TEST(TestTextTool)

}  // namespace lq::studio::test

#include "text_tool_test.moc"
