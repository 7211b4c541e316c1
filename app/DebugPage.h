// TDebugPage: the 调试 page. It traces the run 测试 would do from a chosen
// start position (see core/StepDebugger.h) and steps through the engine's
// work forward and back: the current item highlighted in the pattern, the
// current position in the text with the text matched so far, one line per
// match attempt, jumps to the next backtrack, attempt or match, and
// breakpoints on an item or a text position. The start position is the
// caret in the test memo, the start of the attempt that finds the first
// match, or a byte typed in. Tracing and every jump that needs the trace run
// again go to a worker thread, which reports the engine steps so far; 停止
// or Esc ends it. Stepping inside the kept window of steps answers at once.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>
#include <functional>
#include <memory>

#include "app/WorkerHandover.h"
#include "core/StepDebugger.h"

class QComboBox;
class QLabel;
class QListView;
class TAttemptLines;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimer;

// The byte of `bytes` (code page 936, lines separated by CR LF) where the
// character at `units` of the memo's text (UTF-16 units, lines separated by
// LF) starts; the text's length for a place at or behind its end.
std::int64_t MemoUnitsToByte(const std::string& bytes, std::int64_t units);

class TDebugPage : public QWidget {
  Q_OBJECT

 public:
  // `inputs` gives what 测试 would run now; it may raise QuorvelError or
  // CommandStopped (shown on the page). `caret` gives the test memo's caret
  // as an offset into its text (UTF-16 units, lines separated by LF); it is
  // read after `inputs`. Without it, 光标处 starts at the text's start.
  explicit TDebugPage(std::function<TestRunInputs()> inputs, std::function<std::int64_t()> caret = {},
                      QWidget* parent = nullptr);
  ~TDebugPage() override;
  TDebugPage(const TDebugPage&) = delete;
  TDebugPage& operator=(const TDebugPage&) = delete;

  // Where a trace starts: StartChoice's entries, in order.
  enum class Start { Caret, FirstMatch, Byte };
  // 跟踪: traces from the start position StartChoice names; for Byte, the
  // 1-based byte in StartPosition. StartPosition then shows the byte the
  // trace started from.
  void Trace();
  // What makes the inputs (on the worker), and how a trace asks for one:
  // `ask` calls back on this thread once the inputs can be made; it may
  // raise CommandStopped at once, as `inputs` does.
  using MakeInputs = std::function<TestRunInputs()>;
  using AskInputs = std::function<void(std::function<void(MakeInputs)> ready)>;
  // From now on 跟踪 asks `ask` for its inputs instead of `inputs`, and
  // makes them on the worker; the page is busy meanwhile.
  void AskInputsLater(AskInputs ask) { askInputs_ = std::move(ask); }
  // Moves to step `index` (clamped to the trace).
  void GoTo(std::int64_t index);
  void StepForward() { GoTo(current_.index + 1); }
  void StepBack() { GoTo(current_.index - 1); }
  enum class Jump { Backtrack, Attempt, Match, Breakpoint };
  // The next (or, `back`, the previous) step of that kind.
  void JumpTo(Jump kind, bool back = false);
  // 停止 (or Esc): ends the trace or search under way; a trace keeps the
  // steps it took so far.
  void Stop();
  bool Busy() const { return worker_.Busy() || asking_; }
  // The engine steps the work under way has taken so far.
  std::int64_t Progress() const { return progress_.load(std::memory_order_relaxed); }
  const DebugStep& Current() const { return current_; }
  TStepDebugger* Debugger() const { return debugger_.get(); }

  // The controls, owned by this page; named as their objectName.
  QComboBox* StartChoice = nullptr;  // 光标处, 第一个匹配, 指定字节
  QSpinBox* StartPosition = nullptr;
  QPushButton* TBTrace = nullptr;
  QPushButton* TBStop = nullptr;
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
  QListView* AttemptList = nullptr;  // one line per attempt

 signals:
  // A trace or a jump ended and the page shows its step.
  void Settled();

 private:
  struct Outcome {
    std::unique_ptr<TStepDebugger> debugger;  // a new trace, or null
    std::int64_t target = -1;                 // the step to show, -1: none found
    std::int64_t start = -1;                  // a new trace's start position (0-based byte)
    QString error;
  };
  void Handle(Outcome& outcome);
  void ShowStep();
  void ShowAttempts();
  void SetBusy(bool busy, const QString& what = QString());
  void ShowProgress();
  std::function<bool(const DebugStep&)> Wanted(Jump kind) const;

  void TraceWith(MakeInputs make, Start choice, std::int64_t typed);

  std::function<TestRunInputs()> inputs_;
  AskInputs askInputs_;
  bool asking_ = false;  // waiting for the inputs asked for
  unsigned asked_ = 0;   // counts the asks, so that a stopped one is ignored
  std::function<std::int64_t()> caret_;
  TAttemptLines* attemptLines_ = nullptr;
  QTimer* progressTimer_ = nullptr;
  QString busyText_;  // the status while busy, %1: the steps so far
  std::atomic<std::int64_t> progress_{0};
  std::unique_ptr<TStepDebugger> debugger_;
  DebugStep current_;
  std::atomic<bool> stop_{false};
  TWorkerHandover<Outcome> worker_;
};
