// The script editor: a floating window that stays with the main window, where
// scripts are written, opened, saved and run on the current picture.
//
// The window knows nothing of the main window. It asks `settingsSource` for
// the current effect, slider, texture and frame settings (the insert buttons
// fill lines from them), emits runRequested(text) after a clean parse, and
// the host answers every request, sooner or later, with FinishRun -- a refusal
// included -- so the window is never left waiting in its running state.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

#include "engine/pixel.h"
#include "script/script_file.h"

class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace lq::studio {

// What the insert buttons take from the main window.
struct ScriptEditorSettings {
  int effectNumber = 0;
  std::array<int, 5> p{50, 50, 50, 50, 50};
  int textureStrength = -1;  // negative: no texture settings
  float textureScale = 1.0f;
  int textureNumber = 1;
  int frameSize = -1;  // negative: no frame settings
  TAlphaColor frameColor = 0xFFFFFFFF;
  int frameNumber = 1;
};

// The script text with the decorative wire cube turning behind it.
class ScriptMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ScriptMemo(QWidget* parent);

  // The cube's animation: runs while the window is shown.
  void StartCube();
  void StopCube();
  bool cubeVisible() const { return cubeOn_; }
  bool cubeTimerActive() const { return timer_.isActive(); }
  // Ticks are timed after the first 30; sixty of them averaging more than
  // 22 ms hide the cube for good.
  void RecordTickTime(double ms);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Tick();
  void DrawCube(QPainter& p);

  QTimer timer_;
  double phaseRotY_ = 0, phaseRotX_ = 0, phasePosX_ = 0, phasePosY_ = 0, phasePosZ_ = 0, colorPhase_ = 0,
         glowPhase_ = 0;
  bool cubeOn_ = true;
  int tickCount_ = 0;
  double frameTimeSum_ = 0;
  int frameTimeCount_ = 0;
  bool perfChecked_ = false;
};

class ScriptEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 829, kHeight = 730;
  // Larger files are refused: scripts are a few lines of text.
  static constexpr qint64 kMaxScriptBytes = 1 << 20;

  explicit ScriptEditor(QWidget* owner);

  std::function<ScriptEditorSettings()> settingsSource;

  // The folder scripts are opened from and saved to by default: "Lumaquill"
  // in the user's documents folder (created when `create`).
  static QString ScriptFolder(bool create);
  // The example script the window starts with.
  static QString InitialScript();

  // Copies the main window's settings (before showing and before inserting
  // lines that use them).
  void SetCurrentState();
  const ScriptEditorSettings& currentState() const { return state_; }

  // Opens centred on `over` (the main window) and in front.
  void ShowOver(QWidget* over);

  // --- Buttons and keys ---
  void BtnRunClick();
  void btnCancelClick();
  void BtnOpenClick();   // file dialog, then OpenScript
  void BtnSaveClick();   // file dialog, then SaveScript
  void BtnCloseClick();  // hides unless running
  void SkSvg1Click();    // the reference panel on and off
  void InsertLine(const QString& line);
  void InsertCommand(int index);        // an insert button by position
  void InsertBlend(const QString& mode);  // a choice of the Blend list

  // Reads / writes a script file; on failure shows "Error: " and the reason
  // and keeps the text and the remembered path.
  bool OpenScript(const QString& path);
  bool SaveScript(const QString& path);

  // --- From the host ---
  void UpdateProgress(int step, int total, const QString& stepName);
  void FinishRun(const QString& error);

  // --- State (and what tests look at) ---
  bool running() const { return running_; }
  QString scriptText() const;
  void setScriptText(const QString& text);
  QString currentFilePath() const { return currentFilePath_; }
  QString statusText() const;
  QColor statusColor() const;
  // The text of the last "Script errors:" message.
  QString lastErrorsMessage() const { return lastErrors_; }
  ScriptMemo* memo() const { return memo_; }
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* runButton() const { return btnRun_; }
  QPushButton* cancelButton() const { return btnCancel_; }
  QPushButton* closeButton() const { return btnClose_; }
  QPushButton* openButton() const { return btnOpen_; }
  QPushButton* saveButton() const { return btnSave_; }
  const QList<QPushButton*>& insertButtons() const { return insertButtons_; }
  QWidget* helpPanel() const { return helpPanel_; }
  QPlainTextEdit* helpText() const { return helpText_; }
  int helpBuilds() const { return helpBuilds_; }
  QMenu* blendMenu() const { return blendMenu_; }

  // The reference text and the colour of each of its lines.
  static QString ReferenceText();
  static QColor ReferenceLineColor(const QStringList& lines, int index, bool* bold);

 signals:
  void runRequested(const QString& scriptText);
  void cancelRequested();
  void runFinished(const QString& error);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void BuildUi();
  void SetStatus(const QString& text, unsigned argb);
  void SetRunningUi(bool on);
  void BuildHelpColours();

  ScriptEditorSettings state_;
  QString currentFilePath_;
  TextEncoding encoding_ = TextEncoding::Utf8;
  bool running_ = false;
  QString lastErrors_;
  int helpBuilds_ = 0;

  QWidget* topBar_ = nullptr;
  QPointF dragGrab_;
  bool manualDrag_ = false;
  ScriptMemo* memo_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* btnOpen_ = nullptr;
  QPushButton* btnSave_ = nullptr;
  QPushButton* btnRun_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QPushButton* btnClose_ = nullptr;
  QList<QPushButton*> insertButtons_;
  QMenu* blendMenu_ = nullptr;
  QWidget* helpPanel_ = nullptr;
  QPlainTextEdit* helpText_ = nullptr;
  QPointer<QMessageBox> errorsBox_;
  unsigned statusArgb_ = 0xFFAAAAAA;
};

}  // namespace lq::studio
