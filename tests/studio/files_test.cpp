// Pictures in and out of the window: a broken file, loading, the save
// dialog's suggestions, saving, drag and drop, the clipboard, the built-in
// photograph.
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <map>

#include "document/codec.h"
#include "document/imagefile.h"
#include "document/metadata.h"
#include "tests/studio/studio_test.h"
#include "ui/main/effect_panel.h"
#include "ui/main/save_dialog.h"
#include "ui/main/workspace_view.h"

namespace lq::studio::test {

// QtTest runs each private slot as a test and feeds a slot from its _data twin, one run per row.
// dir_ lives as long as the object, so every test writes its files into the same temporary folder.
class TestFiles : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;

 private slots:
  // init runs before every test and cleanup after it, so each test gets its own ScopedEffect and a
  // SlowEffect::Reset(1, 1). The effect is released before the next test starts.
  void init() {
    // Previews stay quick and observable whatever effects this build has.
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
  }
  void cleanup() { effect_.reset(); }

  // Three inputs that must not load, named by their row: plain text, zero bytes, and a JPEG cut
  // off early.
  void brokenFileKeepsThePreviousPicture_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not a picture") << QByteArray("hello, this is text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated JPEG") << QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFDB0043");
  }
  // A good picture is loaded first and the view changed (split view, preview zoom 2). The broken
  // file is written as broken.jpg whatever its bytes. The failed load must show exactly one
  // message naming the path and leave picture, source, file name, zoom, split view and history as
  // they were.
  void brokenFileKeepsThePreviousPicture() {
    QFETCH(QByteArray, bytes);
    auto w = MakeWindow();
    QString good = WritePatternPng(dir_.path(), "good.png", 300, 200);
    QVERIFY(w->LoadLargeImage(good));
    w->SetSplitView(true);
    w->SetPreviewZoom(2.0f);
    // VIrImage and VIrSourceImage are both compared with this one captured picture, so each must
    // still equal it after the failed load.
    const Image before = w->driver().VIrImage;
    const int entries = w->history().Count();
    QString broken = QDir(dir_.path()).filePath("broken.jpg");
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(!w->LoadLargeImage(broken));
    QCOMPARE(OpenMessages(w.get()), QStringList({"Failed to load image: " + broken}));
    QCOMPARE(w->driver().VIrImage, before);
    QCOMPARE(w->driver().VIrSourceImage, before);
    QCOMPARE(w->sourceFileName(), good);
    QCOMPARE(w->previewZoom(), 2.0f);
    QVERIFY(w->workspace()->splitView());
    QCOMPARE(w->history().Count(), entries);
    // Closes the message box the failed load left open.
    CloseMessages(w.get());
  }

  // A second load must undo every view change made after the first: split view off, preview zoom
  // and workspace zoom back to 1. The picture and its source must be equal and 500 wide.
  void loadingResetsTheView() {
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "a.png", 300, 200)));
    w->SetSplitView(true);
    w->SetPreviewZoom(3.0f);
    w->workspace()->ZoomIn();
    QString b = WritePatternPng(dir_.path(), "b.png", 500, 320);
    QVERIFY(w->LoadLargeImage(b));
    EffectDriver& d = w->driver();
    QCOMPARE(d.VIrImage, d.VIrSourceImage);
    QCOMPARE(d.VIrImage.width(), 500);
    QCOMPARE(w->sourceFileName(), b);
    QCOMPARE(w->previewZoom(), 1.0f);
    QVERIFY(!w->workspace()->splitView());
    QCOMPARE(w->workspace()->zoomFactor(), 1.0f);
    QCOMPARE(d.PreviewStartX.load(), 150);
    QCOMPARE(d.PreviewStartY.load(), 60);
    QCOMPARE(w->history().Count(), 2);
  }

  // Each row gives the source path, then the name and filter the dialog must suggest. BMP is saved
  // as PNG; a JPEG keeps its own spelling of the extension but in lower case. Every name gets _LQ
  // before the extension, and with no source the name is Lumaquill_image.png.
  void saveDialogSuggestsTheName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::newRow("BMP becomes PNG") << "pictures/cat.BMP"
                                     << "cat_LQ.png"
                                     << "PNG Image (*.png)";
    QTest::newRow("JPEG keeps its extension") << "pictures/dog.jpeg"
                                              << "dog_LQ.jpeg"
                                              << "JPEG Image (*.jpg *.jpeg)";
    QTest::newRow("upper-case JPG") << "pictures/IMG_0001.JPG"
                                    << "IMG_0001_LQ.jpg"
                                    << "JPEG Image (*.jpg *.jpeg)";
    QTest::newRow("no source file") << ""
                                    << "Lumaquill_image.png"
                                    << "PNG Image (*.png)";
  }
  // The pictures folder is created so the dialog can open in the source's folder; that folder is
  // only checked when a source is given. The dialog has no parent, so the test deletes it.
  void saveDialogSuggestsTheName() {
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QDir(dir_.path()).mkpath("pictures");
    QString full = source.isEmpty() ? QString() : QDir(dir_.path()).filePath(source);
    QFileDialog* dlg = MakeSaveDialog(nullptr, full);
    QCOMPARE(dlg->windowTitle(), QString("Save image file"));
    QCOMPARE(dlg->nameFilters(),
             QStringList({"JPEG Image (*.jpg *.jpeg)", "PNG Image (*.png)", "WebP Image (*.webp)", "All Files (*)"}));
    // The default suffix stays jpg whichever filter is selected.
    QCOMPARE(dlg->defaultSuffix(), QString("jpg"));
    QCOMPARE(dlg->selectedNameFilter(), filter);
    QCOMPARE(QFileInfo(dlg->selectedFiles().value(0)).fileName(), name);
    if (!full.isEmpty()) QCOMPARE(dlg->directory().absolutePath(), QFileInfo(full).absolutePath());
    delete dlg;
  }

  // With nothing loaded, SaveImageFile must open no dialog. After a BMP is loaded, the dialog
  // appears as a window child named "saveDialog" and suggests shot_LQ.png.
  void saveButtonOpensTheDialogForTheResult() {
    auto w = MakeWindow();
    w->SaveImageFile();  // nothing to save yet
    QVERIFY(!w->findChild<QFileDialog*>("saveDialog"));
    QString bmp = QDir(dir_.path()).filePath("shot.bmp");
    QVERIFY(QImage(60, 40, QImage::Format_RGB32).save(bmp, "BMP"));
    QVERIFY(w->LoadLargeImage(bmp));
    w->SaveImageFile();
    auto* dlg = w->findChild<QFileDialog*>("saveDialog");
    QVERIFY(dlg);
    QCOMPARE(QFileInfo(dlg->selectedFiles().value(0)).fileName(), QString("shot_LQ.png"));
    dlg->reject();
  }

  // An empty message means the save must succeed. Otherwise the message shown must start with the
  // given text; only a prefix is compared. The JPG row checks that the extension is matched
  // regardless of case.
  void saveWritesOrReports_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("png") << "x.png" << "";
    QTest::newRow("jpeg, any case") << "x.JPG" << "";
    QTest::newRow("webp") << "x.webp" << "";
    QTest::newRow("tif") << "x.tif" << "Error saving image: Invalid extension";
    QTest::newRow("missing folder") << "no/such/folder/x.png" << "Error saving image: ";
  }
  void saveWritesOrReports() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "a.png", 64, 48)));
    QString path = QDir(dir_.path()).filePath(name);
    // On success the file is read back and must be 64 x 48 with no message shown. On failure no
    // file may exist and exactly one message may be open.
    bool ok = w->SaveImageTo(path);
    QCOMPARE(ok, message.isEmpty());
    if (ok) {
      // QFile::encodeName turns the path into the local 8-bit file-name encoding that
      // ReadImageFile takes.
      Image back = ReadImageFile(QFile::encodeName(path).toStdString());
      QCOMPARE(back.width(), 64);
      QCOMPARE(back.height(), 48);
      QVERIFY(OpenMessages(w.get()).isEmpty());
    } else {
      QVERIFY(!QFile::exists(path));
      QStringList shown = OpenMessages(w.get());
      QCOMPARE(shown.size(), 1);
      QVERIFY2(shown[0].startsWith(message), qPrintable(shown[0]));
      CloseMessages(w.get());
    }
  }

  // Builds a JPEG in memory and writes an Exif maker and original date into it with Exiv2. The
  // whole buffer is then read back from the start, because BasicIo reads from its current
  // position.
  void saveKeepsTheSourcesMetadata() {
    // A camera picture: maker and date in its Exif block.
    std::vector<uint8_t> jpeg = EncodeJpeg(Pattern(40, 30), 90);
    ImageMetadata camera;
    {
      auto image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
      Exiv2::ExifData exif;
      exif["Exif.Image.Make"] = "Lumacam";
      exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
      image->setExifData(exif);
      image->writeMetadata();
      Exiv2::BasicIo& io = image->io();
      io.seek(0, Exiv2::BasicIo::beg);
      Exiv2::DataBuf buf = io.read(long(io.size()));
      jpeg.assign(buf.pData_, buf.pData_ + buf.size_);
    }
    QString cam = QDir(dir_.path()).filePath("cam.jpg");
    QFile f(cam);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    f.close();
    // Collects every key and value ListMetadata finds in a file. A missing key read with
    // operator[] gives an empty string, so the comparison fails instead of crashing.
    auto tagsOf = [](const QString& path) {
      QFile in(path);
      in.open(QIODevice::ReadOnly);
      const QByteArray b = in.readAll();
      std::map<std::string, std::string> tags;
      for (auto& [k, v] : ListMetadata(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()))) tags[k] = v;
      return tags;
    };
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(cam));
    // One load, three saves: JPEG, PNG and WebP must each carry both tags taken from the source.
    for (const char* name : {"kept.jpg", "kept.png", "kept.webp"}) {
      QString out = QDir(dir_.path()).filePath(name);
      QVERIFY(w->SaveImageTo(out));
      auto tags = tagsOf(out);
      QCOMPARE(QString::fromStdString(tags["Exif.Image.Make"]), QString("Lumacam"));
      QCOMPARE(QString::fromStdString(tags["Exif.Photo.DateTimeOriginal"]), QString("2024:05:06 07:08:09"));
    }
    // Another picture brings its own (here: none).
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "plain.png", 20, 10)));
    QString out = QDir(dir_.path()).filePath("plain_LQ.jpg");
    QVERIFY(w->SaveImageTo(out));
    QCOMPARE(tagsOf(out).count("Exif.Image.Make"), size_t(0));
  }

  // A drop holding only a text file is refused both by AcceptsDrop and by DropFiles. In the mixed
  // drop the text file and the missing file are passed over, and the PNG with its upper-case
  // extension is the one loaded.
  void dropTakesTheFirstAcceptedFile() {
    auto w = MakeWindow();
    QString text = QDir(dir_.path()).filePath("notes.txt");
    QFile t(text);
    QVERIFY(t.open(QIODevice::WriteOnly));
    t.write("not a picture");
    t.close();
    QString png = WritePatternPng(dir_.path(), "Photo.PNG", 90, 60);
    QString missing = QDir(dir_.path()).filePath("gone.jpg");
    QMimeData onlyText;
    onlyText.setUrls({QUrl::fromLocalFile(text)});
    QVERIFY(!w->AcceptsDrop(&onlyText));
    QVERIFY(!w->DropFiles(onlyText.urls()));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(text), QUrl::fromLocalFile(missing), QUrl::fromLocalFile(png)});
    QVERIFY(w->AcceptsDrop(&mixed));
    QVERIFY(w->DropFiles(mixed.urls()));
    QCOMPARE(w->sourceFileName(), png);
    QCOMPARE(w->driver().VIrImage.width(), 90);
  }

  // Copies a 70 x 50 picture, loads a 30 x 20 one, then pastes. Picture and source must both take
  // the copied size and pixels, checked on a sparse grid of every 7th row and 9th column. The file
  // name must be cleared and exactly one history entry added.
  void clipboardRoundTrip() {
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "a.png", 70, 50)));
    const Image copied = w->driver().VIrImage;
    w->CopyToClipboard();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "b.png", 30, 20)));
    const int entries = w->history().Count();
    QVERIFY(w->PasteFromClipboard());
    EffectDriver& d = w->driver();
    QCOMPARE(d.VIrImage.width(), 70);
    QCOMPARE(d.VIrSourceImage.height(), 50);
    QVERIFY(d.VIrImage != d.VIrSourceImage);  // two separate pictures
    ConstPixelView a = copied.PeekPixels(), r = d.VIrImage.PeekPixels(), s = d.VIrSourceImage.PeekPixels();
    for (int y = 0; y < 50; y += 7)
      for (int x = 0; x < 70; x += 9) {
        QCOMPARE(r.at(x, y), a.at(x, y));
        QCOMPARE(s.at(x, y), a.at(x, y));
      }
    QVERIFY(w->sourceFileName().isEmpty());
    QCOMPARE(w->history().Count(), entries + 1);
    // Text on the clipboard changes nothing.
    QGuiApplication::clipboard()->setText("words");
    // The paste must report failure and add no history entry.
    QVERIFY(!w->PasteFromClipboard());
    QCOMPARE(w->history().Count(), entries + 1);
  }

  // The built-in picture is 600 x 400, the size repository_test states for DefaultImage, and
  // loading it clears the file name.
  void builtInPhotograph() {
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir_.path(), "a.png", 70, 50)));
    QVERIFY(w->LoadLargeImageFromTImage());
    EffectDriver& d = w->driver();
    QCOMPARE(d.VIrImage.width(), 600);
    QCOMPARE(d.VIrImage.height(), 400);
    QVERIFY(w->sourceFileName().isEmpty());
    // Fitted to the workspace; the preview shows the middle of the picture.
    QVERIFY(w->workspace()->zoomFactor() != 1.0f || d.VIrImage.width() <= w->workspace()->width());
    QCOMPARE(d.PreviewStartX.load(), 190);
    QCOMPARE(d.PreviewStartY.load(), 90);
    // One file load plus the built-in picture give 2 entries, the same count as two file loads in
    // loadingResetsTheView.
    QCOMPARE(w->history().Count(), 2);
  }
};

LQ_STUDIO_TEST(TestFiles)

}  // namespace lq::studio::test

#include "files_test.moc"
