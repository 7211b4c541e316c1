/*
 * Turns a stored record into display steps by running ShowRecord against a view that records each
 * call instead of touching a control. A record under 256 KiB is prepared and handed to onReady_
 * before Start returns; a bigger one takes the same PrepareRecord through the worker. A failure
 * travels inside the result, beside the steps recorded before it. For a load, the result also
 * carries a notice of what the four controls cannot show.
 */
#include "app/RecordDisplay.h"

#include <QStringList>
#include <algorithm>

#include "app/WindowText.h"
#include "codepage/CodePage.h"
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

// How the start of an unshown part reads in a notice: at most this many
// bytes, cut between two characters.
constexpr std::size_t kShownStart = 60;

QString Beginning(std::string_view bytes) {
  const std::string_view start = codepage::CharacterPrefix(bytes, kShownStart);
  QString text = ShownText(start);
  // The separators and line breaks inside show as visible marks.
  text.replace(QChar(kRecordSeparator), QStringLiteral("｜")).replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QStringLiteral("↵"));
  return start.size() < bytes.size() ? text + QStringLiteral("…") : text;
}

}  // namespace

QString UnshownPart(std::string_view record) {
  constexpr int kShownFields = 4;
  const std::size_t first = record.find(kRecordSeparator);
  const std::size_t fields = static_cast<std::size_t>(std::count(record.begin(), record.end(), kRecordSeparator));
  QStringList parts;
  // Without a separator, find gives npos and the min below makes the whole record the leading
  // part. An empty record has nothing to report.
  if (first != 0 && !record.empty()) {
    const std::string_view before = record.substr(0, std::min(first, record.size()));
    parts << QStringLiteral("开头 %1 字节不属于任何一项（“%2”）").arg(before.size()).arg(Beginning(before));
  }
  if (fields > kShownFields) {
    std::size_t at = first;
    // Starts at the first separator and moves on four times, to the fifth. More than four fields
    // means at least five separators, so no find here fails.
    for (int i = 0; i < kShownFields; ++i) at = record.find(kRecordSeparator, at + 1);
    const std::string_view rest = record.substr(at + 1);
    // The byte count leaves out the separators between the extra fields: with six fields ending in
    // "e" and "fg", rest is 4 bytes, less 1 separator, so 3 bytes in 2 fields.
    parts << QStringLiteral("第 5 项起的 %1 项共 %2 字节（“%3”）")
                 .arg(fields - kShownFields)
                 .arg(rest.size() - (fields - kShownFields - 1))
                 .arg(Beginning(rest));
  }
  if (parts.isEmpty()) return QString();
  return QStringLiteral("这条收藏有 %1 项内容，窗口只能显示四项（正则表达式、选项、测试字符串、附加说明），"
                        "下面的内容没有显示：")
             .arg(fields) +
         parts.join(QStringLiteral("；")) + QStringLiteral("。");
}

PreparedRecord PrepareRecord(bool preview, const std::string& record, TRegexMatcher& matcher) {
  PreparedRecord prepared;
  // Set before the split, so the notice is there even when ShowRecord throws.
  if (!preview) prepared.unshown = UnshownPart(record);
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
  // Hands over the earlier result first: results arrive in the order of the Start calls, and the
  // matcher is no longer in use by the worker.
  Finish();
  if (record.size() < kWorkerSize) {
    PreparedRecord prepared = PrepareRecord(preview, record, matcher);
    onReady_(prepared);
    return;
  }
  // The record moves into the closure, but the matcher is only referenced and must outlive the
  // preparation.
  worker_.Start([preview, &matcher, record = std::move(record)] { return PrepareRecord(preview, record, matcher); });
}
