// Printing, the about window, the update check, the help and donation links
// and the full-screen view.
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>

#include "diag/log.h"
#include "ui/main/main_window.h"
#include "ui/main/main_menu.h"
#include "ui/main/title_bar.h"
#include "ui/main/tool_bar.h"
#include "ui/main/workspace_view.h"
#include "ui/tools/text/text_window.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/translated.h"
#include "ui/widgets/ui_text.h"
#include "ui/windows/full_screen_window.h"
#include "ui/windows/links.h"
#include "ui/windows/periphery_panels.h"
#include "ui/windows/print_window.h"
#include "ui/windows/splash_window.h"
#include "ui/windows/update_check.h"

namespace lq::studio {

namespace {

// The local version text that the update checker compares with the one fetched from the site.
constexpr const char* kVersion = "4.20";

// The caption is the host part of the home address, or the whole address when it has no host.
QString SiteCaption() {
  const QUrl home(QString::fromUtf8(links::kHome));
  return home.host().isEmpty() ? QString::fromUtf8(links::kHome) : home.host();
}

}  // namespace

// Needs toolBar_, titleBar_ and workspace_ to exist. Closing the print window only hides it, so
// the same window is reused.
void MainWindow::BuildPeriphery() {
  printWindow_ = new PrintWindow(this);
  printWindow_->move(290, 130);
  printWindow_->hide();
  connect(printWindow_, &PrintWindow::closeRequested, printWindow_, &QWidget::hide);
  connect(printWindow_, &PrintWindow::message, this, &MainWindow::ShowMessage);

  updater_ = new UpdateChecker(QString::fromUtf8(links::kVersion), kVersion, this);
  updatePanel_ = new UpdatePanel(SiteCaption(), this);
  updatePanel_->hide();
  notice_ = new FadingNotice(this);
  connect(updater_, &UpdateChecker::newerVersion, this, [this](const QString& remote, const QString& local) {
    // A reply can arrive after the window has begun closing, and it is then ignored.
    if (closing_) return;
    updatePanel_->ShowVersions(remote, local);
  });
  connect(updater_, &UpdateChecker::upToDate, this, [this] {
    if (!closing_) notice_->Show(Tr("Lumaquill Studio is up to date"));
  });
  connect(updatePanel_, &UpdatePanel::visitRequested, this, [this] { OpenLink(QString::fromUtf8(links::kHome)); });
  connect(printWindow_, &PrintWindow::printed, this, [this](const QString& where) {
    notice_->Show(Tr("Printed: ") + where);
  });

  donationPanel_ = new DonationPanel(this);
  donationPanel_->hide();
  connect(donationPanel_, &DonationPanel::donateRequested, this,
          [this] { OpenLink(QString::fromUtf8(links::kDonate)); });

  connect(workspace_, &WorkspaceView::doubleClicked, this, &MainWindow::ShowFullScreen);
  connect(titleBar_, &TitleBar::released, this, [this](QMouseEvent* e) {
    // A left-button release inside the 30×30 square at (10, 4) in title-bar coordinates opens the
    // about window.
    if (e->button() == Qt::LeftButton && QRectF(10, 4, 30, 30).contains(e->position())) ShowAbout();
  });

  // Tool-bar buttons after the others.
  int x = toolBar_->closeProgramButton()->x() + ToolBar::kButton + 16;
  // x is captured by reference, so each call places its button after the one before.
  auto button = [&](Icon icon, const char* hint, auto fn) {
    auto* b = new IconButton(icon, QString(), toolBar_);
    SetHintKey(b, hint);
    b->setFixedSize(ToolBar::kButton, ToolBar::kButton);
    b->move(x, (ToolBar::kHeight - ToolBar::kButton) / 2);
    x += ToolBar::kButton + 6;
    connect(b, &QAbstractButton::clicked, this, fn);
    b->show();
  };
  button(Icon::Print, "Print", [this] { TogglePrintWindow(); });
  button(Icon::Help, "Online help", [this] { OpenOnlineHelp(); });
  button(Icon::Coffee, "How about a coffee?", [this] { ShowDonationPanel(); });
}

// Returns true when the key was used. Shift is not in the mask, so shifted Escape and Enter still
// count.
bool MainWindow::PeripheryKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Enter and Escape belong to the text tool while its window is open.
  if (textWindow_ && textWindow_->isVisible() && !m) {
    if (e->key() == Qt::Key_Escape) {
      CancelText();
      return true;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      emit textWindow_->enterPressed();
      return true;
    }
  }
  return false;
}

// --- Printing ---

void MainWindow::TogglePrintWindow() {
  // Hiding is always allowed. Opening needs an idle picture, which the window takes at the moment
  // it opens, and the window is kept inside after it is shown.
  if (printWindow_->isVisible()) {
    printWindow_->hide();
    return;
  }
  if (PictureBusy() || !driver_->VIrImage) return;
  printWindow_->SetPicture(driver_->VIrImage);
  printWindow_->RefreshPrinters();
  printWindow_->show();
  printWindow_->raise();
  printWindow_->KeepInside();
}

// --- About, links ---

void MainWindow::ShowAbout() {
  if (splash_) splash_->ShowAbout(this);
}

// An empty address is refused. When no browser opens, the address is shown so it can be copied by
// hand.
bool MainWindow::OpenLink(const QString& url) {
  if (url.isEmpty()) return false;
  if (QDesktopServices::openUrl(QUrl(url))) return true;
  ShowMessage(Tr("No web browser could be opened. The address is:") + "\n" + url);
  return false;
}

void MainWindow::OpenOnlineHelp() { OpenLink(QString::fromUtf8(links::kHelp)); }
void MainWindow::OpenAboutPage() { OpenLink(QString::fromUtf8(links::kAbout)); }

// --- Update check ---

void MainWindow::Check4Update() {
  // The menu closes even when the window is closing. Only then is the check skipped.
  if (menu_->isVisible()) menu_->Close();
  if (closing_) return;
  // The log line appears only when Start reports that a request went out.
  if (updater_->Start()) Log("  Check4Update: request sent");
}

// --- Donation ---

void MainWindow::ShowDonationPanel() {
  // The panel does not open over another overlay.
  if (OverlayVisible()) return;
  donationPanel_->Open();
}

// --- Full screen ---

void MainWindow::ShowFullScreen() {
  // Only one full-screen window exists at a time, and fullScreen_ points to it. None opens while
  // the text window is visible.
  if (!driver_->VIrImage || (textWindow_ && textWindow_->isVisible()) || fullScreen_) return;
  auto* w = new FullScreenWindow(driver_->VIrImage, this);
  fullScreen_ = w;
  w->ShowOn(this);
}

QWidget* MainWindow::fullScreenWindow() const { return fullScreen_; }

}  // namespace lq::studio
