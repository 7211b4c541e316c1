// TTestRunner: runs the window's test run on a worker thread, so that the
// window keeps answering during a long run, and lets the window stop it and
// read its progress. The worker also turns the output into the text the
// output memo shows, since for a large run that takes a while too.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "app/WorkerHandover.h"
#include "core/TestRun.h"

// What a finished run leaves for the window, handed over on the GUI thread.
struct TestRunOutcome {
  TestRunResult result;
  std::exception_ptr error;    // what the run raised (compile or number error), null without
  bool outputCleared = false;  // the run got as far as clearing the output
  bool inputsRefused = false;  // preparing the inputs raised `error`; the run never started
  QString shown;               // the output as the memo shows it, lines separated by LF
  bool lossless = true;        // every byte of the output formed a character
};

class TTestRunner {
 public:
  using FinishedHandler = std::function<void(TestRunOutcome&)>;

  // `onFinished` is called on the GUI thread, once per run that ends on its
  // own or by a stop request, after Running() turned false.
  explicit TTestRunner(FinishedHandler onFinished);
  // Abandons a run that is still going.
  ~TTestRunner();
  TTestRunner(const TTestRunner&) = delete;
  TTestRunner& operator=(const TTestRunner&) = delete;

  // Starts RunTest over `inputs` with `matcher` on a worker thread. The
  // worker owns the matcher until onFinished runs or Abandon returns; nothing
  // else may touch it meanwhile. Must not be called while Running().
  // `prepare`, when given, runs first on the worker and completes `inputs`
  // (converting megabytes of text takes a while); what it raises ends the
  // run before it starts, as TestRunOutcome::inputsRefused.
  void Start(TestRunInputs inputs, TRegexMatcher& matcher, std::function<void(TestRunInputs&)> prepare = {});

  // From Start until the outcome has been handed to onFinished.
  bool Running() const { return worker_.Busy(); }

  // Asks the run to end as soon as it can (within a fraction of a second,
  // even inside one long search); its outcome then says `stopped`.
  void RequestStop();
  bool StopRequested() const;

  // Stops the run and waits for the worker; onFinished is not called for it.
  // Afterwards the matcher is free again. For closing the window.
  void Abandon();

  // How far the run got; zeros before the first search.
  TestRunControl::Progress Progress() const;
  // Milliseconds since Start.
  qint64 Elapsed() const { return clock_.isValid() ? clock_.elapsed() : 0; }
  // The search has ended and the worker is preparing the memo's text.
  bool PreparingOutput() const { return preparing_.load(std::memory_order_relaxed); }

 private:
  FinishedHandler onFinished_;
  std::unique_ptr<TestRunControl> control_;  // of the run going on or last run
  std::atomic<bool> preparing_{false};
  QElapsedTimer clock_;
  TWorkerHandover<TestRunOutcome> worker_;
};
