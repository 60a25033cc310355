// lumaquill-brush-gallery-measure [gallery|brush]: two figures of the studio.
//  gallery: resident memory while 150 distinct 24-megapixel results enter the
//           gallery (the strip keeps thumbnails; the pictures go to files).
//  brush:   on a 12-megapixel picture, the time from the end of a 300-pixel
//           Watercolor stroke to its result in the history, against the same
//           effect computed alone on the same region; and the time the GUI
//           thread spends per pointer move of a stroke on a 24-megapixel picture.
// Run it on the offscreen platform: QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "engine/driver.h"
#include "engine/gfx/surface.h"
#include "ui/main/effect_panel.h"
#include "ui/main/gallery/gallery_strip.h"
#include "ui/main/main_window.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/manual_brush/brush_layer.h"
#include "ui/widgets/theme.h"

namespace {

// Sleeps in the event loop between checks: a spinning GUI thread would take
// a core from the effect being measured.
bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

long StatusKb(const char* key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
  return -1;
}

lq::Image Enlarged(const lq::Image& photo, int w, int h, uint32_t tint = 0) {
  auto s = lq::Surface::MakeRaster(w, h);
  lq::Canvas* c = s->GetCanvas();
  c->Clear(0xFF808080);
  if (photo)
    c->DrawImageRect(photo, lq::RectF::MakeWH(photo.width(), photo.height()), lq::RectF::MakeWH(w, h),
                     lq::SamplingOptions::High());
  if (tint) c->DrawColor(tint);
  return s->MakeImageSnapshot();
}

void Send(QWidget* to, QEvent::Type type, QPointF at) {
  QMouseEvent e(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(to, &e);
}

int Gallery(lq::studio::MainWindow& w) {
  lq::Image photo = w.driver().VIrImage;
  lq::studio::GalleryStrip* g = w.gallery();
  const long before = StatusKb("VmRSS:");
  std::printf("gallery: 150 results of 6000 x 4000 (24 MP, 96 MB each); kept at most %d\n",
              lq::studio::GalleryStore::kLimit);
  std::printf("  resident before: %ld MB\n", before / 1024);
  QElapsedTimer t;
  t.start();
  for (int i = 1; i <= 150; ++i) {
    // Each result a different picture (a tint of its own).
    uint32_t tint = (0x30u << 24) | (uint32_t(i * 53 & 0xFF) << 16) | (uint32_t(i * 101 & 0xFF) << 8) | uint32_t(i * 7 & 0xFF);
    lq::Image img = Enlarged(photo, 6000, 4000, tint);
    g->AddThumbnailToGallery(img);
    QApplication::processEvents();
    if (i % 25 == 0)
      std::printf("  after %3d: %d items, resident %ld MB\n", i, g->store().size(), StatusKb("VmRSS:") / 1024);
  }
  g->store().WaitForEncoding();
  QApplication::processEvents();
  std::printf("  settled: %d items, resident %ld MB, peak %ld MB, %.1f s\n", g->store().size(),
              StatusKb("VmRSS:") / 1024, StatusKb("VmHWM:") / 1024, t.elapsed() / 1000.0);
  std::printf("  (every full picture kept in memory would be 150 x 96 MB = 14400 MB)\n");
  return 0;
}

int Brush(lq::studio::MainWindow& w) {
  lq::EffectDriver& d = w.driver();
  const lq::Image photo = d.VIrImage;
  for (int mp : {12, 24}) {
    const int W = mp == 12 ? 4242 : 6000, H = mp == 12 ? 2828 : 4000;
    lq::Image big = Enlarged(photo, W, H);
    w.InstallImages(big, big);
    w.SelectEffect(300);
    w.workspace()->FullSizeAndCenter();
    WaitFor([&] { return !w.PictureBusy() && d.ActiveWorkers() == 0; }, 600000);
    w.ShowManualBrushFrame();
    lq::studio::BrushLayer* layer = w.manualBrush();
    if (!layer) return 1;
    layer->controls()->sizeSlider()->setValue(60);
    lq::studio::WorkspaceView* ws = w.workspace();
    const QPointF a(ws->width() / 2.0 - 150, ws->height() / 2.0), b = a + QPointF(300, 0);
    Send(layer, QEvent::MouseButtonPress, a);
    QElapsedTimer moves;
    moves.start();
    const int n = 60;
    for (int i = 1; i <= n; ++i) {
      Send(layer, QEvent::MouseMove, a + (b - a) * (double(i) / n));
      QApplication::processEvents();  // the repaint each move asks for
    }
    const double perMove = double(moves.nsecsElapsed()) / 1e6 / n;
    const int steps = w.history().Count();
    QElapsedTimer apply;
    apply.start();
    Send(layer, QEvent::MouseButtonRelease, b);
    WaitFor([&] { return w.history().Count() > steps && !w.PictureBusy(); }, 600000);
    const double strokeMs = apply.elapsed();
    std::printf("brush on %d MP (%d x %d): pointer move incl. repaint %.2f ms\n", mp, W, H, perMove);
    if (mp == 12) {
      // The effect alone on the region the stroke used.
      const lq::studio::WorkspaceView* v = ws;
      QRectF painted((a.x() - v->panOffset().x()) / v->zoomFactor() - 31, (a.y() - v->panOffset().y()) / v->zoomFactor() - 31,
                     300 / v->zoomFactor() + 62, 62 / v->zoomFactor());
      const QRect region = lq::studio::BrushMask::GrowRegion(painted.toAlignedRect(), QSize(W, H));
      lq::Image s = big.MakeSubset(lq::IRect::MakeXYWH(region.x(), region.y(), region.width(), region.height()));
      auto dest = lq::Surface::MakeRaster(s.width(), s.height());
      dest->GetCanvas()->DrawImage(s, 0, 0);
      auto p = w.effectPanel()->SliderValues();
      QElapsedTimer alone;
      alone.start();
      d.ProcessEffectOnSurface(s, *dest, 300, p[0], p[1], p[2], p[3], p[4], s);
      const double aloneMs = alone.elapsed();
      std::printf("  Watercolor stroke of 300 px, end of stroke to history step: %.0f ms\n", strokeMs);
      std::printf("  Watercolor alone on the same %d x %d region: %.0f ms (ratio %.2f)\n", region.width(),
                  region.height(), aloneMs, strokeMs / std::max(1.0, aloneMs));
    }
    w.CloseManualBrushFrame();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lq::studio::theme::ApplyApplicationStyle();
  lq::studio::MainWindow::Options options;
  options.maximise = false;
  lq::studio::MainWindow w(options);
  w.show();
  WaitFor([&] { return w.initialized(); }, 10000);
  w.LoadLargeImageFromTImage();
  WaitFor([&] { return w.driver().ActiveWorkers() == 0; }, 60000);
  const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  int rc = 0;
  if (what.isEmpty() || what == "brush") rc |= Brush(w);
  if (what.isEmpty() || what == "gallery") rc |= Gallery(w);
  w.close();
  return rc;
}
