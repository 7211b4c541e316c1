#include "app/TestRunner.h"

#include <QMetaObject>
#include <string>
#include <vector>

#include "app/WindowText.h"

namespace {

// The lines as the memo shows them, in the code page: each line followed by
// a line break, and the line breaks inside a line as ShownMemoText turns them.
std::string LfJoined(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 1;
  std::string text;
  text.reserve(total);
  for (const std::string& line : lines) {
    AppendLfText(text, line);
    text += '\n';
  }
  return text;
}

}  // namespace

TTestRunner::TTestRunner(FinishedHandler onFinished, QObject* parent)
    : QObject(parent), onFinished_(std::move(onFinished)) {}

TTestRunner::~TTestRunner() { Abandon(); }

void TTestRunner::Start(TestRunInputs inputs, TRegexMatcher& matcher, std::function<void(TestRunInputs&)> prepare) {
  Abandon();
  control_ = std::make_unique<TestRunControl>();
  outcome_ = TestRunOutcome{};
  preparing_ = false;
  running_ = true;
  clock_.start();
  const unsigned generation = ++generation_;
  TestRunControl* control = control_.get();
  worker_ = std::thread([this, generation, control, &matcher, inputs = std::move(inputs),
                         prepare = std::move(prepare)]() mutable {
    // Marks whether the run cleared the output: before that point (an error
    // while setting up) the memo keeps what it held.
    struct MemoOutput : CollectedOutput {
      bool cleared = false;
      void Clear() override {
        cleared = true;
        CollectedOutput::Clear();
      }
    } output;
    TestRunOutcome outcome;
    try {
      if (prepare) {
        try {
          prepare(inputs);
        } catch (...) {
          outcome.inputsRefused = true;
          throw;
        }
      }
      outcome.result = RunTest(std::move(inputs), matcher, output, control);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    preparing_.store(true, std::memory_order_relaxed);
    outcome.outputCleared = output.cleared;
    if (output.cleared) {
      try {
        outcome.shown = ShownText(LfJoined(output.lines), &outcome.lossless);
      } catch (...) {
        // Out of memory while preparing the text: the error box says so.
        if (!outcome.error) outcome.error = std::current_exception();
      }
    }
    outcome_ = std::move(outcome);
    // Handed over on the GUI thread; dropped if the runner is gone by then.
    QMetaObject::invokeMethod(this, [this, generation] { Finish(generation); }, Qt::QueuedConnection);
  });
}

void TTestRunner::Finish(unsigned generation) {
  if (generation != generation_ || !worker_.joinable()) return;  // abandoned
  worker_.join();
  running_ = false;
  TestRunOutcome outcome = std::move(outcome_);
  outcome_ = TestRunOutcome{};
  onFinished_(outcome);
}

void TTestRunner::RequestStop() {
  if (running_ && control_) control_->RequestStop();
}

bool TTestRunner::StopRequested() const { return control_ && control_->StopRequested(); }

void TTestRunner::Abandon() {
  if (worker_.joinable()) {
    control_->RequestStop();
    worker_.join();
  }
  ++generation_;
  running_ = false;
  outcome_ = TestRunOutcome{};
}

TestRunControl::Progress TTestRunner::Progress() const {
  return control_ ? control_->Read() : TestRunControl::Progress{};
}
