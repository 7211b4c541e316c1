/*
 * Checks that four window inputs joined into one separator-marked text come apart again into the
 * same inputs, and which calls the splitting makes on the window. The ShowRecord tests write into
 * a RecordingView, which logs the calls in order and also keeps the resulting state, so a test can
 * compare the sequence, look at the final controls, or feed the state back into BuildRecordText.
 * The shared split cases run with a fresh matcher and again with one that an earlier search under
 * many option sets has left in use. Further tests cover a null record and a view that throws
 * midway.
 */
#include "core/RecordText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/OptionLists.h"
#include "common/Error.h"
#include "regex/RegexMatcher.h"

namespace {

using Calls = std::vector<std::string>;

// Labels in code page 936.
const std::string kPatternLabel = "\xb1\xed\xb4\xef\xca\xbd:";    // 表达式:
const std::string kOptionsLabel = "\xb2\xce\xca\xfd\xbc\xaf:";    // 参数集:
// Shared by the summary and the preview, whose labels for the pattern and the options differ.
const std::string kNoteLabel = "\xcb\xb5\xc3\xf7:";               // 说明:
const std::string kPreviewPattern = "\xd5\xfd\xd4\xf2:";          // 正则:
const std::string kPreviewOptions = "\xd1\xa1\xcf\xee:";          // 选项:

// A string of its own rather than an escape inside longer literals: a hex escape takes in the hex
// digits that follow it, so "\x01a" would be the single byte 0x1a.
const std::string kSep = "\x01";

// The worked example: pattern (\d+)-(\d+), options preCaseLess then
// preMultiLine, two test lines, note "dates".
const RecordInputs kExample = {"(\\d+)-(\\d+)", "preCaseLess,preMultiLine", "a 1-2\r\nb 3-4", "dates"};
// Built from kSep at start-up, so it has to stand below it: objects of one source file are
// initialised in the order of their definitions.
const std::string kExampleRecord =
    kSep + "(\\d+)-(\\d+)" + kSep + "preCaseLess,preMultiLine" + kSep + "a 1-2\r\nb 3-4" + kSep + "dates";

// A window as ShowRecord sees it: it keeps the controls' state like the
// window does and records every call in order.
class RecordingView : public RecordView {
 public:
  void SetPattern(const std::string& pattern) override {
    // Logged before the state changes; the argument follows the colon unaltered, so an empty field
    // shows as "SetPattern:".
    calls.push_back("SetPattern:" + pattern);
    this->pattern = pattern;
  }
  void RestoreOptions(const std::string& joinedOptions) override {
    calls.push_back("RestoreOptions:" + joinedOptions);
    // Goes through real option lists, so that Inputs() reads the options back through
    // JoinOptions() as a save does, not as a mere copy of the string.
    options.RestoreOptions(joinedOptions);
  }
  void SetTestText(const std::string& testText) override {
    calls.push_back("SetTestText:" + testText);
    this->testText = testText;
  }
  void ClearNote() override {
    calls.push_back("ClearNote");
    note.clear();
  }
  void AppendNoteLine(const std::string& line) override {
    calls.push_back("AppendNoteLine:" + line);
    // Adds the line end that the memo would add. SetNote below adds none, which is the difference
    // the load tests depend on.
    note += line + "\r\n";
  }
  void SetNote(const std::string& note) override {
    calls.push_back("SetNote:" + note);
    // The parameter hides the member of the same name, hence the this->.
    this->note = note;
  }

  // What the save would read from this window.
  RecordInputs Inputs() const { return {pattern, options.JoinOptions(), testText, note}; }

  Calls calls;
  std::string pattern;
  OptionLists options;
  std::string testText;
  std::string note;
};

// The size adds up as 4 separators + 11 bytes of pattern + 24 of options + 12 of test text + 5 of
// note = 56. The CR LF between the two test lines counts as two bytes.
TEST(BuildRecordTextTest, WorkedExampleRecordIs56Bytes) {
  const std::string record = BuildRecordText(1, kExample);
  EXPECT_EQ(record.size(), 56u);
  EXPECT_EQ(record, kExampleRecord);
}

// The summary has no place for the test text, so "a 1-2" appears nowhere in the expected string.
// The nine bytes compared at the end are two CRs, six label bytes and the colon.
TEST(BuildRecordTextTest, WorkedExampleSummary) {
  const std::string expected = "\r\r" + kPatternLabel + "(\\d+)-(\\d+)" + "\r" + kOptionsLabel +
                               "preCaseLess,preMultiLine" + "\r" + kNoteLabel + "dates" + "\r\r";
  EXPECT_EQ(BuildRecordText(0, kExample), expected);
  // The labels are these exact bytes (the colons are ASCII).
  EXPECT_EQ(expected.substr(0, 9), std::string("\r\r\xb1\xed\xb4\xef\xca\xbd\x3a"));
}

// Both kinds are built from the same inputs, so a change that trims, quotes or escapes a field
// shows up in the record, the summary or both. In the last case the 0x01 inside the test text
// gives a record with five separators, which a later split reads as five fields; the summary is
// unaffected because it leaves the test text out.
TEST(BuildRecordTextTest, FieldsAreTakenAsTheyAre) {
  struct Case {
    const char* name;
    RecordInputs inputs;
    std::string record;
    std::string summary;
  };
  const Case cases[] = {
      {"empty fields", {"x", "", "", ""}, kSep + "x" + kSep + kSep + kSep,
       "\r\r" + kPatternLabel + "x\r" + kOptionsLabel + "\r" + kNoteLabel + "\r\r"},
      {"all empty", {"", "", "", ""}, kSep + kSep + kSep + kSep,
       "\r\r" + kPatternLabel + "\r" + kOptionsLabel + "\r" + kNoteLabel + "\r\r"},
      {"blanks kept, note lines stay CR LF", {"  a  ", "preExtra", " t \r\n", "n1\r\nn2\r\n"},
       kSep + "  a  " + kSep + "preExtra" + kSep + " t \r\n" + kSep + "n1\r\nn2\r\n",
       "\r\r" + kPatternLabel + "  a  \r" + kOptionsLabel + "preExtra\r" + kNoteLabel + "n1\r\nn2\r\n\r\r"},
      {"quotes and apostrophes", {"\"it's\"", "", "'a' \"b\"", "say \"hi\" 'x'"},
       kSep + "\"it's\"" + kSep + kSep + "'a' \"b\"" + kSep + "say \"hi\" 'x'",
       "\r\r" + kPatternLabel + "\"it's\"\r" + kOptionsLabel + "\r" + kNoteLabel + "say \"hi\" 'x'\r\r"},
      {"separator inside a field is not escaped", {"a", "", "t\x01u", ""},
       kSep + "a" + kSep + kSep + "t\x01u" + kSep,
       "\r\r" + kPatternLabel + "a\r" + kOptionsLabel + "\r" + kNoteLabel + "\r\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRecordText(1, c.inputs), c.record) << c.name;
    EXPECT_EQ(BuildRecordText(0, c.inputs), c.summary) << c.name;
  }
}

// 2 is the first value past the two known kinds, 0 and 1.
TEST(BuildRecordTextTest, UnknownKindRaises) {
  EXPECT_THROW(BuildRecordText(2, kExample), QuorvelError);
}

// The window before a preview or load: something in every control.
RecordingView FilledView() {
  // The fields are set directly and not through the RecordView methods, so the call log starts out
  // empty. NoSampleSelectedChangesNothing relies on this when it expects no calls.
  RecordingView view;
  view.pattern = "old";
  view.options.RestoreOptions("preExtra");
  view.testText = "old test";
  view.note = "old note";
  return view;
}

TEST(ShowRecordTest, PreviewOfWorkedExampleWritesThreeLabelledLines) {
  TRegexMatcher matcher;
  RecordingView view = FilledView();
  ShowRecord(true, &kExampleRecord, matcher, view);
  // "old note" is gone although a preview only appends: the note is cleared before the first field
  // is written. The other three controls must keep their old values.
  EXPECT_EQ(view.note, kPreviewPattern + "(\\d+)-(\\d+)\r\n" + kPreviewOptions +
                           "preCaseLess,preMultiLine\r\n" + kNoteLabel + "dates\r\n");
  EXPECT_EQ(view.pattern, "old");
  EXPECT_EQ(view.options.JoinOptions(), "preExtra");
  EXPECT_EQ(view.testText, "old test");
}

TEST(ShowRecordTest, LoadOfWorkedExampleRestoresEveryInput) {
  TRegexMatcher matcher;
  RecordingView view = FilledView();
  ShowRecord(false, &kExampleRecord, matcher, view);
  EXPECT_EQ(view.pattern, "(\\d+)-(\\d+)");
  // The order matters as well as the names, and the earlier "preExtra" must have been replaced,
  // not added to.
  EXPECT_EQ(view.options.Chosen().items, (std::vector<std::string>{"preCaseLess", "preMultiLine"}));
  EXPECT_EQ(view.testText, "a 1-2\r\nb 3-4");
  EXPECT_EQ(view.note, "dates");  // exactly as saved, no CR LF added
}

// Loading and saving again gives the same record, byte for byte.
TEST(ShowRecordTest, LoadThenSaveStoresTheSameRecord) {
  // The last case gives explicit lengths because a string made from a plain literal ends at its
  // first zero byte, which would turn "a\0b" into "a".
  const RecordInputs cases[] = {
      kExample,
      {"x", "", "", ""},
      {"\"it's\"", "preUnGreedy", "'a'\r\n\"b\"", "say \"hi\" 'x'"},
      {"a", "preCaseLess", "t", "two lines\r\nend\r\n"},
      {"\xd5\xfd\xd4\xf2", "preExtended,preAnchored", "\xc3\xe0\r\n", "\xcb\xb5\xc3\xf7"},
      {std::string("a\0b", 3), "", std::string("\0", 1), "n"},
  };
  for (const RecordInputs& inputs : cases) {
    TRegexMatcher matcher;
    RecordingView view;
    const std::string record = BuildRecordText(1, inputs);
    ShowRecord(false, &record, matcher, view);
    EXPECT_EQ(BuildRecordText(1, view.Inputs()), record) << inputs.pattern;
    // And once more: a second cycle adds nothing either.
    const std::string again = BuildRecordText(1, view.Inputs());
    // Reuses the same view and matcher, so anything left over from the first load would show in
    // the second record.
    ShowRecord(false, &again, matcher, view);
    EXPECT_EQ(BuildRecordText(1, view.Inputs()), record) << inputs.pattern;
  }
}

// One record with the exact calls expected from a preview and from a load of it.
struct SplitCase {
  const char* name;
  std::string record;
  Calls preview;
  Calls load;
};

// The expectations follow the field counter, which starts at 0 for a preview and at 4 for a load
// and picks the action. With five fields, the fifth has counter 4 in a preview, which is
// SetPattern, and 8 in a load, which does nothing. With nine fields, a preview gets as far as
// AppendNoteLine for the eighth at counter 7, and the ninth is dropped. Fewer than four fields
// simply leave out the later calls, and ClearNote comes first even when no field is found.
std::vector<SplitCase> SplitCases() {
  const std::string four = kSep + "p" + kSep + "o" + kSep + "t" + kSep + "n";
  return {
      {"four fields", four,
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p", "AppendNoteLine:" + kPreviewOptions + "o",
        "AppendNoteLine:" + kNoteLabel + "n"},
       {"ClearNote", "SetPattern:p", "RestoreOptions:o", "SetTestText:t", "SetNote:n"}},
      {"bytes before the first separator belong to no field", "junk" + four,
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p", "AppendNoteLine:" + kPreviewOptions + "o",
        "AppendNoteLine:" + kNoteLabel + "n"},
       {"ClearNote", "SetPattern:p", "RestoreOptions:o", "SetTestText:t", "SetNote:n"}},
      {"empty fields", kSep + "p" + kSep + kSep + kSep,
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p", "AppendNoteLine:" + kPreviewOptions,
        "AppendNoteLine:" + kNoteLabel},
       {"ClearNote", "SetPattern:p", "RestoreOptions:", "SetTestText:", "SetNote:"}},
      {"only separators", kSep + kSep + kSep + kSep,
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern, "AppendNoteLine:" + kPreviewOptions,
        "AppendNoteLine:" + kNoteLabel},
       {"ClearNote", "SetPattern:", "RestoreOptions:", "SetTestText:", "SetNote:"}},
      {"five fields: a separator inside the test text",
       kSep + "p" + kSep + "o" + kSep + "t1" + kSep + "t2" + kSep + "n",
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p", "AppendNoteLine:" + kPreviewOptions + "o",
        "AppendNoteLine:" + kNoteLabel + "t2", "SetPattern:n"},
       {"ClearNote", "SetPattern:p", "RestoreOptions:o", "SetTestText:t1", "SetNote:t2"}},
      {"nine fields", kSep + "0" + kSep + "1" + kSep + "2" + kSep + "3" + kSep + "4" + kSep + "5" + kSep +
                          "6" + kSep + "7" + kSep + "8",
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "0", "AppendNoteLine:" + kPreviewOptions + "1",
        "AppendNoteLine:" + kNoteLabel + "3", "SetPattern:4", "RestoreOptions:5", "SetTestText:6",
        "AppendNoteLine:7"},
       {"ClearNote", "SetPattern:0", "RestoreOptions:1", "SetTestText:2", "SetNote:3"}},
      {"three fields", kSep + "p" + kSep + "o" + kSep + "t",
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p", "AppendNoteLine:" + kPreviewOptions + "o"},
       {"ClearNote", "SetPattern:p", "RestoreOptions:o", "SetTestText:t"}},
      {"one field", kSep + "p", {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "p"},
       {"ClearNote", "SetPattern:p"}},
      {"empty text", "", {"ClearNote"}, {"ClearNote"}},
      {"no separator", "abc\r\ndef", {"ClearNote"}, {"ClearNote"}},
      {"line breaks, quotes and double-byte text in fields",
       kSep + "\"a\"|'b'" + kSep + "preCaseLess" + kSep + "l1\r\nl2" + kSep + "\xcb\xb5\r\n\xc3\xf7\r\n",
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + "\"a\"|'b'",
        "AppendNoteLine:" + kPreviewOptions + "preCaseLess",
        "AppendNoteLine:" + kNoteLabel + "\xcb\xb5\r\n\xc3\xf7\r\n"},
       {"ClearNote", "SetPattern:\"a\"|'b'", "RestoreOptions:preCaseLess", "SetTestText:l1\r\nl2",
        "SetNote:\xcb\xb5\r\n\xc3\xf7\r\n"}},
      {"zero bytes inside fields", kSep + std::string("a\0b", 3) + kSep + kSep + std::string("\0", 1) + kSep,
       {"ClearNote", "AppendNoteLine:" + kPreviewPattern + std::string("a\0b", 3),
        "AppendNoteLine:" + kPreviewOptions, "AppendNoteLine:" + kNoteLabel},
       {"ClearNote", "SetPattern:" + std::string("a\0b", 3), "RestoreOptions:",
        "SetTestText:" + std::string("\0", 1), "SetNote:"}},
  };
}

TEST(ShowRecordTest, SplitsRecordsOfAnyShape) {
  for (const SplitCase& c : SplitCases()) {
    for (bool preview : {true, false}) {
      // A new matcher and view for each run, so that no state passes from one case to the next.
      TRegexMatcher matcher;
      RecordingView view;
      ShowRecord(preview, &c.record, matcher, view);
      EXPECT_EQ(view.calls, preview ? c.preview : c.load) << c.name << (preview ? " (preview)" : " (load)");
    }
  }
}

// Whatever options the last test run left in the matcher, the split finds
// the same fields, and the options are still there afterwards.
TEST(ShowRecordTest, SplitIgnoresTheMatchersOptions) {
  const std::vector<SplitCase> cases = SplitCases();
  TRegexMatcher matcher;
  // Goes through each combination of the nine lowest option bits. With 12 cases in two modes that
  // makes 12288 splits, so the checks on the search and the calls are ASSERTs, which end the test
  // at the first failure.
  for (unsigned bits = 0; bits < 512; ++bits) {
    const TRegexOptions options = TRegexOptions::FromBits(static_cast<std::uint16_t>(bits));
    for (const SplitCase& c : cases) {
      for (bool preview : {true, false}) {
        // As a test run leaves it: its own pattern, subject and options.
        matcher.SetRegEx("a+");
        matcher.SetSubjectText("aaab");
        matcher.SetOptions(options);
        matcher.SetReplacement("<$0>");
        // The search has to succeed whatever the options are, so the subject begins with a match.
        // It leaves the matcher in the middle of "aaab", and the split must still start at the
        // beginning of the record.
        ASSERT_TRUE(matcher.FindNext());

        RecordingView view;
        ShowRecord(preview, &c.record, matcher, view);
        ASSERT_EQ(view.calls, preview ? c.preview : c.load)
            << c.name << (preview ? " (preview)" : " (load)") << " options " << bits;
        // The options and the replacement survive the split, while the subject and the pattern are
        // those of the split. A caller that wants to continue its own search has to set both
        // again.
        EXPECT_EQ(matcher.Options(), options) << bits;
        EXPECT_EQ(matcher.Replacement(), "<$0>");
        EXPECT_EQ(matcher.SubjectText(), c.record);
        EXPECT_EQ(matcher.RegEx(), "\\x1([^\\x1]*)");
      }
    }
  }
}

// If the lazy option reached the split, the repeat in the field pattern would take zero bytes and
// the load would blank the controls.
TEST(ShowRecordTest, LoadAfterUnGreedyRunKeepsTheWindow) {
  TRegexMatcher matcher;
  matcher.SetOptions({preUnGreedy});
  RecordingView view = FilledView();
  ShowRecord(false, &kExampleRecord, matcher, view);
  EXPECT_EQ(view.pattern, "(\\d+)-(\\d+)");
  EXPECT_EQ(view.options.JoinOptions(), "preCaseLess,preMultiLine");
  EXPECT_EQ(view.testText, "a 1-2\r\nb 3-4");
  EXPECT_EQ(view.note, "dates");
  EXPECT_EQ(matcher.Options(), TRegexOptions{preUnGreedy});
}

// The null check comes before anything touches the matcher or the note, so both must be as they
// were. One matcher serves both modes, and the checks after the loop therefore cover the two calls
// together.
TEST(ShowRecordTest, NoSampleSelectedChangesNothing) {
  TRegexMatcher matcher;
  matcher.SetOptions({preAnchored});
  matcher.SetRegEx("x");
  matcher.SetSubjectText("y");
  for (bool preview : {true, false}) {
    RecordingView view = FilledView();
    ShowRecord(preview, nullptr, matcher, view);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(view.note, "old note");
  }
  EXPECT_EQ(matcher.RegEx(), "x");
  EXPECT_EQ(matcher.SubjectText(), "y");
  EXPECT_EQ(matcher.Options(), TRegexOptions{preAnchored});
}

// A window that fails while the fields are written.
class FailingView : public RecordingView {
 public:
  // The test text is the third field of a load, so the exception leaves ShowRecord after the
  // pattern and the options have been written and before the note is set.
  void SetTestText(const std::string&) override { throw QuorvelError("no room"); }
};

// The options are put back by a destructor while the exception unwinds the stack. Code moved out
// of that guard's lifetime would lose this.
TEST(ShowRecordTest, OptionsComeBackWhenTheLoadRaises) {
  TRegexMatcher matcher;
  const TRegexOptions options{preUnGreedy, preAnchored, preCaseLess};
  matcher.SetOptions(options);
  FailingView view;
  EXPECT_THROW(ShowRecord(false, &kExampleRecord, matcher, view), QuorvelError);
  EXPECT_EQ(matcher.Options(), options);
  // What was written before the failure stays written.
  EXPECT_EQ(view.pattern, "(\\d+)-(\\d+)");
  EXPECT_EQ(view.options.JoinOptions(), "preCaseLess,preMultiLine");
}

}  // namespace
