// The text tool: the floating text window, the live text on the workspace
// and the commit into the result picture.
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "diag/log.h"
#include "ui/main/main_window.h"
#include "ui/main/tools_panel.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/font_names.h"
#include "ui/tools/text/text_layer.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

namespace {

// Bold maps to weight 700 and plain to 400, so StyleOf(true, true) gives weight 700, italic.
TFontStyle StyleOf(bool bold, bool italic) {
  TFontStyle s;
  s.Weight = bold ? 700 : 400;
  s.Italic = italic;
  return s;
}

}  // namespace

// This dereferences workspace_ and toolsPanel_, so both must exist before it runs.
void MainWindow::BuildTextTool() {
  textLayer_ = new TextLayer(this);
  textWindow_ = new TextWindow(this);
  textWindow_->move(270, 120);
  textWindow_->hide();

  // The window's style flows into the layer; the layer's handle drags flow
  // back into the size box.
  auto syncStyle = [this] {
    // Every style field is copied from the window, then the workspace repaints. Unlike
    // ActivateTextTool, a blank family is passed through rather than replaced with "Arial".
    TextLineStyle& s = textLayer_->style;
    s.family = textWindow_->family().toStdString();
    s.size = textWindow_->fontSize();
    s.style = StyleOf(textWindow_->bold(), textWindow_->italic());
    s.color = textWindow_->color().rgba();
    s.shadow = textWindow_->shadow();
    workspace_->update();
  };
  connect(textWindow_, &TextWindow::styleChanged, this, syncStyle);
  connect(textWindow_, &TextWindow::textEdited, this, [this, syncStyle](const QString& t) {
    // The first non-empty edit activates the layer, which centres it. Later edits change only the
    // text and keep its placement; whitespace-only text, such as "  ", never activates it.
    if (!t.isEmpty() && !textLayer_->active()) ActivateTextTool();
    textLayer_->text = t;
    syncStyle();
  });
  connect(textLayer_, &TextLayer::sizeDragged, textWindow_, &TextWindow::ShowDraggedSize);
  connect(textLayer_, &TextLayer::changed, workspace_, qOverload<>(&QWidget::update));
  // Enter commits only what is placed and otherwise leaves the window open;
  // the button always closes it. Neither closes it while work holds the
  // picture: the text would be lost.
  auto apply = [this](bool fromEnter) {
    // Enter with nothing placed returns and leaves the window open.
    if (fromEnter && !textLayer_->active()) return;
    // The wait message appears only when visible text would be lost. With nothing shown,
    // CommitText refuses quietly and the window still hides.
    if (PictureBusy() && textLayer_->Visible()) {
      ShowMessage(Tr("Please wait for ") + "\"" + BusyName() + "\"" + Tr(" to finish processing."));
      return;
    }
    CommitText();
    textWindow_->hide();
  };
  connect(textWindow_, &TextWindow::enterPressed, this, [apply] { apply(true); });
  connect(textWindow_, &TextWindow::applyRequested, this, [apply] { apply(false); });
  connect(textWindow_, &TextWindow::cancelRequested, this, &MainWindow::CancelText);

  // Each workspace hook returns true when the layer consumed the event, and false to let the
  // workspace handle it.
  workspace_->paintLayer = [this](QPainter& p) {
    textLayer_->Paint(p, workspace_->size(), workspace_->zoomFactor(), workspace_->panOffset());
  };
  workspace_->layerPress = [this](QMouseEvent* e) {
    return textLayer_->Press(e->position(), workspace_->zoomFactor(), workspace_->panOffset());
  };
  workspace_->layerMove = [this](QMouseEvent* e) {
    const float z = workspace_->zoomFactor();
    const QPointF pan = workspace_->panOffset();
    // An ongoing drag wins. Otherwise the hover cursor is set only while the text is visible and
    // no button is held; ArrowCursor means no handle is under the pointer.
    if (textLayer_->Move(e->position(), e->buttons() & Qt::LeftButton, z, pan)) return true;
    if (!textLayer_->Visible() || (e->buttons() & Qt::LeftButton)) return false;
    const Qt::CursorShape c = textLayer_->CursorAt(e->position(), z, pan);
    if (c == Qt::ArrowCursor) return false;
    workspace_->setCursor(c);
    return true;
  };
  workspace_->layerRelease = [this](QMouseEvent*) {
    // After a layer drag ends, the cursor the hover set is cleared.
    if (!textLayer_->Release()) return false;
    workspace_->unsetCursor();
    return true;
  };

  connect(toolsPanel_, &ToolsPanel::toolClicked, this, [this](int tool) {
    if (tool == ToolsPanel::AddText) ToggleTextTool();
  });
}

// A second click cancels. Font families are filled once, on first open; an empty list disables the
// text button for the rest of the session.
void MainWindow::ToggleTextTool() {
  if (PictureBusy() || !driver_->VIrImage) return;
  if (textWindow_->isVisible()) {
    CancelText();
    return;
  }
  if (!textWindow_->familiesFilled() && !textWindow_->PopulateFamilies(InstalledFamilyList())) {
    ShowMessage(Tr("Critical: No system fonts available. Text features disabled."));
    toolsPanel_->tool(ToolsPanel::AddText)->setEnabled(false);
    return;
  }
  // Text left in the window from a cancel is placed again on reopening.
  if (!textWindow_->text().isEmpty() && !textLayer_->active()) ActivateTextTool();
  textWindow_->show();
  textWindow_->raise();
  textWindow_->KeepInside();
  textWindow_->edit()->setFocus();
  textWindow_->StartPulse();
}

bool MainWindow::ActivateTextTool() {
  TextLineStyle& s = textLayer_->style;
  // A blank or whitespace family falls back to "Arial". Unlike syncStyle, the style is copied even
  // when the text turns out blank.
  s.family = textWindow_->family().trimmed().isEmpty() ? "Arial" : textWindow_->family().toStdString();
  s.size = textWindow_->fontSize();
  s.style = StyleOf(textWindow_->bold(), textWindow_->italic());
  s.color = textWindow_->color().rgba();
  s.shadow = textWindow_->shadow();
  textLayer_->text = textWindow_->text();
  if (textLayer_->text.trimmed().isEmpty()) return false;
  // Zoom 0 is passed when there is no result picture.
  textLayer_->CentreIn(QSizeF(workspace_->size()), driver_->VIrImage ? workspace_->zoomFactor() : 0.0f,
                       workspace_->panOffset());
  textLayer_->SetActive(true);
  workspace_->update();
  return true;
}

// Refuses without change when the layer is inactive, there is no picture, the text is blank or
// work holds the picture. A render exception is shown and leaves the layer active so the text can
// be retried.
bool MainWindow::CommitText() {
  EffectDriver& d = *driver_;
  if (!textLayer_->active() || !d.VIrImage) return false;
  // An emptied (or blank) edit places nothing and records nothing.
  if (textLayer_->text.trimmed().isEmpty()) return false;
  if (PictureBusy()) return false;
  Image drawn;
  try {
    drawn = textLayer_->Render(d.VIrImage);
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()));
    return false;
  }
  // The view stays where the user placed the text.
  textLayer_->SetActive(false);
  // The source picture is kept, the view is not recentred, and InstallImages records the history
  // step.
  InstallImages(drawn, d.VIrSourceImage, false);
  Log("  Text committed");
  return true;
}

// Only the placement is dropped: the window keeps its text, so reopening places it again.
void MainWindow::CancelText() {
  textLayer_->SetActive(false);
  textWindow_->hide();
  workspace_->update();
}

}  // namespace lq::studio
