// Printing: the page layout rules, and a real print to PDF read back with
// pdftoppm: one job per click however often the window was opened, one page,
// the picture at the expected place and proportions, margins clamped.
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/studio/studio_test.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/windows/print_layout.h"
#include "ui/windows/print_window.h"

namespace lq::studio::test {

namespace {

// Bounding box of the pixels that are clearly not white.
QRect InkBox(const QImage& img) {
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200) box |= QRect(x, y, 1, 1);
    }
  return box;
}

// The pages of a PDF rendered at `dpi` by pdftoppm.
QList<QImage> RenderPdf(const QString& pdf, int dpi, const QString& dir) {
  QProcess p;
  p.start("pdftoppm", {"-r", QString::number(dpi), "-png", pdf, dir + "/page"});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
  QList<QImage> pages;
  for (const QString& f : QDir(dir).entryList({"page*.png"}, QDir::Files, QDir::Name)) pages << QImage(dir + "/" + f);
  return pages;
}

}  // namespace

class TestPrint : public QObject {
  Q_OBJECT

 private slots:
  void layoutRules() {
    // Best Fit: a picture twice as tall as wide on a portrait page touches
    // the top and bottom margins and is centred across.
    const QSize page(2480, 3508);  // A4 at 300 dpi
    QRectF r = LayoutPage(page, 300, 300, 10, PrintScaling::BestFit, QSize(100, 200), 300);
    const double m = 300 / 25.4 * 10;
    QVERIFY(std::abs(r.top() - m) <= 1 && std::abs(r.bottom() - (page.height() - m)) <= 1);
    QVERIFY(std::abs(r.center().x() - page.width() / 2.0) <= 1);
    QCOMPARE(r.left(), std::round(r.left()));
    // Original Size at 300 dpi on a 300 dpi page: one pixel per dot, centred.
    r = LayoutPage(page, 300, 300, 10, PrintScaling::OriginalSize, QSize(640, 480), 300);
    QCOMPARE(r.size(), QSizeF(640, 480));
    QCOMPARE(r.center(), QPointF(1240, 1754));
    // Stretch to Fill: the printable area itself.
    r = LayoutPage(page, 300, 300, 0, PrintScaling::StretchToFill, QSize(50, 50), 300);
    QCOMPARE(r, QRectF(0, 0, 2480, 3508));
    // A margin beyond the page leaves 10 mm of the shorter side printable.
    QCOMPARE(UsableMargin(200, A4Millimetres(false)), 100.0);
    QCOMPARE(UsableMargin(-3, A4Millimetres(false)), 0.0);
    r = LayoutPage(page, 300, 300, 200, PrintScaling::StretchToFill, QSize(50, 50), 300);
    QVERIFY(std::abs(r.width() - 300 / 25.4 * 10) < 0.01);
    // The preview keeps 20 units around the paper; landscape turns A4.
    const PreviewLayout l = LayoutPreview(QSizeF(309, 323), A4Millimetres(true), 0, PrintScaling::BestFit,
                                          QSize(300, 200), 300);
    QVERIFY(std::abs(l.paper.left() - 20) < 0.01);
    QVERIFY(l.paper.width() > l.paper.height());
    QCOMPARE(l.printable, l.paper);
  }

  // Opened three times, then printed to PDF: exactly one file with one page,
  // the picture at the margin with its own proportions.
  void printsOnePdfPage() {
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) QFAIL("pdftoppm (poppler-utils) is not installed");
    QTemporaryDir dir;
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 400, 300)));
    int asked = 0;
    for (int i = 0; i < 3; ++i) {
      w->TogglePrintWindow();
      QVERIFY(w->printWindow()->isVisible());
      if (i < 2) w->TogglePrintWindow();
    }
    PrintWindow* pw = w->printWindow();
    QVERIFY(pw->isVisible());
    pw->printerBox()->setCurrentText(PrintWindow::PdfEntry());
    QCOMPARE(pw->printerBox()->currentText(), PrintWindow::PdfEntry());
    const QString pdf = dir.path() + "/out.pdf";
    pw->askPdfPath = [&] {
      ++asked;
      return pdf;
    };
    pw->marginBox()->setValue(20);
    QVERIFY(!pw->dpiBox()->isEnabled());
    pw->printButton()->click();
    QVERIFY(!pw->isVisible());
    QCOMPARE(asked, 1);
    QCOMPARE(pw->jobsStarted(), 1);
    QVERIFY(QFileInfo::exists(pdf));
    QCOMPARE(QDir(dir.path()).entryList({"*.pdf"}).size(), 1);

    QTemporaryDir pages;
    const QList<QImage> rendered = RenderPdf(pdf, 50, pages.path());
    QCOMPARE(rendered.size(), 1);
    const QImage page = rendered.front();
    // A4 portrait at 50 dpi.
    QVERIFY(std::abs(page.width() - 413) <= 1 && std::abs(page.height() - 585) <= 1);
    const QRect ink = InkBox(page);
    const double margin = 20 / 25.4 * 50;
    QVERIFY2(std::abs(ink.left() - margin) <= 2 && std::abs(page.width() - 1 - ink.right() - margin) <= 2,
             qPrintable(QString("ink %1..%2 of %3").arg(ink.left()).arg(ink.right()).arg(page.width())));
    QVERIFY(std::abs(double(ink.width()) / ink.height() - 4.0 / 3.0) < 0.02);
    QVERIFY(std::abs(ink.center().y() - page.height() / 2.0) <= 2);
  }

  // A 200 mm margin on A4 is clamped: the print still has a picture in the
  // middle 10 mm; a printer that is gone is reported, nothing printed.
  void hugeMarginIsClampedAndMissingPrinterReported() {
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) QFAIL("pdftoppm (poppler-utils) is not installed");
    QTemporaryDir dir;
    auto w = MakeWindow();
    QVERIFY(w->LoadLargeImage(WritePatternPng(dir.path(), "p.png", 300, 300)));
    w->TogglePrintWindow();
    PrintWindow* pw = w->printWindow();
    pw->printerBox()->setCurrentText(PrintWindow::PdfEntry());
    pw->marginBox()->setValue(200);
    const PreviewLayout l = pw->CurrentPreview();
    QVERIFY(!l.image.isEmpty());
    QVERIFY(std::abs(l.printable.width() - 10 * l.unitsPerMm) < 0.01);
    const QString pdf = dir.path() + "/m.pdf";
    pw->askPdfPath = [&] { return pdf; };
    QVERIFY(pw->Print());
    const QList<QImage> rendered = RenderPdf(pdf, 50, dir.path());
    QCOMPARE(rendered.size(), 1);
    const QRect ink = InkBox(rendered.front());
    QVERIFY(std::abs(ink.width() - 10 / 25.4 * 50) <= 2);
    QVERIFY(std::abs(ink.center().x() - rendered.front().width() / 2.0) <= 2);

    // A printer name that no longer exists.
    pw->printerBox()->addItem("No Such Printer 42");
    pw->printerBox()->setCurrentText("No Such Printer 42");
    const int jobs = pw->jobsStarted();
    QVERIFY(!pw->Print());
    QCOMPARE(pw->jobsStarted(), jobs);
    QCOMPARE(OpenMessages(w.get()).size(), 1);
    QVERIFY(OpenMessages(w.get()).front().contains("No Such Printer 42"));
    CloseMessages(w.get());
  }
};

LQ_STUDIO_TEST(TestPrint)

}  // namespace lq::studio::test

#include "print_test.moc"
