// The studio's main window: a borderless, self-drawn frame around the tool
// panels, the workspace and the effect panel, driving the effect driver.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "document/history.h"
#include "document/metadata.h"
#include "engine/catalogue.h"
#include "engine/driver.h"
#include "ui/main/busy_state.h"
#include "ui/tools/frame_selector/frame_apply.h"

class QMenu;
class QMimeData;

namespace lq::studio {

class BatchMode;
class EffectPanel;
struct SideToolChoices;
class GalleryStrip;
class BrushLayer;
struct ManualBrushSettings;
class DonationPanel;
class FadingNotice;
class MarqueeLabel;
class PrintWindow;
class SplashWindow;
class TextLayer;
class TextWindow;
class UpdateChecker;
class UpdatePanel;
class QtUiDispatcher;
class ScriptRuns;
class StudioHost;
class TitleBar;
class ToolOverlay;
class ToolBar;
class ToolsPanel;
class WorkspaceView;

// A thin strip along one window edge that resizes the window (tags 1 top,
// 2 bottom, 3 left, 4 right).
class EdgeStrip : public QWidget {
  Q_OBJECT

 public:
  EdgeStrip(int tag, QWidget* parent);
  int tag() const { return tag_; }

 signals:
  void pressed(int tag, QPointF globalPos);
  void moved(int tag, QPointF globalPos);
  void released(int tag, QPointF globalPos);

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int tag_;
};

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // The program's arguments after its own name; the first one may name a
    // picture to open.
    QStringList arguments;
    // Open the built-in photograph when no picture is named.
    bool defaultImage = false;
    // Enter the maximised state at start-up (tests keep the window small).
    bool maximise = true;
    // Longest wait for running effects when the window closes.
    int shutdownTimeoutMs = 5000;
    // One start in ten checks for a newer version (tests turn it off).
    bool updateCheckAtStart = true;
  };

  static constexpr int kMinWidth = 1080, kMinHeight = 768;
  static constexpr int kEdgeStrip = 4;

  explicit MainWindow(const Options& options);
  ~MainWindow() override;

  // --- Files ---
  void LoadImageFile();                           // open dialog
  bool LoadLargeImage(const QString& fileName);   // a file as new source and result
  bool LoadLargeImageFromTImage();                // the built-in photograph
  void SaveImageFile();                           // save dialog
  bool SaveImageTo(const QString& fileName);
  void CopyToClipboard();
  bool PasteFromClipboard();
  // Drops: the first existing file with an accepted extension is opened.
  bool AcceptsDrop(const QMimeData* mime) const;
  bool DropFiles(const QList<QUrl>& urls);
  static bool AcceptedDropExtension(const QString& fileName);

  // --- Workspace ---
  void Undo();
  void Redo();
  bool RotateImage(bool clockwise);
  bool SwapImages();
  void ToggleSplitView();
  void SetSplitView(bool on);
  void StartCrop();
  bool ApplyCropRect(const QRect& imageRect);
  void ZoomTo100();
  void FitToWorkspace();

  // --- Effect panel ---
  void SelectEffect(int number);
  void ResetParameters();
  void ApplyEffect();
  void CancelRun();
  void StartUpdatePreviewTimer();
  void UpdatePreviewTimerTick();
  void PreviewDebounceTick();
  void CleanUpTick();
  void DrawZoomedPreview();
  void SetPreviewZoom(float zoom);
  void PreviewPressed(QPointF pos);
  void PreviewDragged(QPointF pos);
  void PreviewReleased();
  void PreviewWheel(int delta);
  void LoadCustomBrushes();                          // file dialog, then UseCustomBrushes
  bool UseCustomBrushes(const QStringList& files);
  void ResetCustomBrushes();
  void LoadParameterFile();                          // preset dialogs
  void SaveParameterFile();
  bool LoadParameters(const QString& fileName);
  bool SaveParameters(const QString& fileName);

  // --- Busy state (busy_state.h) ---
  unsigned BusyKinds() const;
  bool PictureBusy() const { return BusyKinds() != BusyNone; }
  // The name of the work holding the picture, for "Please wait for" messages.
  QString BusyName() const;
  bool ClaimBusy(BusyKind kind, const QString& name);
  void ReleaseBusy(BusyKind kind);
  // Enables the rows of tools that change the picture when there is one and
  // nothing holds it (called on every change of either).
  void UpdateToolRows();

  // --- Tool runs ---
  // What a tool's work hands back: the new result and source (both, same
  // size), or nothing with an optional message for the user.
  struct ToolOutcome {
    Image result, source;
    QString error;
    // Installed without re-centring the view (same size as before).
    bool keepView = false;
    // The result already encoded for the history (TImageHistory::EncodeState)
    // on the worker, so the UI thread only stores it; empty: encoded there.
    std::vector<uint8_t> resultData;
  };
  using ToolWork = std::function<ToolOutcome(const Image& result, const Image& source)>;
  // Starts `work` on a worker of the driver (shutdown cancels and joins it)
  // with the current result and source. The work may report progress and
  // check cancellation like an effect routine; its cancel request is its own.
  // On the UI thread afterwards the outcome is installed as the new result
  // and source with one history step -- but only when the window still shows
  // the images the work started from; otherwise it is dropped and the log
  // says so. The picture is held (BusyToolWorker) until then; `onDone` learns
  // whether the outcome was installed. False (with a message when another
  // job holds the picture) when the run could not start.
  bool StartToolRun(const QString& name, ToolWork work, std::function<void(bool installed)> onDone = {});
  // Makes (result, source) the current pair: workspace (centred unless told
  // otherwise), one history step.
  void InstallImages(const Image& result, const Image& source, bool centre = true,
                     std::vector<uint8_t> resultData = {});
  int toolRunsDropped() const { return toolRunsDropped_; }

  // --- Scripts and batches (script_runs.h, batch_mode.h) ---
  void ShowScriptEditor();
  void StartBatchMode();
  ScriptRuns* scriptRuns() const { return scriptRuns_; }
  BatchMode* batchMode() const { return batch_; }

  // --- Side-tool panels (ui/widgets/tool_overlay.h) ---
  bool ShowOverlay(QWidget* panel);
  void CloseOverlay();
  bool OverlayVisible() const;
  ToolOverlay* overlay() const { return overlay_; }

  // --- Texture and frame selectors ---
  // "Add texture" and "Add a frame": open the selector over the window when
  // there is a picture and nothing holds it.
  void ShowTextureSelectorFrame();
  void ShowFrameSelectorFrame();
  // The selector's "Apply texture": the current result textured once, one
  // history step.
  void OnTextureSelectorFrameSelected(const Image& texture, int strength, float scale);
  // The frame selector's "Apply frame": result and source framed together on
  // a tool worker, one history step, then the view fits the framed picture.
  // The overlay closes on every way out.
  void ApplySelectedFrame(int margin, TAlphaColor color);
  void ApplyBrushstrokesFrame(TAlphaColor color, int width);
  SideToolChoices& sideToolChoices() { return *choices_; }
  // Tests hold or fail the framing worker here; when empty the pair is
  // framed as usual.
  std::function<FramedPictures(const Image& result, const Image& source, const Image& frame, int margin,
                               TAlphaColor color)>
      frameComposer;

  // --- Text tool (main_window_text.cpp) ---
  // "Add text": opens the text window, or closes it as Cancel does.
  void ToggleTextTool();
  // Shows the window's text on the workspace, centred in view; false when
  // there is no text.
  bool ActivateTextTool();
  // Draws the live text into the result at full resolution as one history
  // step. Refused (false) without text, without a picture or while work
  // holds the picture.
  bool CommitText();
  void CancelText();
  TextWindow* textWindow() const { return textWindow_; }
  TextLayer* textLayer() const { return textLayer_; }

  // --- Printing, about, update check, links, donation, full screen
  //     (main_window_periphery.cpp) ---
  void TogglePrintWindow();
  PrintWindow* printWindow() const { return printWindow_; }
  // The splash window shown again, centred over this window.
  void ShowAbout();
  void SetSplash(SplashWindow* splash) { splash_ = splash; }
  SplashWindow* splash() const { return splash_; }
  void Check4Update();
  UpdateChecker* updateChecker() const { return updater_; }
  UpdatePanel* updatePanel() const { return updatePanel_; }
  FadingNotice* notice() const { return notice_; }
  void OpenOnlineHelp();
  void OpenAboutPage();
  void ShowDonationPanel();
  DonationPanel* donationPanel() const { return donationPanel_; }
  // Opens an address in the browser; when none opens, shows the address.
  bool OpenLink(const QString& url);
  // The result picture in a window filling the main window's screen.
  void ShowFullScreen();
  QWidget* fullScreenWindow() const;
  // --- Side tools ---
  void ShowResizeFrame();                            // "Resize", Ctrl+R
  bool DoResizeImage(int width, int height);         // source and result, one history step
  void CombineMIClick();                             // "Combine source/result", F11
  void ShowCombineImagesFrame(const Image& blendImage);
  int resizeRunsStarted() const { return resizeRunsStarted_; }

  // --- Manual brush (ui/tools/manual_brush/) ---
  void ShowManualBrushFrame();     // "Manual brush"
  void CloseManualBrushFrame();
  // A finished stroke: the selected effect laid in through the stroke.
  void ApplyManualBrushEffect();
  BrushLayer* manualBrush() const;
  bool ManualBrushApplying() const;
  int brushApplications() const { return brushApplications_; }

  // --- Gallery (ui/main/gallery/) ---
  GalleryStrip* gallery() const { return gallery_; }
  // The item becomes the result (fitted to the source's size) or the
  // source (fitted to the result's size); refused while work holds the picture.
  bool GallerySetAsResult(uint64_t id);
  bool GallerySetAsSource(uint64_t id);
  // A thumbnail dropped on the workspace: blended with the picture, or opened.
  bool DropGalleryItem(uint64_t id);
  // Any drop on the workspace: a thumbnail or files.
  bool AcceptsWorkspaceDrop(const QMimeData* mime) const;
  void WorkspaceDrop(const QMimeData* mime);

  // --- Frame ---
  void ToggleMaximised();
  bool isCustomMaximized() const { return customMaximized_; }
  QRect restoreBounds() const { return restoreBounds_; }
  void CheckMonitor();
  void ShowMainMenu();

  // --- What the driver shows (called by the host on the GUI thread) ---
  void ShowMessage(const QString& text);
  // A message from the driver: during a batch it joins the batch's report
  // instead of stopping at every file.
  void ShowDriverMessage(const QString& text);
  void ShowProgress(int percent);
  void HideProgress();
  void RepaintWorkspace();
  void SetPreviewBitmap(const Image& img);
  void SetPreviewPercent(int value, bool visible);
  bool PreviewHasBitmap() const;
  bool TextureSwitchOn() const;
  void FullRunEnded(int effectNumber, int outcome);

  // --- State ---
  EffectDriver& driver() { return *driver_; }
  TImageHistory& history() { return *history_; }
  QtUiDispatcher& dispatcher() { return *dispatcher_; }
  ParamTable& params() { return params_; }
  int selectedEffect() const { return selectedEffect_; }
  QString sourceFileName() const { return sourceFileName_; }
  float previewZoom() const;
  int previewLaunches() const { return previewLaunches_; }
  int effectPreviewDraws() const { return effectPreviewDraws_; }
  int fullRunsEnded() const { return fullRunsEnded_; }
  QTimer& updatePreviewTimer() { return updatePreviewTimer_; }
  QTimer& previewDebounceTimer() { return previewDebounceTimer_; }
  TitleBar* titleBar() const { return titleBar_; }
  ToolBar* toolBar() const { return toolBar_; }
  ToolsPanel* toolsPanel() const { return toolsPanel_; }
  WorkspaceView* workspace() const { return workspace_; }
  EffectPanel* effectPanel() const { return effectPanel_; }
  QMenu* mainMenu() const { return menu_; }
  QColor bodyFill() const { return bodyFill_; }
  // False when effects were still running after the shutdown wait: they were
  // left running on state kept alive for them, and the process should end
  // without running static destructors.
  bool shutdownClean() const { return shutdownClean_; }
  bool closing() const { return closing_; }
  // The start-up steps that follow the first show have run.
  bool initialized() const { return initialized_; }

 signals:
  void previewLaunched();
  void fullRunFinished(int effectNumber, int outcome);
  void imageChanged();
  void busyChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  friend class BatchMode;  // loads each file and launches its run as the window would
  void BuildUi();
  void BuildGallery();
  void BuildMenu();
  void ConnectSignals();
  void InitializationTick();
  void Shutdown();
  void SetImagesAfterLoad(const Image& img, const QString& fileName);
  void RecordAndShow();
  void SyncWorkspace();
  void SetBodyFill(unsigned argb);
  void PlaceEdgeStrips();
  void SetEdgeStripsVisible(bool on);
  void MoveWinTimerTick();
  void Timer1Tick();
  void TitlePressed(QMouseEvent* e);
  void TitleReleased(QMouseEvent* e);
  void EdgePressed(int tag, QPointF globalPos);
  void EdgeMoved(int tag, QPointF globalPos);
  void EdgeReleased(int tag, QPointF globalPos);
  QRect EdgeBounds(int tag, QPointF globalPos) const;
  std::vector<MarqueeLabel*> UiLabels() const;
  void SetupUILabelMarquee();
  void TeardownUILabelMarquee();
  void SetupExpanderMarquee();
  void TeardownExpanderMarquee();
  void BuildTextTool();
  void BuildPeriphery();
  bool PeripheryKey(QKeyEvent* e);

  Options options_;
  // Kept on the heap: when effects outlive the shutdown wait, these stay alive
  // for them after the window is gone.
  std::unique_ptr<QtUiDispatcher> dispatcher_;
  std::unique_ptr<StudioHost> host_;
  std::unique_ptr<TImageHistory> history_;
  std::unique_ptr<EffectDriver> driver_;
  std::unique_ptr<SideToolChoices> choices_;

  ParamTable params_{};
  int selectedEffect_ = 300;
  QString sourceFileName_;
  // What the source's file carried (camera, date, place, credits), kept for the save.
  ImageMetadata sourceMetadata_;

  TitleBar* titleBar_ = nullptr;
  ToolBar* toolBar_ = nullptr;
  ToolsPanel* toolsPanel_ = nullptr;
  WorkspaceView* workspace_ = nullptr;
  EffectPanel* effectPanel_ = nullptr;
  QMenu* menu_ = nullptr;
  EdgeStrip* edges_[4] = {};
  ToolOverlay* overlay_ = nullptr;
  GalleryStrip* gallery_ = nullptr;
  QPointer<BrushLayer> brush_;
  std::shared_ptr<ManualBrushSettings> brushSettings_;
  int brushApplications_ = 0;
  TextWindow* textWindow_ = nullptr;
  TextLayer* textLayer_ = nullptr;
  PrintWindow* printWindow_ = nullptr;
  SplashWindow* splash_ = nullptr;
  UpdateChecker* updater_ = nullptr;
  UpdatePanel* updatePanel_ = nullptr;
  DonationPanel* donationPanel_ = nullptr;
  FadingNotice* notice_ = nullptr;
  QPointer<QWidget> fullScreen_;
  ScriptRuns* scriptRuns_ = nullptr;
  BatchMode* batch_ = nullptr;

  // Work other than a full run that holds the picture.
  unsigned busyHeld_ = BusyNone;
  QString busyName_;
  int toolRunsDropped_ = 0;
  int resizeRunsStarted_ = 0;

  // Preview timing.
  QTimer updatePreviewTimer_;     // 500 ms settle after parameter changes
  QTimer previewDebounceTimer_;   // 1 s after panning or zooming the preview
  QTimer cleanUpTimer_;           // 2 s housekeeping
  QElapsedTimer lastPanTime_;
  QPointF previewLastPos_;
  int presetCountdown_ = 0;
  int previewLaunches_ = 0;
  int effectPreviewDraws_ = 0;
  int fullRunsEnded_ = 0;

  // Frame.
  QTimer initializationTimer_;
  QTimer moveWinTimer_;
  QTimer timer1_;
  QTimer monitorCheckTimer_;
  bool customMaximized_ = false;
  QRect restoreBounds_;
  QRect normalBounds_;
  int lastMonitorIndex_ = -1;
  QRect lastBounds_;
  bool formResizing_ = false;
  bool systemResize_ = false;
  int resizeTag_ = 0;
  QPointF startPoint_;
  QRect startBounds_;
  bool manualMove_ = false;
  QPointF moveGrab_;
  QColor bodyFill_;
  bool shown_ = false;
  bool initialized_ = false;
  bool closing_ = false;
  bool shutdownClean_ = true;
};

}  // namespace lq::studio
