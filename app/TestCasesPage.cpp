#include "app/TestCasesPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/TestMemo.h"
#include "app/WindowText.h"
#include "common/Error.h"
#include "regex/RegexMatcher.h"

namespace {

const QString kMatchName = QStringLiteral("必须匹配的行");
const QString kNoMatchName = QStringLiteral("不得匹配的行");
const QString kOutputName = QStringLiteral("预期输出");

// The inputs settle this long before the cases run again: typing a pattern
// does not start a run per key.
constexpr int kDelayMs = 150;

// The lines of an editor, in the code page; empty lines are no cases.
std::vector<std::string> CaseLines(const QPlainTextEdit* edit, const QString& name) {
  // The whole text at once, so that a character the code page cannot hold
  // is named by its line and column in the editor; LF is never the second
  // byte of a double-byte character.
  const std::string text = CodePageText(edit->toPlainText(), name);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    if (end > from) lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

QString Lines(const std::vector<std::string>& lines) {
  QStringList shown;
  for (const std::string& line : lines) shown.append(ShownText(line));
  return shown.join(QLatin1Char('\n'));
}

// Without wrapping, a long case still takes one row. Tab moves the focus on instead of typing a
// tab into a case.
QPlainTextEdit* Editor(const char* name, const QString& accessibleName, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setAccessibleName(accessibleName);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setTabChangesFocus(true);
  return edit;
}

}  // namespace

// One run of the cases on its worker thread.
struct TTestCasesPage::Run {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};  // the thread has nothing left to do
  CaseTimer timer{std::chrono::milliseconds(kCaseTimeLimitMs)};
  // Must be joined before the Run is destroyed, since destroying a joinable std::thread ends the
  // program. StopRun and the queued result handler both do so.
  std::thread thread;
};

TTestCasesPage::TTestCasesPage(std::function<TestRunInputs()> inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("TestCasesPage"));
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  for (auto [edit, name, title] : {std::tuple{&MatchLines, "MatchLines", kMatchName},
                                   std::tuple{&NoMatchLines, "NoMatchLines", kNoMatchName}}) {
    auto* box = new QGroupBox(title + QStringLiteral("（每行一个）"), this);
    auto* boxLayout = new QVBoxLayout(box);
    *edit = Editor(name, title, box);
    boxLayout->addWidget(*edit);
    lists->addWidget(box);
  }
  layout->addLayout(lists, 2);

  OutputBox = new QGroupBox(QStringLiteral("预期输出（测试字符串的全部输出）"), this);
  OutputBox->setObjectName(QStringLiteral("OutputBox"));
  OutputBox->setCheckable(true);
  OutputBox->setChecked(false);
  auto* outputLayout = new QHBoxLayout(OutputBox);
  // A memo that holds big outputs and long lines, without live marks; it
  // wraps its lines, as a long line is held in pieces shown as one.
  OutputEdit = new TTestMemo(OutputBox);
  OutputEdit->setObjectName(QStringLiteral("ExpectedOutput"));
  OutputEdit->setAccessibleName(kOutputName);
  OutputEdit->setTabChangesFocus(true);
  outputReader_ = new TMemoTextReader(OutputEdit);
  outputLayout->addWidget(OutputEdit, 1);
  // Outside the box: an unticked box disables what it holds, and taking
  // the output is how the box gets ticked.
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(OutputBox, 1);
  TakeOutput = new QPushButton(QStringLiteral("取当前输出"), this);
  TakeOutput->setObjectName(QStringLiteral("TakeOutput"));
  TakeOutput->setToolTip(QStringLiteral("把现在按“测试”得到的输出作为预期输出"));
  outputRow->addWidget(TakeOutput, 0, Qt::AlignTop);
  layout->addLayout(outputRow, 1);

  ResultList = new QListWidget(this);
  ResultList->setObjectName(QStringLiteral("ResultList"));
  ResultList->setAccessibleName(QStringLiteral("测试结果"));
  layout->addWidget(ResultList, 2);
  Summary = new QLabel(this);
  Summary->setObjectName(QStringLiteral("Summary"));
  Summary->setWordWrap(true);
  layout->addWidget(Summary);

  delay_ = new QTimer(this);
  delay_->setSingleShot(true);
  delay_->setInterval(kDelayMs);
  connect(delay_, &QTimer::timeout, this, &TTestCasesPage::Evaluate);
  // The lists of cases do not feed 取当前输出; the expected output it fills does.
  for (QPlainTextEdit* edit : {MatchLines, NoMatchLines}) {
    connect(edit, &QPlainTextEdit::textChanged, delay_, qOverload<>(&QTimer::start));
  }
  connect(OutputEdit, &QPlainTextEdit::textChanged, this, &TTestCasesPage::InputsChanged);
  connect(OutputBox, &QGroupBox::toggled, this, &TTestCasesPage::InputsChanged);
  connect(TakeOutput, &QPushButton::clicked, this, &TTestCasesPage::TakeCurrentOutput);
  connect(outputReader_, &TMemoTextReader::TextRead, this, [this] {
    if (waitingForText_ && !delay_->isActive()) Evaluate();
  });
}

TTestCasesPage::~TTestCasesPage() {
  StopRun();
  if (take_) {
    take_->stop = true;
    take_->timer.StopNow();
    stopped_.push_back(std::move(take_));
  }
  for (const std::unique_ptr<Run>& run : stopped_) run->thread.join();
}

SampleTests TTestCasesPage::Tests() const {
  SampleTests tests = CasesBesideOutput();
  if (tests.output) {
    if (outputComing_) {
      tests.output->text = *exactOutput_;
    } else {
      OutputEdit->FinishLoading();
      tests.output->text = ExpectedText(OutputEdit->Text());
    }
  }
  return tests;
}

void TTestCasesPage::ShowOutput() {
  // Outputs of this many UTF-16 units and more are emptied a turn ahead.
  constexpr int kBigOutput = 1024 * 1024;
  if (outputComing_) return;  // the text goes in next turn
  if (OutputEdit->Loading() || OutputEdit->JoinedLength() < kBigOutput) {
    OutputEdit->SetText(shownOutput_);
    return;
  }
  outputComing_ = true;
  OutputEdit->clear();
  OutputEdit->setReadOnly(true);
  // A timer, not a call queued at once: the events queued meanwhile are
  // handled in between.
  QTimer::singleShot(1, this, [this] {
    outputComing_ = false;
    OutputEdit->setReadOnly(false);
    OutputEdit->SetText(shownOutput_);
  });
}

std::string TTestCasesPage::ExpectedText(const QString& shown) const {
  return shown == shownOutput_ ? *exactOutput_ : CodePageMemoText(shown, kOutputName);
}

SampleTests TTestCasesPage::CasesBesideOutput() const {
  SampleTests tests;
  for (std::string& line : CaseLines(MatchLines, kMatchName)) {
    MatchCase item{std::move(line)};
    for (const MatchCase& known : groups_) {
      if (known.line == item.line) {
        item.groups = known.groups;
        break;
      }
    }
    tests.match.push_back(std::move(item));
  }
  tests.noMatch = CaseLines(NoMatchLines, kNoMatchName);
  if (OutputBox->isChecked()) {
    const TestRunInputs now = fields_ ? FieldsBesideText() : inputs_();
    ExpectedOutput output;
    output.replacementTemplate = now.replacementTemplate;
    output.stepLines = now.stepLines;
    output.groupNumberText = now.groupNumberText;
    tests.output = std::move(output);
  }
  return tests;
}

void TTestCasesPage::SetTests(const SampleTests& tests) {
  groups_.clear();
  std::vector<std::string> matchLines;
  for (const MatchCase& item : tests.match) {
    matchLines.push_back(item.line);
    if (!item.groups.empty()) groups_.push_back(item);
  }
  MatchLines->setPlainText(Lines(matchLines));
  NoMatchLines->setPlainText(Lines(tests.noMatch));
  exactOutput_ = std::make_shared<const std::string>(tests.output ? tests.output->text : std::string());
  shownOutput_ = ShownMemoText(*exactOutput_);
  // By parts: the cases run once the last part is in.
  ShowOutput();
  OutputBox->setChecked(tests.output.has_value());
  InputsChanged();
}

TestRunInputs TTestCasesPage::FieldsBesideText() const {
  InputsBesideText fields = fields_();
  fields.convert(fields.inputs, QString());
  return std::move(fields.inputs);
}

void TTestCasesPage::ReadTextBySlices(TTestMemo* memo, TMemoTextReader* reader,
                                      std::function<InputsBesideText()> fields) {
  memo_ = memo;
  reader_ = reader;
  fields_ = std::move(fields);
  connect(reader_, &TMemoTextReader::TextRead, this, [this] {
    if (waitingForText_ && !delay_->isActive()) Evaluate();
    if (takeWaitingForText_) StartTake();
  });
}

bool TTestCasesPage::TextRead(const TTestMemo* memo, TMemoTextReader* reader) {
  if (!memo->Loading() && reader->Ready()) return true;
  waitingForText_ = true;
  if (!memo->Loading()) reader->Read();
  return false;
}

void TTestCasesPage::InputsChanged() {
  delay_->start();
  ++changes_;
  // 取当前输出 under way gives the output of the inputs as they are now:
  // its run of the old ones is dropped and it starts again.
  if (!taking_) return;
  if (take_) {
    take_->stop = true;
    take_->timer.StopNow();
    stopped_.push_back(std::move(take_));
  }
  StartTake();
}

bool TTestCasesPage::Evaluating() const {
  return delay_->isActive() || run_ != nullptr || waitingForText_ || outputComing_ || OutputEdit->Loading();
}

void TTestCasesPage::StopRun() {
  if (!run_) return;
  // Not waited for here: a test text going into the code page cannot be
  // stopped, and the window would wait for it.
  run_->stop = true;
  run_->timer.StopNow();
  stopped_.push_back(std::move(run_));
}

void TTestCasesPage::ReapStoppedRuns() {
  std::erase_if(stopped_, [](const std::unique_ptr<Run>& run) {
    if (!run->done) return false;
    run->thread.join();
    return true;
  });
}

void TTestCasesPage::Evaluate() {
  StopRun();
  waitingForText_ = false;
  const unsigned generation = ++generation_;
  InputsBesideText inputs;
  QString text;  // read by slices, converted on the worker
  SampleTests tests;
  QString output;  // the expected output as shown, read by slices, compared on the worker
  try {
    tests = CasesBesideOutput();
    // Without cases the window's inputs are not read at all.
    if (tests.Empty()) {
      Show({});
      return;
    }
    if (tests.output) {
      // A big output still going in is read once it is in.
      if (outputComing_) {
        waitingForText_ = true;
        return;
      }
      if (!TextRead(OutputEdit, outputReader_)) return;
    }
    if (!fields_) {
      inputs.inputs = inputs_();
    } else {
      inputs = fields_();
      // Only the expected output needs the test text, read by slices.
      if (tests.output) {
        if (!TextRead(memo_, reader_)) return;
        text = reader_->Take();
      } else {
        inputs.convert = nullptr;
      }
    }
    if (tests.output) output = outputReader_->Take();
  } catch (const CommandStopped& stopped) {
    ShowProblem(stopped.Notice());
    return;
  }
  run_ = std::make_unique<Run>();
  Run* run = run_.get();
  run->thread = std::thread([this, run, generation, inputs = std::move(inputs), text = std::move(text),
                             tests = std::move(tests), output = std::move(output), shownOutput = shownOutput_,
                             exactOutput = exactOutput_]() mutable {
    // The test text and the expected output into the code page here:
    // megabytes take a while.
    QString problem;
    std::vector<CaseResult> results;
    try {
      if (tests.output) {
        tests.output->text = output == shownOutput ? *exactOutput : CodePageMemoText(output, kOutputName);
        output = QString();
      }
      if (inputs.convert) inputs.convert(inputs.inputs, text);
      text = QString();
      const TestedPattern tested{std::move(inputs.inputs.pattern), std::move(inputs.inputs.chosenOptions),
                                 std::move(inputs.inputs.testText)};
      TRegexMatcher matcher;
      results = EvaluateTests(tested, tests, matcher, &run->timer, &run->stop);
    } catch (const CommandStopped& stopped) {
      problem = stopped.Notice();
    }
    if (run->stop) {
      run->done = true;
      QMetaObject::invokeMethod(this, [this] { ReapStoppedRuns(); }, Qt::QueuedConnection);
      return;
    }
    run->done = true;
    QMetaObject::invokeMethod(
        this,
        [this, generation, problem = std::move(problem), results = std::move(results)]() mutable {
          ReapStoppedRuns();
          if (generation != generation_) return;
          if (run_) {
            run_->thread.join();
            run_.reset();
          }
          if (problem.isEmpty()) {
            Show(std::move(results));
          } else {
            ShowProblem(problem);
          }
        },
        Qt::QueuedConnection);
  });
}

void TTestCasesPage::Show(std::vector<CaseResult> results) {
  results_ = std::move(results);
  ResultList->clear();
  std::size_t failed = 0;
  for (const CaseResult& r : results_) {
    const QString name = ShownText(CaseName(r));
    // Passing the list as parent appends the item and gives the list ownership, so rows keep the
    // order of results_.
    auto* item = new QListWidgetItem(r.passed ? QStringLiteral("通过　") + name
                                              : QStringLiteral("失败　") + name + QStringLiteral("：") + ShownText(r.reason),
                                     ResultList);
    if (!r.passed) {
      item->setForeground(Qt::red);
      ++failed;
    }
  }
  Summary->setText(results_.empty() ? QStringLiteral("没有测试用例。")
                                    : QStringLiteral("%1 个通过，%2 个失败。").arg(results_.size() - failed).arg(failed));
  emit Evaluated();
}

void TTestCasesPage::ShowProblem(const QString& problem) {
  // Old results are dropped so that Results does not return cases the page no longer shows.
  // Evaluated is emitted here too, so a listener also learns of a refused run.
  results_.clear();
  ResultList->clear();
  Summary->setText(problem);
  emit Evaluated();
}

void TTestCasesPage::TakeCurrentOutput() {
  if (taking_) return;
  taking_ = true;
  TakeOutput->setText(QStringLiteral("正在取输出…"));
  TakeOutput->setToolTip(QStringLiteral("正在按“测试”运行，得到的输出将作为预期输出"));
  StartTake();
}

void TTestCasesPage::StartTake() {
  takeWaitingForText_ = false;
  InputsBesideText inputs;
  QString text;  // read by slices, converted on the worker
  try {
    if (!fields_) {
      inputs.inputs = inputs_();
    } else {
      // A big text still going into the memo is taken once it is in: the
      // reader reads again after each part, and its last reading comes
      // back here.
      if (memo_->Loading() || !reader_->Ready()) {
        takeWaitingForText_ = true;
        reader_->Read();
        return;
      }
      text = reader_->Take();
      inputs = fields_();
    }
  } catch (const CommandStopped& stopped) {
    EndTake(stopped.Notice());
    return;
  }
  takeFrom_ = changes_;
  take_ = std::make_unique<Run>();
  Run* run = take_.get();
  run->thread = std::thread([this, run, from = takeFrom_, inputs = std::move(inputs), text = std::move(text)]() mutable {
    QString problem;
    std::string taken;
    QString shown;  // as the editor shows it: megabytes take a while
    try {
      if (inputs.convert) inputs.convert(inputs.inputs, text);
      text = QString();
      TRegexMatcher matcher;
      CollectedOutput output;
      // The output as 测试 gives it; a run that does not end within the
      // time limit gives none.
      const CaseTimer::Watch watch = run->timer.Start();
      const TestRunResult result = RunTest(std::move(inputs.inputs), matcher, output, watch.control);
      run->timer.Finish();
      if (result.stopped || result.engineGaveUp) {
        problem = result.stopped ? QStringLiteral("测试超过时间上限，没有取到输出。") : ShownText(result.gaveUpReason);
      } else {
        taken = output.MemoText();
        shown = ShownMemoText(taken);
      }
    } catch (const CommandStopped& stopped) {
      problem = stopped.Notice();
    } catch (const QuorvelError& error) {
      problem = ShownText(error.what());
    } catch (const std::bad_alloc&) {
      problem = QStringLiteral("内存不足，没有取到输出。");
    }
    const bool dropped = run->stop;
    run->done = true;
    if (dropped) {
      QMetaObject::invokeMethod(this, [this] { ReapStoppedRuns(); }, Qt::QueuedConnection);
      return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, run, from, problem = std::move(problem), taken = std::move(taken), shown = std::move(shown)]() mutable {
          ReapStoppedRuns();
          // Only the take of the inputs as they stand now counts.
          if (take_.get() != run || from != changes_) return;
          take_->thread.join();
          take_.reset();
          if (!problem.isEmpty()) {
            EndTake(problem);
            return;
          }
          EndTake(QString());
          exactOutput_ = std::make_shared<const std::string>(std::move(taken));
          shownOutput_ = std::move(shown);
          // By parts; the cases run once the last part is in.
          ShowOutput();
          OutputBox->setChecked(true);
        },
        Qt::QueuedConnection);
  });
}

void TTestCasesPage::EndTake(const QString& problem) {
  taking_ = false;
  takeWaitingForText_ = false;
  TakeOutput->setText(QStringLiteral("取当前输出"));
  TakeOutput->setToolTip(QStringLiteral("把现在按“测试”得到的输出作为预期输出"));
  if (!problem.isEmpty()) Summary->setText(problem);
}
