/*
 * Implements the print window and its page preview. Every control change calls UpdatePreview,
 * which only repaints PrintPreview; the preview then asks CurrentPreview for its layout through
 * its callback, so the geometry comes from the current control values at each paint.
 * ApplyPrinterChoice copies the chosen printer into the shared QPrinter, and Print applies it
 * again just before printing. Print checks the picture and the printer, asks for a PDF path when
 * needed, lays the page out with LayoutPage and draws the picture, flattened onto white, in one
 * QPainter session.
 */
#include "ui/windows/print_window.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QSpinBox>

#include <cmath>

#include "ui/widgets/icons.h"
#include "ui/widgets/image_qt.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// The supported resolution nearest to 300 dpi; 300 when the printer lists none.
int NearestTo300(const QList<int>& resolutions) {
  // Resolutions under 11 are skipped. Ties keep the first listed; e.g. {200, 400, 600} gives 200,
  // as 200 and 400 are both 100 away.
  int best = 300;
  int bestDistance = -1;
  for (int r : resolutions) {
    if (r < 11) continue;
    const int d = std::abs(r - 300);
    if (bestDistance < 0 || d < bestDistance) {
      best = r;
      bestDistance = d;
    }
  }
  return best;
}

// The PDF choice is told apart from printers by its data, not by its caption,
// which follows the interface language.
constexpr const char* kPdfChoice = "lq-print-to-pdf";

// A caption above a control, in the interface language.
QLabel* Heading(const char* english, QWidget* parent) {
  // The label's text is keyed to the English caption, so it is translated again after a language
  // switch.
  QLabel* l = MakePanelLabel(QString(), 13, parent, true);
  SetTextKey(l, english);
  return l;
}

}  // namespace

// --- Preview ---

PrintPreview::PrintPreview(QWidget* parent) : QWidget(parent) {
  // The preview takes no mouse input; it is only painted.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintPreview::paintEvent(QPaintEvent*) {
  // Nothing is drawn without a layout callback or a picture, so with no picture not even the paper
  // shows.
  if (!layout || width() < 1 || height() < 1 || picture.isNull()) return;
  const PreviewLayout l = layout();
  if (l.paper.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath back;
  back.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(back, theme::Argb(0xFF1F2937));
  // The shadow is the paper moved 2 right and 3 down, drawn first so the white paper covers most
  // of it.
  p.fillRect(l.paper.translated(2, 3), QColor(0, 0, 0, 70));
  p.fillRect(l.paper, Qt::white);
  p.setPen(QPen(Qt::black, 1));
  p.drawRect(l.paper);
  p.save();
  // The clip keeps an Original Size picture that runs past the margins inside the dashed outline.
  p.setClipRect(l.printable);
  p.drawImage(l.image, picture);
  p.restore();
  // The margins, faintly.
  p.setPen(QPen(QColor(59, 130, 246, 90), 1, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(l.printable);
}

// --- Window ---

QString PrintWindow::PdfEntry() { return Tr("Print to PDF"); }

PrintWindow::PrintWindow(QWidget* parent) : FloatingPanel(QSize(kWidth, kHeight), 0xFF314158, parent) {
  setStyleSheet(PanelInputStyle() +
                "QSpinBox, QDoubleSpinBox { background: #111827; color: white; border: 1px solid #374151;"
                " border-radius: 6px; padding: 2px 6px; }"
                "QSpinBox:disabled, QDoubleSpinBox:disabled { color: #6B7280; background: #1A2230; }");
  // The left column is wide enough for the longest translated captions and
  // scaling choices.
  const int x = 18, w = 216;
  // y advances 62 for a heading over a 28-high box, and 32 for the toggle row.
  int y = 16;
  Heading("Printer", this)->setGeometry(x, y, w - 24, 18);
  setup_ = new IconButton(Icon::Settings, QString(), this);
  SetHintKey(setup_, "Printer set-up");
  setup_->setGeometry(x + w - 22, y - 3, 22, 22);
  setup_->SetIconSize(18);
  printers_ = new QComboBox(this);
  printers_->setGeometry(x, y + 22, w, 28);
  y += 62;
  Heading("Landscape", this)->setGeometry(x, y, w - ToggleSwitch::kWidth - 8, 18);
  landscape_ = new ToggleSwitch(false, this);
  landscape_->setGeometry(x + w - ToggleSwitch::kWidth, y, ToggleSwitch::kWidth, ToggleSwitch::kHeight);
  y += 32;
  Heading("Scaling", this)->setGeometry(x, y, w, 18);
  scaling_ = new QComboBox(this);
  scaling_->setGeometry(x, y + 22, w, 28);
  for (const char* mode : {"Best Fit", "Stretch to Fill", "Original Size"}) AddKeyedItem(scaling_, mode);
  y += 62;
  Heading("Image DPI", this)->setGeometry(x, y, w, 18);
  dpi_ = new QSpinBox(this);
  dpi_->setGeometry(x, y + 22, w, 28);
  dpi_->setRange(10, 2400);
  dpi_->setValue(300);
  // The box starts disabled because Best Fit, index 0, is the first choice; only Original Size
  // enables it.
  dpi_->setEnabled(false);
  // Typed, or stepped with the arrow keys and the wheel: the style has no
  // arrow buttons that suit the dark boxes.
  dpi_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  y += 62;
  Heading("Margin (mm)", this)->setGeometry(x, y, w, 18);
  margin_ = new QDoubleSpinBox(this);
  margin_->setGeometry(x, y + 22, w, 28);
  margin_->setRange(0, 1000);  // the layout keeps at least 10 mm printable
  margin_->setDecimals(1);
  margin_->setValue(10);
  margin_->setButtonSymbols(QAbstractSpinBox::NoButtons);

  preview_ = new PrintPreview(this);
  preview_->setGeometry(kWidth - 309 - 14, 14, 309, 323);
  // The preview asks for its layout at every paint, so it follows the current controls without
  // storing a layout.
  preview_->layout = [this] { return CurrentPreview(); };

  cancel_ = MakePanelButton(QString(), false, this);
  SetTextKey(cancel_, "Cancel");
  cancel_->setGeometry(kWidth - 309 - 14, 348, 150, 38);
  print_ = MakePanelButton(QString(), true, this);
  SetTextKey(print_, "Print");
  print_->setGeometry(kWidth - 14 - 150, 348, 150, 38);

  // Wired here, once: reopening the window must never add a second job per click.
  connect(printers_, &QComboBox::currentIndexChanged, this, [this] {
    // A new printer may bring another paper size and resolution, so the QPrinter is updated before
    // the repaint.
    ApplyPrinterChoice();
    UpdatePreview();
  });
  connect(landscape_, &ToggleSwitch::toggled, this, &PrintWindow::UpdatePreview);
  // The list order matches PrintScaling's values, so the index compares with the enum directly.
  connect(scaling_, &QComboBox::currentIndexChanged, this, [this](int i) {
    dpi_->setEnabled(i == int(PrintScaling::OriginalSize));
    UpdatePreview();
  });
  connect(dpi_, &QSpinBox::valueChanged, this, &PrintWindow::UpdatePreview);
  connect(margin_, &QDoubleSpinBox::valueChanged, this, &PrintWindow::UpdatePreview);
  connect(setup_, &QAbstractButton::clicked, this, &PrintWindow::OpenPrinterSetup);
  // Cancel only asks the owner to close the window.
  connect(cancel_, &QAbstractButton::clicked, this, &PrintWindow::closeRequested);
  connect(print_, &QAbstractButton::clicked, this, [this] { Print(); });

  // The default asks with a save dialog; callers can put their own function in askPdfPath instead.
  askPdfPath = [this] {
    return QFileDialog::getSaveFileName(this, Tr("Print to PDF"), QString(), "PDF (*.pdf)");
  };
  // FillPrinters blocks signals, so RefreshPrinters applies the choice and updates the preview
  // itself.
  RefreshPrinters();
  RegisterTranslated(this);
}

// Compared by item data, so the check works in any interface language.
bool PrintWindow::PdfChosen() const { return printers_->currentData().toString() == kPdfChoice; }

void PrintWindow::FillPrinters(const QStringList& names, const QString& pick, bool pdf) {
  // Signals stay blocked while the list is cleared and refilled, so the intermediate indexes never
  // reach ApplyPrinterChoice.
  printers_->blockSignals(true);
  printers_->clear();
  printers_->addItems(names);
  AddKeyedItem(printers_, "Print to PDF", QString(kPdfChoice));
  // With pdf set, the PDF item, which is always last, is picked; otherwise the named printer, then
  // the system default; if neither is found, index 0, which is the first printer, or the PDF item
  // when there are no printers.
  int at = pdf ? printers_->count() - 1 : printers_->findText(pick);
  if (at < 0) at = printers_->findText(QPrinterInfo::defaultPrinterName());
  printers_->setCurrentIndex(std::max(0, at));
  printers_->blockSignals(false);
}

void PrintWindow::SetPicture(const Image& picture) {
  picture_ = picture;
  // The picture is converted to a QImage once here rather than at every paint.
  preview_->picture = picture ? ToQImage(picture) : QImage();
  UpdatePreview();
}

void PrintWindow::RefreshPrinters() {
  FillPrinters(QPrinterInfo::availablePrinterNames(), printers_->currentText(), PdfChosen());
  ApplyPrinterChoice();
  UpdatePreview();
}

void PrintWindow::ApplyPrinterChoice() {
  const QString name = printers_->currentText();
  // An empty name, with no item chosen, is treated like the PDF choice: A4 at 300 dpi.
  if (PdfChosen() || name.isEmpty()) {
    printer_.setOutputFormat(QPrinter::PdfFormat);
    printer_.setPageSize(QPageSize(QPageSize::A4));
    printer_.setResolution(300);
    return;
  }
  const QPrinterInfo info = QPrinterInfo::printerInfo(name);
  if (info.isNull()) return;  // gone since the list was made; Print reports it
  printer_.setOutputFormat(QPrinter::NativeFormat);
  printer_.setPrinterName(name);
  // Of the printer's listed resolutions, the one nearest 300 is used.
  printer_.setResolution(NearestTo300(info.supportedResolutions()));
}

// The clamp maps -1, an empty box, to BestFit.
PrintScaling PrintWindow::scaling() const { return PrintScaling(std::clamp(scaling_->currentIndex(), 0, 2)); }

QSizeF PrintWindow::PaperMillimetres() {
  const bool land = landscape_->isOn();
  // A resolution under 11 means the printer gave none, and A4 is used.
  if (PdfChosen() || printer_.resolution() < 11) return A4Millimetres(land);
  QPageLayout layout = printer_.pageLayout();
  // The orientation is set on a copy of the layout, so the printer itself is not turned here.
  layout.setOrientation(land ? QPageLayout::Landscape : QPageLayout::Portrait);
  const QSizeF mm = layout.fullRect(QPageLayout::Millimeter).size();
  return mm.isEmpty() ? A4Millimetres(land) : mm;
}

PreviewLayout PrintWindow::CurrentPreview() {
  // A null picture gives an empty size, and the layout then has no image rectangle.
  const QSize pic = picture_ ? QSize(picture_.width(), picture_.height()) : QSize();
  return LayoutPreview(QSizeF(preview_->size()), PaperMillimetres(), margin_->value(), scaling(), pic, dpi_->value());
}

void PrintWindow::UpdatePreview() { preview_->update(); }

void PrintWindow::OpenPrinterSetup() {
  const bool pdf = PdfChosen();
  // The dialog opens with the switch's orientation, so it starts from what the preview shows.
  printer_.setPageOrientation(landscape_->isOn() ? QPageLayout::Landscape : QPageLayout::Portrait);
  QPrintDialog dialog(&printer_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog may have chosen another printer or turned the page.
  const bool toPdf = printer_.outputFormat() == QPrinter::PdfFormat || pdf;
  const bool land = printer_.pageLayout().orientation() == QPageLayout::Landscape;
  // The list is refilled because the dialog may have named a printer that was not listed before.
  FillPrinters(QPrinterInfo::availablePrinterNames(), printer_.printerName(), toPdf);
  landscape_->SetOn(land);
  UpdatePreview();
}

bool PrintWindow::Print() {
  if (!picture_) {
    emit message(Tr("No image loaded"));
    return false;
  }
  const QString name = printers_->currentText();
  const bool pdf = PdfChosen();
  // The printer is checked before closeRequested, so on this error the window stays open.
  if (!pdf && QPrinterInfo::printerInfo(name).isNull()) {
    emit message(Tr("The printer is not available: ") + name);
    return false;
  }
  // The window closes before the file dialog opens; a cancelled path then returns false without a
  // message.
  emit closeRequested();
  // Applies the current choice once more, as the list or the set-up dialog may have changed it
  // since it was last applied.
  ApplyPrinterChoice();
  if (pdf) {
    const QString path = askPdfPath ? askPdfPath() : QString();
    if (path.isEmpty()) return false;  // the user chose no file
    printer_.setOutputFileName(path);
  } else {
    printer_.setOutputFileName(QString());
  }
  // With a full page the coordinates start at the paper's edge, so LayoutPage's margins are
  // measured from that edge.
  printer_.setFullPage(true);
  printer_.setPageOrientation(landscape_->isOn() ? QPageLayout::Landscape : QPageLayout::Portrait);
  printer_.setDocName("Lumaquill");

  const int dpi = printer_.resolution();
  // The whole paper in device pixels after the orientation set above; e.g. A4 portrait at 300 dpi
  // is about 2480 x 3508.
  const QSize page = printer_.pageLayout().fullRectPixels(dpi).size();
  const QSize pic(picture_.width(), picture_.height());
  const QRectF dest = LayoutPage(page, dpi, dpi, margin_->value(), scaling(), pic, dpi_->value());
  // Only the part on the paper counts: an Original Size picture partly off the page still prints
  // if one whole dot shows.
  const QRectF onPage = dest.intersected(QRectF(QPointF(0, 0), QSizeF(page)));
  if (onPage.width() < 1 || onPage.height() < 1) {
    emit message(Tr("Nothing to print: at this size the picture is smaller than one printer dot."));
    return false;
  }

  // Transparent parts print white.
  QImage white(pic, QImage::Format_RGB32);
  white.fill(Qt::white);
  {
    QPainter wp(&white);
    // The default SourceOver mode blends the picture's alpha onto the white.
    wp.drawImage(0, 0, ToQImage(picture_));
  }
  QPainter p;
  // Counted before begin, so a job that fails to start is counted too.
  ++jobsStarted_;
  if (!p.begin(&printer_)) {
    emit message(Tr("Could not start the print job on ") + (pdf ? printer_.outputFileName() : name));
    return false;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // dest may be fractional and scaled; smooth transform filters the picture into it.
  p.drawImage(dest, white);
  if (!p.end()) {
    emit message(Tr("The print job failed on ") + (pdf ? printer_.outputFileName() : name));
    return false;
  }
  emit printed(pdf ? printer_.outputFileName() : name);
  return true;
}

}  // namespace lq::studio
