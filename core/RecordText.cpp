#include "core/RecordText.h"

#include "common/Error.h"
#include "regex/RegexMatcher.h"

namespace {

// Labels in code page 936.
constexpr std::string_view kPatternLabel = "\xb1\xed\xb4\xef\xca\xbd:";  // 表达式:
constexpr std::string_view kOptionsLabel = "\xb2\xce\xca\xfd\xbc\xaf:";  // 参数集:
constexpr std::string_view kNoteLabel = "\xcb\xb5\xc3\xf7:";             // 说明:
constexpr std::string_view kPreviewPatternLabel = "\xd5\xfd\xd4\xf2:";   // 正则:
constexpr std::string_view kPreviewOptionsLabel = "\xd1\xa1\xcf\xee:";   // 选项:

// The separator byte, then the longest run of bytes other than the separator.
constexpr std::string_view kFieldPattern = "\\x1([^\\x1]*)";

std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  text.reserve(size);
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// Sets the matcher's options to the empty set for as long as it lives and
// then puts the previous set back, also when the split raises. The split
// must not depend on what the last test run chose: lazy repetition would
// empty every field, and anchoring would lose the fields of a record that
// does not begin with the separator.
class NeutralOptions {
 public:
  explicit NeutralOptions(TRegexMatcher& matcher) : matcher_(matcher), saved_(matcher.Options()) {
    matcher_.SetOptions(TRegexOptions{});
  }
  ~NeutralOptions() { matcher_.SetOptions(saved_); }
  NeutralOptions(const NeutralOptions&) = delete;
  NeutralOptions& operator=(const NeutralOptions&) = delete;

 private:
  TRegexMatcher& matcher_;
  TRegexOptions saved_;
};

// The action for one field; `counter` is the field's number, plus 4 for a
// load, so that a load starts at the window's controls.
void ActOnField(int counter, bool preview, std::string_view field, RecordView& view) {
  switch (counter) {
    case 0:
      view.AppendNoteLine(Concat({kPreviewPatternLabel, field}));
      break;
    case 1:
      view.AppendNoteLine(Concat({kPreviewOptionsLabel, field}));
      break;
    case 2:
      break;  // a preview does not show the test text
    case 3:
      view.AppendNoteLine(Concat({kNoteLabel, field}));
      break;
    case 4:
      view.SetPattern(std::string(field));
      break;
    case 5:
      view.RestoreOptions(std::string(field));
      break;
    case 6:
      view.SetTestText(std::string(field));
      break;
    case 7:
      // A load gives the note back exactly as it was saved; appending it as
      // a line would add CR LF on every load-and-save cycle. The eighth
      // field of a preview (a record with extra separators) is just a line.
      if (preview) {
        view.AppendNoteLine(std::string(field));
      } else {
        view.SetNote(std::string(field));
      }
      break;
    default:
      break;  // further fields do nothing
  }
}

}  // namespace

std::string BuildRecordText(std::uint8_t kind, const RecordInputs& inputs) {
  const std::string_view sep(&kRecordSeparator, 1);
  switch (kind) {
    case 1:
      return Concat({sep, inputs.pattern, sep, inputs.joinedOptions, sep, inputs.testText, sep,
                     inputs.note});
    case 0:
      return Concat({"\r\r", kPatternLabel, inputs.pattern, "\r", kOptionsLabel,
                     inputs.joinedOptions, "\r", kNoteLabel, inputs.note, "\r\r"});
    default:
      throw QuorvelError("BuildRecordText: unknown kind " + std::to_string(kind));
  }
}

void ShowRecord(bool preview, const std::string* record, TRegexMatcher& matcher, RecordView& view) {
  if (record == nullptr) return;
  NeutralOptions neutral(matcher);
  matcher.SetSubjectText(*record);
  matcher.SetRegEx(kFieldPattern);
  int counter = preview ? 0 : 4;
  view.ClearNote();
  while (matcher.FindNext()) {
    // A view of the field: a preview passes over the test text without a copy.
    ActOnField(counter, preview, matcher.GroupView(1), view);
    if (counter < 8) ++counter;  // 8 and above all do nothing; no need to count on
  }
  // A search the engine gave up would drop the remaining fields unseen.
  if (matcher.LastSearchEnd() == TRegexMatcher::SearchEnd::GaveUp) {
    throw QuorvelError(matcher.GaveUpReason());
  }
}
