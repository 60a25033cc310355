// The texture and frame selectors on their own: number boxes that keep to
// their range, the choice they remember, custom pictures that are refused or
// added, and the texture preview.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "effects/overlay/frame.h"
#include "effects/overlay/texture_overlay.h"
#include "tests/studio/studio_test.h"
#include "ui/widgets/image_qt.h"
#include "ui/tools/frame_selector/frame_apply.h"
#include "ui/tools/frame_selector/frame_preview.h"
#include "ui/tools/frame_selector/frame_selector.h"
#include "ui/tools/texture_selector/texture_preview.h"
#include "ui/tools/texture_selector/texture_selector.h"

namespace lq::studio::test {

namespace {

QString SavePng(const QString& dir, const QString& name, const QImage& img) {
  QString path = QDir(dir).filePath(name);
  img.save(path, "PNG");
  return path;
}

// A w x h frame: an opaque border `border` wide around a transparent window,
// or opaque all over.
QImage FrameImage(int w, int h, int border, bool window = true) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(QColor(120, 70, 30));
  if (window)
    for (int y = border; y < h - border; ++y)
      for (int x = border; x < w - border; ++x) img.setPixel(x, y, 0);
  return img;
}

QString WriteBytes(const QString& dir, const QString& name, const QByteArray& bytes) {
  QString path = QDir(dir).filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}

// A PNG whose header announces 100000 x 100000 pixels and nothing else.
QByteArray HugeHeaderPng() {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 1, (char)0x86, (char)0xA0, 0, 1, (char)0x86, (char)0xA0,
                       8, 6, 0, 0, 0, 0, 0, 0, 0};
  b.append(ihdr, sizeof(ihdr));
  return b;
}

void TypeInto(NumberBox* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, text);
}

bool WaitForLoad(QSignalSpy& spy, int count) {
  return WaitUntil([&] { return spy.count() >= count; });
}

}  // namespace

class TestToolPanels : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> w_;
  std::unique_ptr<SideToolChoices> choices_;

 private slots:
  void init() {
    w_ = MakeWindow();
    QVERIFY(w_->LoadLargeImage(WritePatternPng(dir_.path(), "p.png", 300, 200)));
    choices_ = std::make_unique<SideToolChoices>();
  }
  void cleanup() {
    CloseMessages(w_.get());
    w_.reset();
    choices_.reset();
  }

  void typedNumbersKeepToTheBoxRange_data() {
    QTest::addColumn<bool>("scaleBox");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("scale 0") << true << "0" << 0.1 << "0.10";
    QTest::newRow("scale above the top") << true << "25" << 10.0 << "10.00";
    QTest::newRow("scale finer than shown") << true << "1.237" << 1.24 << "1.24";
    QTest::newRow("scale not a number") << true << "abc" << 1.0 << "1.00";
    QTest::newRow("strength -500") << false << "-500" << 0.0 << "0";
    QTest::newRow("strength above the top") << false << "1000" << 100.0 << "100";
    QTest::newRow("strength with a fraction") << false << "62.5" << 63.0 << "63";
  }
  void typedNumbersKeepToTheBoxRange() {
    QFETCH(bool, scaleBox);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, shown);
    TextureSelector t(w_->driver(), *choices_, w_.get());
    t.show();
    QSignalSpy applied(&t, &TextureSelector::textureSelected);
    NumberBox* box = scaleBox ? t.scaleBox() : t.strengthBox();
    TypeInto(box, typed);
    QTest::mouseClick(t.applyButton(), Qt::LeftButton);
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->value(), value);
    QCOMPARE(applied.count(), 1);
    const double stored = scaleBox ? w_->driver().StoredTextureScale : w_->driver().StoredTextureStrength;
    QCOMPARE(float(stored), float(value));
    const double sent = scaleBox ? applied[0][2].toFloat() : applied[0][1].toInt();
    QCOMPARE(float(sent), float(value));
  }

  void frameMarginKeepsToItsRange() {
    FrameSelector f(w_->driver(), *choices_, w_.get());
    f.show();
    QSignalSpy applied(&f, &FrameSelector::frameSelected);
    QCOMPARE(f.marginBox()->value(), 150.0);  // nothing stored yet
    TypeInto(f.marginBox(), "99999");
    // A margin wider than the window leaves no room to draw the picture.
    QVERIFY(!f.preview()->PictureRect().isValid());
    QTest::keyClick(&f, Qt::Key_Return);
    QCOMPARE(f.marginBox()->text(), QString("2500"));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied[0][1].toInt(), 2500);
    QCOMPARE(choices_->Frame.StoredFrameSize, 2500.0f);
    QVERIFY(f.isHidden());  // the overlay waits for the framing
  }

  // Cancel remembers as much as Apply does; reopening shows the remembered
  // choice, and a loaded picture named like a built-in one never takes the
  // built-in one's place (nor the other way round).
  void reopenedSelectorsShowTheStoredChoice() {
    const QString paper = SavePng(dir_.path(), "paper.png", ToQImage(Pattern(32, 32)));
    const QString two = SavePng(dir_.path(), "2.png", FrameImage(90, 90, 20));
    const int builtinPaper = 1, builtinTwo = 1;
    {
      TextureSelector t(w_->driver(), *choices_, w_.get());
      QCOMPARE(t.selectedIndex(), builtinPaper);  // "Paper" before anything is chosen
      QSignalSpy loaded(&t, &TextureSelector::loadFinished);
      QVERIFY(t.LoadCustomTexture(paper));
      QVERIFY(WaitForLoad(loaded, 1));
      QCOMPARE(loaded[0][0].toBool(), true);
      const int custom = t.selectedIndex();
      QCOMPARE(t.thumbnails()->name(custom), QString("paper"));
      t.Select(builtinPaper);
      t.strengthBox()->setValue(70);
      t.Cancel();
    }
    {
      TextureSelector t(w_->driver(), *choices_, w_.get());
      QCOMPARE(t.selectedIndex(), builtinPaper);
      QCOMPARE(t.strengthBox()->value(), 70.0);
      QCOMPARE(w_->driver().StoredTextureBitmap, choices_->TextureList.image(builtinPaper));
      t.Select(t.thumbnails()->count() - 1);  // the loaded "paper"
      t.Cancel();
    }
    {
      TextureSelector t(w_->driver(), *choices_, w_.get());
      QCOMPARE(t.selectedIndex(), t.thumbnails()->count() - 1);
      QVERIFY(choices_->Texture.StoredTextureIsCustom);
    }
    {
      FrameSelector f(w_->driver(), *choices_, w_.get());
      QCOMPARE(f.selectedIndex(), 0);  // the first frame before anything is chosen
      QSignalSpy loaded(&f, &FrameSelector::loadFinished);
      QVERIFY(f.LoadCustomFrame(two));
      QVERIFY(WaitForLoad(loaded, 1));
      QCOMPARE(loaded[0][0].toBool(), true);
      QCOMPARE(f.thumbnails()->name(f.selectedIndex()), QString("2"));
      f.Select(builtinTwo);
      f.colorBox()->SetColor(QColor(10, 20, 30));
      f.Cancel();
    }
    {
      FrameSelector f(w_->driver(), *choices_, w_.get());
      QCOMPARE(f.selectedIndex(), builtinTwo);
      QCOMPARE(f.marginColor(), TAlphaColor(0xFF0A141E));
      QCOMPARE(choices_->Frame.StoredFrameName, std::string("2"));
      QVERIFY(!choices_->Frame.StoredFrameIsCustom);
      f.Select(f.thumbnails()->count() - 1);
      f.Cancel();
    }
    FrameSelector f(w_->driver(), *choices_, w_.get());
    QCOMPARE(f.selectedIndex(), f.thumbnails()->count() - 1);
    QCOMPARE(f.selectedFrame().width(), 90);
  }

  // Files that cannot be used: a message with the reason, and the list,
  // the selection and the stored choice as they were.
  void unusableFilesLeaveTheListAsItWas_data() {
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("texture: not a picture") << false << "garbage" << "Error: not a picture";
    QTest::newRow("texture: truncated") << false << "truncated" << "";
    QTest::newRow("texture: huge header") << false << "huge" << "Error: too large: 100000 x 100000 exceeds ";
    QTest::newRow("texture: missing") << false << "missing" << "";
    QTest::newRow("frame: huge header") << true << "huge" << "Error: too large: 100000 x 100000 exceeds ";
    QTest::newRow("frame: truncated") << true << "truncated" << "";
    QTest::newRow("frame: opaque centre") << true << "opaque"
                                          << "Error: the frame has no transparent window at its centre";
  }
  void unusableFilesLeaveTheListAsItWas() {
    QFETCH(bool, frame);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QByteArray png;
    {
      QBuffer buf(&png);
      buf.open(QIODevice::WriteOnly);
      ToQImage(Pattern(64, 64)).save(&buf, "PNG");
    }
    QString path;
    if (file == "garbage") path = WriteBytes(dir_.path(), "garbage.png", QByteArray(300, 'x'));
    if (file == "truncated") path = WriteBytes(dir_.path(), "cut.png", png.left(png.size() / 2));
    if (file == "huge") path = WriteBytes(dir_.path(), "huge.png", HugeHeaderPng());
    if (file == "missing") path = QDir(dir_.path()).filePath("none.png");
    if (file == "opaque") path = SavePng(dir_.path(), "opaque.png", FrameImage(80, 80, 10, false));
    std::unique_ptr<ToolPanel> panel;
    ThumbnailList* list = nullptr;
    std::function<bool()> load;
    std::unique_ptr<QSignalSpy> loaded;
    if (frame) {
      auto* f = new FrameSelector(w_->driver(), *choices_, w_.get());
      list = f->thumbnails();
      loaded = std::make_unique<QSignalSpy>(f, &FrameSelector::loadFinished);
      connect(f, &FrameSelector::messageRequested, w_.get(), &MainWindow::ShowMessage);
      load = [f, path] { return f->LoadCustomFrame(path); };
      panel.reset(f);
    } else {
      auto* t = new TextureSelector(w_->driver(), *choices_, w_.get());
      list = t->thumbnails();
      loaded = std::make_unique<QSignalSpy>(t, &TextureSelector::loadFinished);
      connect(t, &TextureSelector::messageRequested, w_.get(), &MainWindow::ShowMessage);
      load = [t, path] { return t->LoadCustomTexture(path); };
      panel.reset(t);
    }
    const int count = list->count(), selected = list->selected();
    const int entries = frame ? choices_->FrameList.size() : choices_->TextureList.size();
    QVERIFY(load());
    QVERIFY(WaitForLoad(*loaded, 1));
    QCOMPARE(loaded->at(0).at(0).toBool(), false);
    QCOMPARE(list->count(), count);
    QCOMPARE(list->selected(), selected);
    QCOMPARE(frame ? choices_->FrameList.size() : choices_->TextureList.size(), entries);
    const QStringList shown = OpenMessages(w_.get());
    QCOMPARE(shown.size(), 1);
    if (message.isEmpty())
      QVERIFY2(shown[0].startsWith("Error: ") && shown[0].size() > 8, qPrintable(shown[0]));
    else  // the size limit named at the end depends on the machine's memory
      QVERIFY2(shown[0].startsWith(message), qPrintable(shown[0]));
  }

  // The preview textures what is in view, at the picture's resolution, with
  // the texture's phase fixed at 0; Ctrl+wheel scales the grain with the zoom.
  void previewTexturesTheVisiblePart() {
    TextureSelector t(w_->driver(), *choices_, w_.get());
    t.show();
    TexturePreview* pv = t.preview();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    pv->repaint();
    // 300 x 200 centred in the 200 x 200 box at zoom 1: columns 50..250 in view.
    QCOMPARE(pv->VisiblePart(), (IRect{50, 0, 250, 200}));
    auto wheel = [&](Qt::KeyboardModifiers mods) {
      const QPointF c(100, 100);
      QWheelEvent e(c, pv->mapToGlobal(c), QPoint(), QPoint(0, 120), Qt::NoButton, mods, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(pv, &e);
      QVERIFY(e.isAccepted());
    };
    wheel(Qt::NoModifier);
    QCOMPARE(t.scaleBox()->value(), 1.0);
    wheel(Qt::ControlModifier);
    QCOMPARE(t.scaleBox()->text(), QString("1.10"));
    QVERIFY(qAbs(pv->zoom() - 1.21f) < 1e-5f);
    pv->repaint();
    const IRect part = pv->VisiblePart();
    QVERIFY(part.width() < 200 && part.height() < 200);
    // The centre stays where it was.
    QVERIFY(qAbs((part.left + part.right) / 2.0 - 150) <= 1 && qAbs((part.top + part.bottom) / 2.0 - 100) <= 1);
    const Image expected =
        ApplyCustomTextureAt(w_->driver().VIrImage.MakeSubset(part), t.selectedTexture(), 50, 1.1f, 0);
    const QImage shown = pv->textured();
    QCOMPARE(shown.size(), QSize(part.width(), part.height()));
    QCOMPARE(shown, ToQImage(expected));
    // Zoomed out to the limit, the whole picture is in view.
    for (int i = 0; i < 40; ++i) {
      const QPointF c(100, 100);
      QWheelEvent e(c, pv->mapToGlobal(c), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(pv, &e);
    }
    QCOMPARE(pv->zoom(), TexturePreview::kMinZoom);
    QCOMPARE(pv->VisiblePart(), (IRect{0, 0, 300, 200}));
  }

  // The frame preview's window and margin follow the chosen frame.
  void framePreviewShowsTheWindowAndMargin() {
    const QString path = SavePng(dir_.path(), "wide.png", FrameImage(400, 200, 50));
    FrameSelector f(w_->driver(), *choices_, w_.get());
    QSignalSpy loaded(&f, &FrameSelector::loadFinished);
    QVERIFY(f.LoadCustomFrame(path));
    QVERIFY(WaitForLoad(loaded, 1));
    // Border pixels at 49 and 350 on the middle row, at 49 and 150 on the column.
    QCOMPARE(f.aperture().left, 49 / 400.0);
    QCOMPARE(f.aperture().right, 350 / 400.0);
    QCOMPARE(f.aperture().top, 49 / 200.0);
    QCOMPARE(f.aperture().bottom, 150 / 200.0);
    f.marginBox()->setValue(20);  // 20 frame pixels = 10 box units
    QCOMPARE(f.preview()->PictureRect(), f.preview()->ApertureRect().adjusted(10, 10, -10, -10));
  }

  // Framing a result and its source: one layout, both framed, and sizes the
  // engine cannot hold refused before anything is made.
  void framingMakesBothPicturesOrSaysWhy() {
    const Image frame = FromQImage(FrameImage(300, 300, 50));
    const Image result = Pattern(400, 300), source = Pattern(400, 300);
    FramedPictures f = FramePictures(result, source, frame, 20, 0xFFFF0000);
    QVERIFY(f.error.empty());
    QCOMPARE(f.result.width(), 540);
    QCOMPARE(f.result.height(), 440);
    QCOMPARE(f.source.width(), 540);
    // The picture at (70, 70), the margin colour around it under the frame's edge.
    QCOMPARE(f.result.PeekPixels().at(70, 70), result.PeekPixels().at(0, 0));
    QCOMPARE(f.source.PeekPixels().at(60, 60), 0xFFFF0000u);
    QCOMPARE(f.source.PeekPixels().at(469, 369), source.PeekPixels().at(399, 299));

    const Image opaque = FromQImage(FrameImage(100, 100, 10, false));
    QCOMPARE(FramePictures(result, source, opaque, 20, 0xFFFFFFFF).error,
             std::string("the frame has no transparent window at its centre"));
    // 1 000 000 x 1 framed with a margin of 2500: far beyond what the engine holds.
    const Image wide = Image::MakeFromPixels(1000000, 1, std::vector<uint32_t>(1000000, 0xFF808080u), true);
    FramedPictures big = FramePictures(wide, wide, frame, 2500, 0xFFFFFFFF);
    QVERIFY(!big.result && !big.source);
    QCOMPARE(big.error, std::string("Could not create 1005100x5101 surface"));
  }
};

LQ_STUDIO_TEST(TestToolPanels)

}  // namespace lq::studio::test

#include "tool_panels_test.moc"
