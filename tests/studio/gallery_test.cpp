// The gallery strip: what enters it, what its menu and drags act on, that it
// stays bounded, and that nothing it does changes the picture under running
// work.
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <thread>

#include "document/imagefile.h"
#include "tests/studio/studio_test.h"
#include "ui/main/effect_panel.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/combine_panel.h"
#include "ui/widgets/tool_overlay.h"

namespace lq::studio::test {

namespace {

// Builds a w×h image filled with one ARGB colour. The sizes are multiplied as size_t, so a large
// pixel count does not overflow int.
Image Solid(int w, int h, uint32_t argb) {
  std::vector<uint32_t> px(size_t(w) * size_t(h), argb);
  return Image::MakeFromPixels(w, h, std::move(px), true);
}

// The colour in the middle of a picture, channel by channel.
bool MiddleNear(const Image& img, uint32_t argb) {
  // A null image never matches.
  if (!img) return false;
  // Takes the centre pixel and compares its blue, green and red bytes (shifts 0, 8 and 16) within
  // 3 each. Alpha is not compared.
  uint32_t p = img.PeekPixels().at(img.width() / 2, img.height() / 2);
  for (int shift : {0, 8, 16})
    if (std::abs(int((p >> shift) & 0xFF) - int((argb >> shift) & 0xFF)) > 3) return false;
  return true;
}

}  // namespace

class TestGallery : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ScopedEffect> effect_;
  std::unique_ptr<MainWindow> w_;
  QString file_;

  // Shorthand for the window's gallery strip. The store behind it holds the items, and the strip
  // holds their thumbnail widgets.
  GalleryStrip* g() { return w_->gallery(); }
  int Count() { return g()->store().size(); }
  // Settled when no preview timer is pending and no worker is active. The setup and the apply
  // helper below wait for this before the next step.
  bool Settled() { return !w_->updatePreviewTimer().isActive() && w_->driver().ActiveWorkers() == 0; }
  // The spy exists before ApplyEffect runs, so a quick finish signal is not missed. Returns false
  // if either the run's end or the settling times out.
  bool ApplyAndWait() {
    QSignalSpy ended(w_.get(), &MainWindow::fullRunFinished);
    w_->ApplyEffect();
    return WaitUntil([&] { return ended.count() == 1; }) && WaitUntil([&] { return Settled(); });
  }

 private slots:
  void init() {
    // Same setup as the full-run tests, but with a smaller 160×120 picture that the size checks
    // below rely on.
    effect_ = std::make_unique<ScopedEffect>(300, &SlowEffect::Proc);
    SlowEffect::Reset(1, 1);
    w_ = MakeWindow();
    file_ = WritePatternPng(dir_.path(), "p.png", 160, 120);
    QVERIFY(w_->LoadLargeImage(file_));
    QVERIFY(WaitUntil([&] { return Settled(); }));
  }
  void cleanup() {
    // Open messages are closed while the window they belong to still exists.
    CloseMessages(w_.get());
    w_.reset();
    effect_.reset();
  }

  void resultsEnterOnceFromAnyThread() {
    // Loading adds the photograph once (its result is the same picture).
    QCOMPARE(Count(), 1);
    // A result that differs from the photograph adds the second item.
    QVERIFY(ApplyAndWait());
    QCOMPARE(Count(), 2);
    // Undo, then the same effect again: the same picture, no second thumbnail.
    w_->Undo();
    // Redoing the same effect produces an equal picture. Pictures are compared by their pixels
    // (see differenceRule), so the count stays at 2.
    QVERIFY(ApplyAndWait());
    QCOMPARE(Count(), 2);
    // Picking an item makes a history step with a decoded copy: no duplicate.
    QVERIFY(w_->GallerySetAsResult(g()->store().items().back()->id()));
    QCOMPARE(Count(), 2);

    // A save from a worker thread: the thumbnail is built on the GUI thread.
    Image blue = Solid(90, 70, 0xFF2040C0);
    // Save runs on a separate thread that is joined before any check. The new item and its
    // thumbnail then appear later, so both are polled for.
    std::thread saver([&] { w_->history().Save(blue, blue); });
    saver.join();
    QVERIFY(WaitUntil([&] { return Count() == 3; }));
    QVERIFY(WaitUntil([&] { return g()->thumbs().size() == 3; }));
    // Every thumbnail widget lives on the GUI thread, including the one created for the worker's
    // save.
    for (GalleryThumb* t : g()->thumbs()) QCOMPARE(t->thread(), qApp->thread());
    // The first thumbnail matches the newest item at the front of the store.
    QCOMPARE(g()->thumbs().first()->id(), g()->store().items().front()->id());
  }

  void differenceRule_data() {
    QTest::addColumn<Image>("a");
    QTest::addColumn<Image>("b");
    QTest::addColumn<bool>("differ");
    // Calling Pattern twice with the same size gives equal but separate pictures. Rows "same
    // picture" and "equal copy" expect the same answer, so content decides, not identity.
    Image p = Pattern(50, 40);
    QTest::newRow("both missing") << Image() << Image() << false;
    QTest::newRow("one missing") << p << Image() << true;
    QTest::newRow("same picture") << p << p << false;
    QTest::newRow("other size") << p << Pattern(40, 50) << true;
    QTest::newRow("equal copy") << p << Pattern(50, 40) << false;
    QTest::newRow("other pixels") << p << Solid(50, 40, 0xFF000000) << true;
  }
  void differenceRule() {
    QFETCH(Image, a);
    QFETCH(Image, b);
    QFETCH(bool, differ);
    QCOMPARE(GalleryStore::ImagesDiffer(a, b), differ);
    // The rule is checked in both orders, so it must be symmetric.
    QCOMPARE(GalleryStore::ImagesDiffer(b, a), differ);
  }

  void menuActsOnTheThumbnailClicked() {
    const QString greenFile = QDir(dir_.path()).filePath("green.png");
    QVERIFY(WriteImageFile(Solid(160, 120, 0xFF20C040), greenFile.toStdString()));
    QVERIFY(g()->AddFile(greenFile));
    // A newly added file takes the front place, so its id is read from there.
    const uint64_t green = g()->store().items().front()->id();
    // The menu is bound to the green item's id at the moment it opens.
    g()->OpenMenu(green, w_->mapToGlobal(QPoint(300, 300)));
    QVERIFY(g()->menu()->isVisible());
    // A result arrives while the menu is open and takes the front place.
    Image red = Solid(160, 120, 0xFFC02020);
    w_->history().Save(red, w_->driver().VIrSourceImage);
    // Waits until the red save has taken the front place and pushed green back.
    QVERIFY(WaitUntil([&] { return g()->store().items().front()->id() != green; }));
    QList<QAction*> actions = g()->menu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QString("Set as Result"));
    // The first action acts on the green item the menu was opened for, not on whatever is now at
    // the front.
    actions[0]->trigger();
    QVERIFY(MiddleNear(w_->driver().VIrImage, 0xFF20C040));
    // "Set as Source" of a picture of another size: fitted on white, centred.
    const QString smallFile = QDir(dir_.path()).filePath("small.png");
    QVERIFY(WriteImageFile(Solid(40, 30, 0xFF2040C0), smallFile.toStdString()));
    QVERIFY(g()->AddFile(smallFile));
    QVERIFY(w_->GallerySetAsSource(g()->store().items().front()->id()));
    const Image& src = w_->driver().VIrSourceImage;
    // The 40×30 picture is fitted into a 160×120 canvas at the current size. The centre is its
    // blue and the corner at (2, 2) is the white fill.
    QCOMPARE(src.width(), 160);
    QCOMPARE(src.height(), 120);
    QVERIFY(MiddleNear(src, 0xFF2040C0));
    QCOMPARE(src.PeekPixels().at(2, 2), 0xFFFFFFFFu);
    // A file that is no picture: a message, nothing added.
    const int before = Count();
    QSignalSpy failed(g(), &GalleryStrip::failed);
    // The missing file gives one failed signal, whose text starts with the error prefix, and the
    // store stays the same size.
    QVERIFY(!g()->AddFile(QDir(dir_.path()).filePath("missing.png")));
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed[0][0].toString().startsWith("Error loading image: "));
    QCOMPARE(Count(), before);
  }

  void picksAndDropsWaitForRunningWork() {
    // At this point the only item is the loaded photograph.
    const uint64_t first = g()->store().items().front()->id();
    QVERIFY(g()->AddFile(WritePatternPng(dir_.path(), "q.png", 80, 80)));
    const uint64_t other = g()->store().items().front()->id();
    // A run far too long to finish by itself. It is cancelled at the end of the test.
    SlowEffect::Reset(100000, 1);
    w_->ApplyEffect();
    QVERIFY(WaitUntil([&] { return w_->driver().IsEffectRunning(); }));
    const Image result = w_->driver().VIrImage, source = w_->driver().VIrSourceImage;
    const int steps = w_->history().Count();
    QVERIFY(!w_->GallerySetAsResult(other));
    QVERIFY(!w_->GallerySetAsSource(other));
    // The caller owns the mime data MimeFor returns, so the unique_ptr deletes it.
    std::unique_ptr<QMimeData> mime(GalleryStrip::MimeFor(first));
    QVERIFY(!w_->AcceptsWorkspaceDrop(mime.get()));
    QVERIFY(!w_->DropGalleryItem(other));
    // The refused gallery drop opens no overlay.
    QVERIFY(!w_->OverlayVisible());
    QCOMPARE(w_->driver().VIrImage, result);
    QCOMPARE(w_->driver().VIrSourceImage, source);
    QCOMPARE(w_->history().Count(), steps);
    w_->CancelRun();
    // Waits for the cancel and for settling, so cleanup does not destroy a window with a run still
    // in progress.
    QVERIFY(WaitUntil([&] { return !w_->driver().IsEffectRunning() && Settled(); }));
  }

  void cancelledDragLeavesNothingBehind() {
    QVERIFY(g()->AddFile(WritePatternPng(dir_.path(), "q.png", 80, 80)));
    GalleryThumb* thumb = g()->thumbs().first();
    QByteArray carried;
    // The hook replaces the real drag loop. It records the payload and deletes the mime data
    // itself. It returns IgnoreAction for any non-null picture, which a thumbnail always supplies.
    g()->runDrag = [&](QMimeData* mime, const QImage& picture) {
      carried = mime->data(GalleryStrip::kMimeType);
      delete mime;
      return picture.isNull() ? Qt::CopyAction : Qt::IgnoreAction;  // the user let go outside
    };
    g()->StartDrag(thumb);
    // The payload is the item's id written as decimal text.
    QCOMPARE(carried, QByteArray::number(qulonglong(thumb->id())));
    // A file dropped next opens the file.
    const QString other = WritePatternPng(dir_.path(), "other.png", 70, 50);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(other)});
    // After the cancelled drag, a dropped file is still treated as a file to open, with no
    // leftover drag state and no overlay.
    QVERIFY(w_->AcceptsWorkspaceDrop(&files));
    w_->WorkspaceDrop(&files);
    QCOMPARE(w_->sourceFileName(), other);
    QCOMPARE(w_->driver().VIrImage.width(), 70);
    QVERIFY(!w_->OverlayVisible());
    // A thumbnail dropped on a picture opens the combine panel with it.
    std::unique_ptr<QMimeData> mime(GalleryStrip::MimeFor(thumb->id()));
    QVERIFY(w_->AcceptsWorkspaceDrop(mime.get()));
    w_->WorkspaceDrop(mime.get());
    // A thumbnail dropped on the workspace opens an overlay, and its panel is a CombinePanel.
    QVERIFY(qobject_cast<CombinePanel*>(w_->overlay()->panel()));
    w_->CloseOverlay();
  }

  void stripStaysBounded() {
    // Before the loop the photograph is the only item. Adding more makes it the oldest, so it is
    // the first to be dropped.
    const uint64_t oldest = g()->store().items().front()->id();
    // Each channel is i times an odd number, modulo 256, so colours differ for any i below 256.
    // For example, i = 1 gives 0xFF356507. Distinct colours make every addition count as new.
    auto colour = [](int i) { return 0xFF000000u | uint32_t(i * 53 & 0xFF) << 16 | uint32_t(i * 101 & 0xFF) << 8 | uint32_t(i * 7 & 0xFF); };
    // Adding kLimit + 5 items leaves exactly kLimit. The earliest ones, including the photograph,
    // are dropped.
    for (int i = 0; i < GalleryStore::kLimit + 5; ++i) QVERIFY(g()->AddThumbnailToGallery(Solid(64, 48, colour(i))));
    QCOMPARE(Count(), GalleryStore::kLimit);
    QVERIFY(!g()->store().Find(oldest));
    QVERIFY(WaitUntil([&] { return g()->thumbs().size() == GalleryStore::kLimit; }));
    // Kept encoded, decoded on use.
    g()->store().WaitForEncoding();
    auto newest = g()->store().items().front();
    QVERIFY(newest->Encoded());
    Image back = newest->Load();
    QCOMPARE(back.width(), 64);
    // The newest item is the last one added, i = kLimit + 4, and decoding it gives back its
    // colour.
    QVERIFY(MiddleNear(back, colour(GalleryStore::kLimit + 4)));
  }

  void stripFollowsCropAndLensMagnifies() {
    QVERIFY(!g()->expanded());
    QCOMPARE(g()->tab()->text(), QString::fromUtf8("Show gallery  \u25B2"));
    QTest::mouseClick(g()->tab(), Qt::LeftButton);
    QVERIFY(g()->expanded());
    QCOMPARE(g()->tab()->text(), QString::fromUtf8("Hide gallery  \u25BC"));
    QCOMPARE(g()->height(), GalleryStrip::kExpandedHeight);
    // The expanded strip sits at the bottom of the workspace. QRect::bottom() is inclusive, hence
    // height − 1.
    QCOMPARE(g()->geometry().bottom(), w_->workspace()->height() - 1);
    // Crop mode hides the strip, and cancelling the crop shows it again.
    w_->StartCrop();
    QVERIFY(!g()->isVisible());
    w_->workspace()->CancelCrop();
    QVERIFY(g()->isVisible());

    // A picture much larger than the thumbnail, so the lens can show it at 900 px wide.
    QVERIFY(g()->AddThumbnailToGallery(Pattern(900, 700)));
    GalleryThumb* thumb = g()->thumbs().first();
    g()->ShowLens(thumb, QPoint(10, 10));
    QVERIFY(g()->lens()->isVisible());
    QCOMPARE(g()->lens()->image().width(), 900);
    g()->MoveLens(thumb, QPoint(thumb->width(), 0));
    // At the thumbnail's right edge and top, the magnify position is (1, 0). Positions are
    // measured from 0 to 1 across the thumbnail.
    QCOMPARE(g()->lens()->magnifyPos(), QPointF(1, 0));
    QImage lens = g()->lens()->Render();
    // The lens is a kSide square. The corner pixel is transparent, outside the round glass, and
    // (220, 220) is opaque, inside it.
    QCOMPARE(lens.size(), QSize(GalleryLens::kSide, GalleryLens::kSide));
    QCOMPARE(qAlpha(lens.pixel(2, 2)), 0);  // outside the round glass
    QCOMPARE(qAlpha(lens.pixel(220, 220)), 255);
    g()->HideLens();
    // Hiding the lens also releases the picture it held.
    QVERIFY(!g()->lens()->image());
  }
};

LQ_STUDIO_TEST(TestGallery)

}  // namespace lq::studio::test

#include "gallery_test.moc"
