/*
 * Runs a favourite's cases off the GUI thread and lists how each went. A change only restarts a
 * short timer; when it fires, Evaluate stops the previous run, reads the cases and the window's
 * inputs, and starts a thread with its own copies and matcher. The results return as a queued
 * call, and a generation number decides whether they are still wanted. The expected output is held
 * both as exact bytes and as the editor shows it, so that an unedited one is compared in its exact
 * form.
 */
#include "app/TestCasesPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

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
  std::vector<std::string> lines;
  for (const QString& line : edit->toPlainText().split(QLatin1Char('\n'))) {
    if (!line.isEmpty()) lines.push_back(CodePageText(line, name));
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
  // Atomic because the GUI thread sets it while the worker reads it.
  std::atomic<bool> stop{false};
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
  // Each tuple holds the address of a member pointer, so the assignment in the loop fills
  // MatchLines and NoMatchLines themselves.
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
  OutputEdit = Editor("ExpectedOutput", kOutputName, OutputBox);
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
  // Connected after the controls have their first state, so building the page schedules no run.
  for (QPlainTextEdit* edit : {MatchLines, NoMatchLines, OutputEdit}) {
    connect(edit, &QPlainTextEdit::textChanged, this, &TTestCasesPage::InputsChanged);
  }
  connect(OutputBox, &QGroupBox::toggled, this, &TTestCasesPage::InputsChanged);
  connect(TakeOutput, &QPushButton::clicked, this, &TTestCasesPage::TakeCurrentOutput);
}

// The worker captures this, so it has to be joined before the page goes. A result already queued
// is discarded by Qt along with its receiver.
TTestCasesPage::~TTestCasesPage() { StopRun(); }

SampleTests TTestCasesPage::Tests() const {
  SampleTests tests;
  for (std::string& line : CaseLines(MatchLines, kMatchName)) {
    MatchCase item{std::move(line)};
    // The editor holds only text, so the expected groups are found again by the line's exact text.
    // An edited line finds no entry and goes without groups.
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
    const TestRunInputs now = inputs_();
    ExpectedOutput output;
    // While the editor still shows what was loaded or taken, the exact bytes are returned. After
    // an edit they no longer apply, and the editor's text is converted instead.
    output.text = OutputEdit->toPlainText() == shownOutput_ ? exactOutput_
                                                                : CodePageMemoText(OutputEdit->toPlainText(), kOutputName);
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
  // The setters below signal changes, but those only restart the timer. Evaluate runs from the
  // event loop later, so it cannot see a half-loaded page.
  MatchLines->setPlainText(Lines(matchLines));
  NoMatchLines->setPlainText(Lines(tests.noMatch));
  exactOutput_ = tests.output ? tests.output->text : std::string();
  shownOutput_ = ShownMemoText(exactOutput_);
  OutputEdit->setPlainText(shownOutput_);
  OutputBox->setChecked(tests.output.has_value());
  InputsChanged();
}

// Starting a running timer puts its timeout off again: changes at 0, 100 and 200 ms give one run,
// at about 350 ms.
void TTestCasesPage::InputsChanged() { delay_->start(); }

// run_ stays set until the queued results are taken, not just until the thread's work ends, so
// this does not turn false between the two.
bool TTestCasesPage::Evaluating() const { return delay_->isActive() || run_ != nullptr; }

void TTestCasesPage::StopRun() {
  if (!run_) return;
  // The flag goes up before the running case is cut short, so the worker finds it set when that
  // case ends and posts nothing. The join then blocks the GUI thread until the worker is out,
  // after which the Run it points into can be freed.
  run_->stop = true;
  run_->timer.StopNow();
  run_->thread.join();
  run_.reset();
}

void TTestCasesPage::Evaluate() {
  StopRun();
  // A worker may have posted its results just before StopRun raised the flag. If run 7 did so and
  // this call makes the number 8, the queued call finds 7 != 8 and drops them instead of
  // overwriting newer results.
  const unsigned generation = ++generation_;
  TestRunInputs inputs;
  SampleTests tests;
  try {
    tests = Tests();
    // Without cases the window's inputs are not read at all: reading them
    // copies the whole test text, which for megabytes is felt on every key.
    if (tests.Empty()) {
      Show({});
      return;
    }
    inputs = inputs_();
  } catch (const CommandStopped& stopped) {
    ShowProblem(stopped.Notice());
    return;
  }
  TestedPattern tested{std::move(inputs.pattern), std::move(inputs.chosenOptions), std::move(inputs.testText)};
  run_ = std::make_unique<Run>();
  // The raw pointer stays valid in the thread because run_ is reset only after a join.
  Run* run = run_.get();
  run->thread = std::thread([this, run, generation, tested = std::move(tested), tests = std::move(tests)] {
    TRegexMatcher matcher;
    std::vector<CaseResult> results = EvaluateTests(tested, tests, matcher, &run->timer, &run->stop);
    // A stopped run may have skipped cases, so its results are not posted.
    if (run->stop) return;
    QMetaObject::invokeMethod(
        this,
        [this, generation, results = std::move(results)]() mutable {
          if (generation != generation_) return;
          // Posting this call was the thread's last work, so the join is short. run_ is cleared
          // before Show, so handlers of Evaluated already find Evaluating false, unless a new
          // change is pending.
          if (run_) {
            run_->thread.join();
            run_.reset();
          }
          Show(std::move(results));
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

// Runs on the GUI thread with a matcher of its own, apart from any run of the cases, so the window
// waits until the run ends or hits the time limit. On a stop, a give-up or an error only the
// summary changes, and the earlier expected output stays.
void TTestCasesPage::TakeCurrentOutput() {
  try {
    TestRunInputs inputs = inputs_();
    TRegexMatcher matcher;
    CollectedOutput output;
    // The output as 测试 gives it; a run that does not end within the time
    // limit gives none.
    CaseTimer timer{std::chrono::milliseconds(kCaseTimeLimitMs)};
    const CaseTimer::Watch watch = timer.Start();
    const TestRunResult result = RunTest(std::move(inputs), matcher, output, watch.control);
    timer.Finish();
    if (result.stopped || result.engineGaveUp) {
      Summary->setText(result.stopped ? QStringLiteral("测试超过时间上限，没有取到输出。")
                                      : ShownText(result.gaveUpReason));
      return;
    }
    exactOutput_ = output.MemoText();
    // Kept as the editor will show it, so that Tests can tell an untouched output from an edited
    // one.
    shownOutput_ = ShownMemoText(exactOutput_);
    OutputEdit->setPlainText(shownOutput_);
    OutputBox->setChecked(true);
  } catch (const CommandStopped& stopped) {
    Summary->setText(stopped.Notice());
  } catch (const QuorvelError& error) {
    Summary->setText(ShownText(error.what()));
  }
}
