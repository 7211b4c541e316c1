#include "app/RecordDisplay.h"

#include "app/WindowText.h"
#include "core/RecordText.h"

namespace {

// Records up to this size are prepared on the GUI thread: a few
// milliseconds, less than handing them to a worker and back would cost in
// the window's eyes (the controls are locked meanwhile).
constexpr std::size_t kWorkerSize = 256 * 1024;

// Takes what ShowRecord writes, converted to the controls' text.
class StepRecorder : public RecordView {
 public:
  explicit StepRecorder(PreparedRecord& prepared) : prepared_(prepared) {}

  void SetPattern(const std::string& pattern) override { Add(PreparedRecord::Kind::Pattern, ShownText(pattern, &prepared_.lossless)); }
  void RestoreOptions(const std::string& joinedOptions) override {
    prepared_.steps.push_back({PreparedRecord::Kind::Options, QString(), joinedOptions});
  }
  void SetTestText(const std::string& testText) override {
    Add(PreparedRecord::Kind::TestText, ShownMemoText(testText, &prepared_.lossless));
  }
  void ClearNote() override { Add(PreparedRecord::Kind::ClearNote, QString()); }
  void AppendNoteLine(const std::string& line) override {
    Add(PreparedRecord::Kind::AppendNoteLine, ShownMemoText(line, &prepared_.lossless));
  }
  void SetNote(const std::string& note) override { Add(PreparedRecord::Kind::Note, ShownMemoText(note, &prepared_.lossless)); }

 private:
  void Add(PreparedRecord::Kind kind, QString text) { prepared_.steps.push_back({kind, std::move(text), {}}); }

  PreparedRecord& prepared_;
};

}  // namespace

PreparedRecord PrepareRecord(bool preview, const std::string& record, TRegexMatcher& matcher) {
  PreparedRecord prepared;
  try {
    StepRecorder recorder(prepared);
    ShowRecord(preview, &record, matcher, recorder);
  } catch (...) {
    prepared.error = std::current_exception();
  }
  return prepared;
}

TRecordPreparer::TRecordPreparer(ReadyHandler onReady)
    : onReady_(std::move(onReady)), worker_([this](PreparedRecord& prepared) { onReady_(prepared); }) {}

void TRecordPreparer::Start(bool preview, std::string record, TRegexMatcher& matcher) {
  Finish();
  if (record.size() < kWorkerSize) {
    PreparedRecord prepared = PrepareRecord(preview, record, matcher);
    onReady_(prepared);
    return;
  }
  worker_.Start([preview, &matcher, record = std::move(record)] { return PrepareRecord(preview, record, matcher); });
}
