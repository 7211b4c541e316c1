// TTestCasesPage: the 测试用例 page of a favourite. Two editable lists of
// lines (each line a case: lines the pattern must match and lines it must
// not match) and, optionally, the expected output of 测试, with a button that
// takes the current output. Every case shows pass or fail, with the reason,
// while the pattern, options and texts change: the cases run on a worker
// thread, a superseded run is stopped, and a case that runs away is stopped
// at a time limit and fails.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SampleTests.h"
#include "core/TestRun.h"

class QGroupBox;
class TMemoTextReader;
class TTestMemo;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The window's inputs but the test text: the short fields in the code page,
// and `convert`, which puts a test text read later into the code page with
// the fields that go with it (template, sub-expression number). Both the
// reading and `convert` raise CommandStopped for text the code page cannot
// hold; `convert` may run on any thread.
struct InputsBesideText {
  TestRunInputs inputs;
  std::function<void(TestRunInputs& inputs, const QString& testText)> convert;
};

class TTestCasesPage : public QWidget {
  Q_OBJECT

 public:
  // `inputs` gives what 测试 would run now (the window's CurrentInputs); it
  // may raise CommandStopped for text the code page cannot hold.
  explicit TTestCasesPage(std::function<TestRunInputs()> inputs, QWidget* parent = nullptr);
  ~TTestCasesPage() override;

  // The cases as the page holds them, in the code page; the expected
  // output (when its box is ticked) goes with the window's current
  // template and step-line group. Raises CommandStopped for text the code
  // page cannot hold.
  SampleTests Tests() const;
  // Shows `tests` and runs them. Must-match lines keep their expected
  // groups while their text stays the same.
  void SetTests(const SampleTests& tests);

  // From now on the test text is read from `memo` by `reader`, slice by
  // slice, and only when a case needs it (the expected output); it goes
  // into the code page on the worker with the cases. `fields` gives the
  // other inputs.
  void ReadTextBySlices(TTestMemo* memo, TMemoTextReader* reader, std::function<InputsBesideText()> fields);

  // The inputs changed: the cases run again shortly.
  void InputsChanged();
  // Whether a run of the cases is pending or going on.
  bool Evaluating() const;
  // Whether 取当前输出 is under way (测试 runs on the worker; the button
  // says so). Its output is taken only if no input changed meanwhile.
  bool TakingOutput() const { return taking_; }
  // The results shown, case by case.
  const std::vector<CaseResult>& Results() const { return results_; }

  // How long one case may run on the page before it is stopped.
  static constexpr int kCaseTimeLimitMs = 2000;

  QPlainTextEdit* MatchLines = nullptr;
  QPlainTextEdit* NoMatchLines = nullptr;
  QGroupBox* OutputBox = nullptr;  // ticked: the output is expected
  // Holds outputs of megabytes: they go in by parts and are read by slices.
  TTestMemo* OutputEdit = nullptr;
  QPushButton* TakeOutput = nullptr;
  QListWidget* ResultList = nullptr;
  QLabel* Summary = nullptr;

 signals:
  // The results of a run are shown.
  void Evaluated();

 private:
  struct Run;
  void Evaluate();
  void StopRun();
  // Joins the stopped runs whose threads have ended.
  void ReapStoppedRuns();
  void Show(std::vector<CaseResult> results);
  void ShowProblem(const QString& problem);
  void TakeCurrentOutput();
  // Starts 测试 for 取当前输出 on a worker, once the test text is read.
  void StartTake();
  void EndTake(const QString& problem);

  // The inputs without the text, for the output's fields.
  TestRunInputs FieldsBesideText() const;
  // The cases as Tests() gives them, but the expected output's text.
  SampleTests CasesBesideOutput() const;
  // The expected output shown in the editor, in the code page.
  std::string ExpectedText(const QString& shown) const;
  // Puts shownOutput_ into the editor, by parts.
  void ShowOutput();
  // True when `reader` holds the text of `memo`. Otherwise the cases wait
  // for it: a text still going in brings the page back with its last part,
  // a reading when it is read.
  bool TextRead(const TTestMemo* memo, TMemoTextReader* reader);

  std::function<TestRunInputs()> inputs_;
  std::function<InputsBesideText()> fields_;  // set with a reader
  TTestMemo* memo_ = nullptr;
  TMemoTextReader* reader_ = nullptr;
  bool waitingForText_ = false;  // the cases run once the reader has read the text
  TMemoTextReader* outputReader_ = nullptr;  // reads OutputEdit; owned (Qt parent)
  QTimer* delay_ = nullptr;
  std::unique_ptr<Run> run_;
  std::vector<std::unique_ptr<Run>> stopped_;  // stopped, their threads still ending
  // 取当前输出: the run of 测试 under way, and the count of input changes
  // (window or expected output) when its inputs were read.
  bool taking_ = false;
  bool takeWaitingForText_ = false;
  std::unique_ptr<Run> take_;
  unsigned changes_ = 0;
  unsigned takeFrom_ = 0;
  unsigned generation_ = 0;
  std::vector<CaseResult> results_;
  // The expected output exactly as loaded or taken (lines may hold a lone
  // CR or LF, which the editor cannot keep apart), while the editor still
  // shows it unchanged.
  // Shared with the workers that compare it.
  std::shared_ptr<const std::string> exactOutput_ = std::make_shared<const std::string>();
  QString shownOutput_;
  // A big text in the editor is emptied in one turn and shownOutput_ goes
  // in from the next (each takes tens of milliseconds for megabytes); in
  // between the editor is read-only and the output is exactOutput_.
  bool outputComing_ = false;
  // Expected groups of must-match lines, by line.
  std::vector<MatchCase> groups_;
};
