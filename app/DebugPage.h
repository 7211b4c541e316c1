// TDebugPage: the 调试 page. It traces the run 测试 would do from a chosen
// start position (see core/StepDebugger.h) and steps through the engine's
// work forward and back: the current item highlighted in the pattern, the
// current position in the text with the text matched so far, one line per
// match attempt, jumps to the next backtrack, attempt or match, and
// breakpoints on an item or a text position. Tracing and every jump that
// needs the trace run again go to a worker thread; stepping inside the kept
// window of steps answers at once.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "app/WorkerHandover.h"
#include "core/StepDebugger.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTextEdit;

class TDebugPage : public QWidget {
  Q_OBJECT

 public:
  // `inputs` gives what 测试 would run now; it may raise QuorvelError or
  // CommandStopped (shown on the page).
  explicit TDebugPage(std::function<TestRunInputs()> inputs, QWidget* parent = nullptr);
  ~TDebugPage() override;
  TDebugPage(const TDebugPage&) = delete;
  TDebugPage& operator=(const TDebugPage&) = delete;

  // 跟踪: traces from the start position in StartPosition (1-based byte).
  void Trace();
  // Moves to step `index` (clamped to the trace).
  void GoTo(std::int64_t index);
  void StepForward() { GoTo(current_.index + 1); }
  void StepBack() { GoTo(current_.index - 1); }
  enum class Jump { Backtrack, Attempt, Match, Breakpoint };
  // The next (or, `back`, the previous) step of that kind.
  void JumpTo(Jump kind, bool back = false);
  void Stop();
  bool Busy() const { return worker_.Busy(); }
  const DebugStep& Current() const { return current_; }
  TStepDebugger* Debugger() const { return debugger_.get(); }

  // The controls, owned by this page; named as their objectName.
  QSpinBox* StartPosition = nullptr;
  QPushButton* TBTrace = nullptr;
  QPushButton* TBBack = nullptr;
  QPushButton* TBForward = nullptr;
  QPushButton* TBNextBacktrack = nullptr;
  QPushButton* TBNextAttempt = nullptr;
  QPushButton* TBNextMatch = nullptr;
  QPushButton* TBRunToBreak = nullptr;
  QComboBox* BreakItem = nullptr;      // 断点：项 (first entry: none)
  QSpinBox* BreakPosition = nullptr;   // 断点：位置 (0: none, else 1-based byte)
  QTextEdit* PatternView = nullptr;
  QTextEdit* TextView = nullptr;
  QLabel* StepStatus = nullptr;
  QListWidget* AttemptList = nullptr;

 signals:
  // A trace or a jump ended and the page shows its step.
  void Settled();

 private:
  struct Outcome {
    std::unique_ptr<TStepDebugger> debugger;  // a new trace, or null
    std::int64_t target = -1;                 // the step to show, -1: none found
    QString error;
  };
  void Handle(Outcome& outcome);
  void ShowStep();
  void ShowAttempts();
  void SetBusy(bool busy);
  std::function<bool(const DebugStep&)> Wanted(Jump kind) const;

  std::function<TestRunInputs()> inputs_;
  std::string text_;  // the test text traced
  std::unique_ptr<TStepDebugger> debugger_;
  DebugStep current_;
  std::atomic<bool> stop_{false};
  TWorkerHandover<Outcome> worker_;
};
