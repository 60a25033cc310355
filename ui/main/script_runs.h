// Scripts on the studio's picture: the script editor window and the runs it
// asks for, and the worker that batch mode runs its script on.
//
// A run holds the picture (BusyScript) from start to end, works on a driver
// worker with its own cancel request, and lands as one history step -- only
// onto the images it started from. Whatever happens (refusal, parse error,
// failure, cancel, a worker that throws), the editor hears FinishRun once.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "engine/driver.h"
#include "script/executor.h"
#include "ui/windows/script_editor.h"

namespace lq::studio {

class MainWindow;

class ScriptRuns : public QObject {
  Q_OBJECT

 public:
  explicit ScriptRuns(MainWindow& window);

  // Opens the editor (made on first use) over the main window; nothing
  // without a picture.
  void ShowScriptEditor();
  ScriptEditor* editor() const { return editor_; }
  // Opens the editor with a script file, with or without a picture (a run
  // then asks for one); false when the file could not be read.
  bool OpenScriptFile(const QString& path);

  // Parses and runs `text` on the current picture; the end goes to the
  // editor's FinishRun (when there is an editor) and to runEnded.
  void RunScriptOnCurrentImage(const QString& text);
  bool running() const { return token_ != nullptr; }
  void CancelRun();

  // The context a script gets from the studio: its chosen texture and frame
  // (#0) ahead of the built-in ones, with their strength, scale, margin and
  // colour. Only what `script` names is
  // decoded.
  TScriptContext BuildScriptContext(const std::vector<TScriptCommand>& script) const;
  // The frame picture a script's #0 stands for: the frame selector's last
  // choice, or the frame applied last; empty when there is none.
  Image StoredFrameImage() const;

  using StepFn = std::function<void(int step, int total, const QString& name)>;
  using ResizeFn = std::function<void(const Image& resized)>;
  using EndFn = std::function<void(const Image& result, const QString& error)>;
  // Runs a parsed script on a driver worker. onStep and onResize (either may
  // be empty) run on the UI thread while the worker waits; onEnd runs there
  // once at the end, with the result or an error -- unless the window went
  // away first. False when no worker could start (onEnd is then not called).
  bool StartScriptWorker(const std::vector<TScriptCommand>& script, const Image& source, const Image& working,
                         const TScriptContext& context, EffectDriver::CancelToken cancel, StepFn onStep,
                         ResizeFn onResize, EndFn onEnd);

 signals:
  void runEnded(const QString& error);

 private:
  void Finish(const QString& error);
  void MakeEditor();

  MainWindow& w_;
  QPointer<ScriptEditor> editor_;
  EffectDriver::CancelToken token_;
};

}  // namespace lq::studio
