#include "app/TestRunner.h"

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

TTestRunner::TTestRunner(FinishedHandler onFinished)
    : onFinished_(std::move(onFinished)), worker_([this](TestRunOutcome& outcome) { onFinished_(outcome); }) {}

TTestRunner::~TTestRunner() { Abandon(); }

void TTestRunner::Start(TestRunInputs inputs, TRegexMatcher& matcher, std::function<void(TestRunInputs&)> prepare) {
  Abandon();
  control_ = std::make_unique<TestRunControl>();
  preparing_ = false;
  clock_.start();
  TestRunControl* control = control_.get();
  worker_.Start([this, control, &matcher, inputs = std::move(inputs), prepare = std::move(prepare)]() mutable {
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
    return outcome;
  });
}

void TTestRunner::RequestStop() {
  if (Running() && control_) control_->RequestStop();
}

bool TTestRunner::StopRequested() const { return control_ && control_->StopRequested(); }

void TTestRunner::Abandon() {
  if (worker_.Busy()) control_->RequestStop();
  worker_.Drop();
}

TestRunControl::Progress TTestRunner::Progress() const {
  return control_ ? control_->Read() : TestRunControl::Progress{};
}
