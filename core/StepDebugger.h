// The step debugger's core: the engine's steps over the run 测试 would do,
// from a chosen start position on, one by one, forward and back. A trace of
// tens of millions of steps is not kept: the debugger keeps the list of match
// attempts (one short record each) and a window of steps around the current
// one, and runs the trace again from the start to bring another part of it
// into the window (a run is deterministic, so every re-run takes the same
// steps). Free of any GUI toolkit; the page calls it from a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/TestRun.h"

struct DebugStep {
  std::int64_t index = -1;        // 0-based, among the steps from the start position on
  int item = -1;                  // index in Items(), -1 at the pattern's end (a match)
  std::int64_t position = 0;      // in the test text as typed (replacements taken out)
  std::int64_t attemptStart = 0;  // where the attempt started, same coordinates
  int attempt = -1;               // index in Attempts(), -1 beyond the listed ones
  bool newAttempt = false;
  bool backtracked = false;
};

struct DebugAttempt {
  std::int64_t start = 0;      // in the test text as typed
  std::int64_t firstStep = 0;  // index of its first step
  std::int64_t steps = 0;
  bool matched = false;
  int failedItem = -1;  // for an attempt that failed: the item of its last backtrack, else of its last step
};

struct DebugItem {
  std::size_t offset = 0;  // in the typed pattern, bytes
  std::size_t length = 0;
  std::string text;
};

class TStepDebugger {
 public:
  // The run of `inputs` as 测试 does it; steps are counted from the first
  // attempt that starts at or behind `startPosition` (0-based, test text as
  // typed). At most `stepLimit` steps are followed; `window` steps are kept.
  TStepDebugger(TestRunInputs inputs, std::int64_t startPosition, std::int64_t stepLimit = 50'000'000,
                std::int64_t window = 1 << 18);

  // Runs the trace once: counts the steps, lists the attempts, fills the
  // window from the first step. Compile errors raise QuorvelError. A stop
  // request through `stop` ends it early (the steps so far stay usable).
  void Prepare(const std::atomic<bool>* stop = nullptr);

  std::int64_t StepCount() const { return stepCount_; }
  // False when the trace reached its step limit or was stopped.
  bool Complete() const { return complete_; }
  const std::vector<DebugItem>& Items() const { return items_; }
  // At most kMaxAttempts attempts are listed.
  const std::vector<DebugAttempt>& Attempts() const { return attempts_; }
  static constexpr std::size_t kMaxAttempts = 1 << 20;

  // The step at `index` (0 <= index < StepCount()); runs the trace again
  // when it is not in the window.
  DebugStep StepAt(std::int64_t index, const std::atomic<bool>* stop = nullptr);
  // Whether StepAt(index) answers without running the trace again.
  bool InWindow(std::int64_t index) const;

  // The first step after `from` for which `wanted` holds, or -1.
  std::int64_t FindForward(std::int64_t from, const std::function<bool(const DebugStep&)>& wanted,
                           const std::atomic<bool>* stop = nullptr);
  // The last step before `from` for which `wanted` holds, or -1.
  std::int64_t FindBackward(std::int64_t from, const std::function<bool(const DebugStep&)>& wanted,
                            const std::atomic<bool>* stop = nullptr);

  // How many times the trace has been run (for tests: stepping inside the
  // window runs nothing).
  int Runs() const { return runs_; }

  // The pattern as typed (the items' offsets count in it); empty before
  // Prepare.
  const std::string& Pattern() const { return pattern_; }
  // The test text traced (code page 936, lines separated by CR LF).
  const std::string& Text() const { return inputs_.testText; }

  // While the trace runs (Prepare, or a run again for a step outside the
  // window), *steps receives the engine steps the run has taken so far,
  // those in front of the start position included, every few thousand
  // steps and at its end; another thread may read it. Null: not reported.
  // The pointee must outlive the debugger's runs.
  void ReportProgress(std::atomic<std::int64_t>* steps) { progress_ = steps; }

  // Where the attempt that finds the first match of the run of `inputs`
  // starts (0-based, in the test text as typed), found by a trace that ends
  // there; -1 when there is no match, or when *stop turned true first (then
  // *stopped, when given, is set). Progress as for ReportProgress. Compile
  // errors raise QuorvelError.
  static std::int64_t FirstMatchStart(const TestRunInputs& inputs, const std::atomic<bool>* stop = nullptr,
                                      std::atomic<std::int64_t>* progress = nullptr, bool* stopped = nullptr);

 private:
  // Runs the trace and hands every step from the start position on to
  // `each`; ends when `each` returns false.
  void Run(const std::function<bool(const DebugStep&)>& each, const std::atomic<bool>* stop, bool listAttempts);
  void LoadAround(std::int64_t index, const std::atomic<bool>* stop);

  TestRunInputs inputs_;
  std::int64_t startPosition_;
  std::int64_t stepLimit_;
  std::int64_t window_;
  std::int64_t stepCount_ = 0;
  bool complete_ = true;
  int runs_ = 0;
  std::atomic<std::int64_t>* progress_ = nullptr;
  std::string pattern_;
  std::vector<DebugItem> items_;
  std::vector<DebugAttempt> attempts_;
  std::vector<DebugStep> kept_;  // the window: consecutive steps from keptFrom_
  std::int64_t keptFrom_ = 0;
};
