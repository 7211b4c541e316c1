// The record text of a saved sample: pattern, chosen options, test text and
// note, each preceded by the byte 0x01. Building it (and the confirmation
// summary shown before a save), and splitting it back into the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TRegexMatcher;

inline constexpr char kRecordSeparator = '\x01';

// The four inputs of the window, as the controls hold them.
struct RecordInputs {
  std::string pattern;        // text of the pattern edit, not trimmed
  std::string joinedOptions;  // JoinOptions() of the option lists
  std::string testText;       // test memo, lines separated by CR LF
  std::string note;           // note memo, lines separated by CR LF
};

// kind 1: the record text; kind 0: the confirmation summary (CR CR, the
// labelled pattern, options and note separated by CR, CR CR). Another kind
// raises QuorvelError.
std::string BuildRecordText(std::uint8_t kind, const RecordInputs& inputs);

// What ShowRecord writes into: the window, or a test double.
class RecordView {
 public:
  virtual ~RecordView() = default;
  virtual void SetPattern(const std::string& pattern) = 0;
  virtual void RestoreOptions(const std::string& joinedOptions) = 0;
  virtual void SetTestText(const std::string& testText) = 0;
  virtual void ClearNote() = 0;
  virtual void AppendNoteLine(const std::string& line) = 0;  // the memo adds CR LF
  virtual void SetNote(const std::string& note) = 0;         // whole text, exactly
};

// Splits `record` (the record text of the selected sample node; nullptr when
// no sample node is selected, which does nothing) with the window's matcher
// and writes the fields: preview = labelled lines in the note; load = the
// fields into pattern, option lists, test text and note (SetNote, exactly as
// saved). The note is cleared first in both cases. The matcher is left with
// the record as subject and the field pattern as RegEx; its Options are the
// same afterwards (also when this raises) and do not affect the split.
// Raises QuorvelError when the engine gives up a search mid-record.
void ShowRecord(bool preview, const std::string* record, TRegexMatcher& matcher, RecordView& view);
