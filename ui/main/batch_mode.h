// Batch mode: the current effect with its sliders, or a loaded script, applied
// to many files one after another, each result written beside its input.
//
// Output names come from the same plan as the command line's batch (settled
// before the first file; never an input's name, _LQ_2... on collisions) and
// files are written whole or not at all. Only files whose run succeeded are
// written and counted; failures are summed up once at the end. While a batch
// runs it holds the picture (BusyBatch): only Escape and "Cancel batch" act,
// and both mean "stop after this file".
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <array>
#include <vector>

#include "document/batch_plan.h"
#include "engine/driver.h"
#include "script/script_types.h"

class QLabel;
class QPushButton;
class QWidget;

namespace lq::studio {

class MainWindow;

class BatchMode : public QObject {
  Q_OBJECT

 public:
  explicit BatchMode(MainWindow& window);

  // Ctrl+B and the menu: choose files (dialog), then the preparation panel.
  void StartBatchMode();
  // The files chosen: the first one is loaded and the preparation panel
  // shown. False when refused (a run holds the picture, no files, the first
  // file unreadable).
  bool ChooseFiles(const QStringList& files);
  // "Load script..." (dialog) and what it does with the chosen file.
  void BatchLoadScriptClick();
  bool LoadBatchScript(const QString& path);
  // Back to the current effect.
  void UseEffect();
  // "Start batch".
  bool BatchStartClick();
  // Preparation panel "Cancel batch": forget the files.
  void BatchCancelPreClick();
  // Overlay "Cancel batch" and Escape: stop after the file in progress.
  void BatchCancelClick();
  // What the driver had to say about the file in progress.
  void NoteMessage(const QString& text) { runMessage_ = text; }

  bool running() const { return running_; }
  bool prepared() const { return !files_.isEmpty() && !running_; }
  bool scriptMode() const { return scriptMode_; }
  int written() const { return written_; }
  QString report() const { return report_; }
  QString panelMessage() const;
  QString overlayText() const;
  QWidget* preparationPanel() const { return prepPanel_; }
  QWidget* overlay() const { return overlay_; }

 signals:
  void finished(int written, int total);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void CreateControls();
  void RefreshPanelMessage();
  void PlaceControls();
  void ProcessCurrent();
  void RunEnded(bool succeeded, const QString& error);
  void WriteCurrent();
  void Next();
  void BatchFinished();

  MainWindow& w_;
  QStringList files_;
  std::vector<TBatchItem> plan_;
  int index_ = 0;
  bool cancel_ = false;
  bool running_ = false;
  bool awaitingEffect_ = false;
  int written_ = 0;
  QStringList failures_;
  QString runMessage_;
  QString report_;
  bool scriptMode_ = false;
  std::vector<TScriptCommand> script_;
  QString scriptName_;
  EffectDriver::CancelToken token_;
  int effect_ = -1;
  std::array<int, 5> params_{};

  QWidget* prepPanel_ = nullptr;
  QLabel* prepLabel_ = nullptr;
  QLabel* prepWhat_ = nullptr;
  QPushButton* useEffectBtn_ = nullptr;
  QWidget* overlay_ = nullptr;
  QLabel* overlayLabel_ = nullptr;
  QPushButton* overlayCancel_ = nullptr;
};

}  // namespace lq::studio
