// The print window: printer (system printers and "Print to PDF"),
// orientation, scaling, image resolution and margin beside a live page
// preview. Prints the result picture on one page, on white, measured from the
// paper's edge. Its controls are wired once, when it is built.
#pragma once

#include <QPrinter>
#include <functional>

#include "engine/gfx/image.h"
#include "ui/widgets/panel_parts.h"
#include "ui/windows/print_layout.h"

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace lq::studio {

class IconButton;
class ToggleSwitch;

class PrintPreview : public QWidget {
  Q_OBJECT

 public:
  explicit PrintPreview(QWidget* parent);
  std::function<PreviewLayout()> layout;
  QImage picture;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class PrintWindow : public FloatingPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 564, kHeight = 400;

  explicit PrintWindow(QWidget* parent);

  // The caption of the PDF choice in the printer list, in the interface
  // language.
  static QString PdfEntry();

  void SetPicture(const Image& picture);
  // Refills the printer list (system printers, then "Print to PDF") keeping
  // the current choice when it is still there.
  void RefreshPrinters();

  QComboBox* printerBox() const { return printers_; }
  ToggleSwitch* landscapeSwitch() const { return landscape_; }
  QComboBox* scalingBox() const { return scaling_; }
  QSpinBox* dpiBox() const { return dpi_; }
  QDoubleSpinBox* marginBox() const { return margin_; }
  PrintPreview* preview() const { return preview_; }
  QPushButton* printButton() const { return print_; }
  QPushButton* cancelButton() const { return cancel_; }
  IconButton* setupButton() const { return setup_; }

  PrintScaling scaling() const;
  // The paper of the chosen printer in millimetres; A4 when it cannot say.
  QSizeF PaperMillimetres();
  PreviewLayout CurrentPreview();

  // Asked for the file when printing to PDF; a dialog unless replaced.
  // An empty answer cancels.
  std::function<QString()> askPdfPath;

  // Prints now; false (with a `message`) when nothing was printed.
  bool Print();
  int jobsStarted() const { return jobsStarted_; }

 signals:
  void message(const QString& text);
  void printed(const QString& where);
  void closeRequested();

 private:
  void UpdatePreview();
  bool PdfChosen() const;
  // Printers by name, then the PDF choice; picks `pick` (or the PDF choice,
  // or the default printer) without sending a change.
  void FillPrinters(const QStringList& names, const QString& pick, bool pdf);
  void ApplyPrinterChoice();
  void OpenPrinterSetup();

  QPrinter printer_{QPrinter::HighResolution};
  Image picture_;
  QComboBox* printers_;
  IconButton* setup_;
  ToggleSwitch* landscape_;
  QComboBox* scaling_;
  QSpinBox* dpi_;
  QDoubleSpinBox* margin_;
  PrintPreview* preview_;
  QPushButton *cancel_, *print_;
  int jobsStarted_ = 0;
};

}  // namespace lq::studio
