/*
 * Runs the stored test cases of a sample against its pattern and gives each case run a pass or a
 * translated reason for failing. EvaluateTests compiles the pattern once on the caller's matcher,
 * then runs the must-match lines, the must-not-match lines and last the expected output. With a
 * CaseTimer, each case arms it through a TimedCase; its own thread then raises a stop flag for
 * searches and a TestRunControl for whole runs once the limit passes. The timer's state is shared
 * between threads under one mutex, and how a case ended stays readable until the next Start.
 */
#include "core/SampleTests.h"

#include <algorithm>

#include "codepage/CodePage.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "core/RecordText.h"
#include "regex/RegexMatcher.h"

namespace {

using messages::Tr;
using messages::TrFormat;

// Always returns at least one part and keeps empty ones: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. Callers may therefore read the first part without a check.
std::vector<std::string> SplitOn(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A matched text for a reason: at most this many bytes, cut between two
// characters, then "…".
constexpr std::size_t kShownMatchBytes = 60;
constexpr const char* kEllipsis = "\xA1\xAD";  // … in code page 936

std::string ShortText(std::string_view text) {
  if (text.size() <= kShownMatchBytes) return std::string(text);
  return std::string(codepage::CharacterPrefix(text, kShownMatchBytes)) + kEllipsis;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reason a search that found nothing gives, when it did not simply
// search to the end.
std::optional<std::string> UnfinishedSearch(const TRegexMatcher& matcher, const CaseTimer* timer) {
  switch (matcher.LastSearchEnd()) {
    case TRegexMatcher::SearchEnd::GaveUp:
      return matcher.GaveUpReason();
    case TRegexMatcher::SearchEnd::Stopped:
      // Both the time limit and a stop request end a search the same way; only the timer's expired
      // mark tells them apart.
      if (timer != nullptr && timer->Expired()) {
        return TrFormat("stopped after the time limit of {1} ms", {std::to_string(timer->Limit().count())});
      }
      return Tr("stopped");
    default:
      return std::nullopt;
  }
}

// Arms the timer (when there is one) for one case, and the matcher's watch
// with it; undoes both when the case ends.
class TimedCase {
 public:
  // Without a timer nothing is armed, Control() gives null and the search or run has no limit.
  TimedCase(CaseTimer* timer, TRegexMatcher& matcher) : timer_(timer), matcher_(matcher) {
    if (timer_ == nullptr) return;
    watch_ = timer_->Start();
    matcher_.Watch(watch_.stop, nullptr);
  }
  ~TimedCase() {
    if (timer_ == nullptr) return;
    // The matcher lets go of the stop flag before the timer is disarmed, so whatever uses the
    // matcher next is not cut short by it.
    matcher_.Watch(nullptr, nullptr);
    timer_->Finish();
  }
  TimedCase(const TimedCase&) = delete;
  TimedCase& operator=(const TimedCase&) = delete;
  TestRunControl* Control() const { return timer_ != nullptr ? watch_.control : nullptr; }

 private:
  CaseTimer* timer_;
  TRegexMatcher& matcher_;
  CaseTimer::Watch watch_{nullptr, nullptr};
};

// Relies on EvaluateTests having set the pattern and options; only the subject text changes here.
// Passes when the first match exists and each listed group holds exactly the expected text; the
// first group that differs gives the reason.
CaseResult MatchResult(const MatchCase& item, std::size_t index, TRegexMatcher& matcher, CaseTimer* timer) {
  CaseResult result{CaseKind::Match, index, false, {}};
  matcher.SetSubjectText(item.line);
  bool found;
  {
    // The inner block ends the timing right after the search, so reading and comparing groups does
    // not count against the limit.
    TimedCase timed(timer, matcher);
    found = matcher.FindNext();
  }
  if (!found) {
    result.reason = UnfinishedSearch(matcher, timer).value_or(Tr("no match"));
    return result;
  }
  for (const auto& [group, expected] : item.groups) {
    // A number the pattern has no sub-expression for is no group, as a
    // name it does not hold (not an empty text).
    const int number = AllDigits(group) ? (group.size() <= 4 ? std::stoi(group) : -1) : matcher.GroupNumber(group);
    // Group 0, the whole match, is accepted. Digits longer than four are turned into -1 above, so
    // "12345" ends here as an unknown group and std::stoi never sees a number too large for an
    // int.
    if (number < 0 || number > matcher.CaptureCount()) {
      result.reason = TrFormat("the pattern has no group {1}", {group});
      return result;
    }
    const std::string actual = matcher.GroupText(number);
    if (actual != expected) {
      result.reason = TrFormat("group {1} is \"{2}\", expected \"{3}\"", {group, ShortText(actual), ShortText(expected)});
      return result;
    }
  }
  result.passed = true;
  return result;
}

CaseResult NoMatchResult(const std::string& line, std::size_t index, TRegexMatcher& matcher, CaseTimer* timer) {
  CaseResult result{CaseKind::NoMatch, index, false, {}};
  matcher.SetSubjectText(line);
  bool found;
  {
    TimedCase timed(timer, matcher);
    found = matcher.FindNext();
  }
  if (found) {
    result.reason = TrFormat("matched \"{1}\"", {ShortText(matcher.GroupView(0))});
    return result;
  }
  // A search that was stopped or given up proves nothing about the rest of the line, so the case
  // fails with that reason instead of passing.
  if (auto unfinished = UnfinishedSearch(matcher, timer)) {
    result.reason = *unfinished;
    return result;
  }
  result.passed = true;
  return result;
}

// Repeats the whole test run on the sample's own test text and compares the collected memo text
// byte for byte. An error, a stop or a search given up is reported before the comparison, since
// the output would then be partial.
CaseResult OutputResult(const TestedPattern& tested, const ExpectedOutput& expected, TRegexMatcher& matcher,
                        CaseTimer* timer) {
  CaseResult result{CaseKind::Output, 0, false, {}};
  TestRunInputs inputs;
  inputs.pattern = tested.pattern;
  inputs.chosenOptions = tested.chosenOptions;
  inputs.testText = tested.testText;
  inputs.replacementTemplate = expected.replacementTemplate;
  inputs.stepLines = expected.stepLines;
  inputs.groupNumberText = expected.groupNumberText;
  CollectedOutput output;
  TestRunResult run;
  try {
    // Declared inside the try block, so the timer is disarmed and the matcher released before the
    // handler or the checks below run, also when RunTest throws.
    TimedCase timed(timer, matcher);
    run = RunTest(std::move(inputs), matcher, output, timed.Control());
  } catch (const QuorvelError& error) {
    result.reason = error.what();
    return result;
  }
  if (run.stopped) {
    result.reason = timer != nullptr && timer->Expired()
                        ? TrFormat("stopped after the time limit of {1} ms", {std::to_string(timer->Limit().count())})
                        : Tr("stopped");
    return result;
  }
  if (run.engineGaveUp) {
    result.reason = run.gaveUpReason;
    return result;
  }
  const std::string actual = output.MemoText();
  if (actual != expected.text) {
    result.reason = OutputDifference(expected.text, actual);
    return result;
  }
  result.passed = true;
  return result;
}

}  // namespace

// Appends only cases that are not there yet, so merging the same tests twice adds nothing and
// returns false. Duplicates within `from` are also added once, as each search covers what was just
// appended.
bool MergeTests(SampleTests& into, const SampleTests& from) {
  bool added = false;
  for (const MatchCase& item : from.match) {
    if (std::find(into.match.begin(), into.match.end(), item) == into.match.end()) {
      into.match.push_back(item);
      added = true;
    }
  }
  for (const std::string& line : from.noMatch) {
    if (std::find(into.noMatch.begin(), into.noMatch.end(), line) == into.noMatch.end()) {
      into.noMatch.push_back(line);
      added = true;
    }
  }
  // There is room for one expected output, and the one already present wins.
  if (!into.output && from.output) {
    into.output = from.output;
    added = true;
  }
  return added;
}

// Text before the first separator is dropped. With | for the separator byte, "|a+|x,y|text|note"
// gives pattern "a+", options "x" and "y" and test text "text"; the note is ignored. A record
// without a separator gives an empty pattern, which EvaluateTests reports as such.
TestedPattern PatternOfRecord(std::string_view record) {
  TestedPattern tested;
  const std::size_t first = record.find(kRecordSeparator);
  if (first == std::string_view::npos) return tested;
  const std::vector<std::string> fields = SplitOn(record.substr(first + 1), kRecordSeparator);
  tested.pattern = fields[0];
  // Splitting an empty field would yield one option with an empty name, hence the check.
  if (fields.size() > 1 && !fields[1].empty()) tested.chosenOptions = SplitOn(fields[1], ',');
  if (fields.size() > 2) tested.testText = fields[2];
  return tested;
}

CaseTimer::CaseTimer(std::chrono::milliseconds limit)
    : limit_(limit), control_(std::make_unique<TestRunControl>()), thread_([this] { Run(); }) {}

// The flag is set under the mutex so that the thread cannot miss it between testing it and going
// to sleep.
CaseTimer::~CaseTimer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Clears what the previous case left and arms the deadline. The returned control belongs to the
// timer and is replaced by the next Start, so it must not be kept beyond its case.
CaseTimer::Watch CaseTimer::Start() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  expired_ = false;
  // A control's stop request cannot be taken back: each case gets its own.
  control_ = std::make_unique<TestRunControl>();
  deadline_ = std::chrono::steady_clock::now() + limit_;
  armed_ = true;
  wake_.notify_all();
  return {&stop_, control_.get()};
}

// Leaves the expired mark alone, because the reason for a failure is worked out after the case has
// been disarmed.
void CaseTimer::Finish() {
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  wake_.notify_all();
}

// Ends the running case only, as the next Start clears the flag. Disarming keeps the deadline from
// marking the case expired later, so its reason stays a plain stop.
void CaseTimer::StopNow() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  control_->RequestStop();
  armed_ = false;
}

void CaseTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    wake_.wait_until(lock, deadline_);
    // A wake-up may also come from Finish, the destructor, a new Start or nothing at all. Checking
    // the state and the current deadline again keeps an old wait from expiring a newer case.
    if (armed_ && !quit_ && std::chrono::steady_clock::now() >= deadline_) {
      expired_ = true;
      stop_ = true;
      control_->RequestStop();
      armed_ = false;
    }
  }
}

// A stop request is looked at before each case, so the results may be fewer than the cases; those
// present keep their order and index.
std::vector<CaseResult> EvaluateTests(const TestedPattern& tested, const SampleTests& tests, TRegexMatcher& matcher,
                                      CaseTimer* timer, const std::atomic<bool>* stop) {
  std::vector<CaseResult> results;
  results.reserve(tests.CaseCount());
  // A pattern that cannot run fails every case for the same reason.
  std::optional<std::string> cannotRun;
  if (TrimBlanks(tested.pattern).empty()) {
    cannotRun = Tr("the pattern is empty");
  } else {
    // The line cases depend on this setup, while the output case passes pattern and options to
    // RunTest itself.
    ApplyOptions(tested.chosenOptions, matcher);
    matcher.SetRegEx(tested.pattern);
    try {
      matcher.Compile();
    } catch (const QuorvelError& error) {
      cannotRun = error.what();
    }
  }
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  for (std::size_t i = 0; i < tests.match.size() && !stopped(); ++i) {
    results.push_back(cannotRun ? CaseResult{CaseKind::Match, i, false, *cannotRun}
                                : MatchResult(tests.match[i], i, matcher, timer));
  }
  for (std::size_t i = 0; i < tests.noMatch.size() && !stopped(); ++i) {
    results.push_back(cannotRun ? CaseResult{CaseKind::NoMatch, i, false, *cannotRun}
                                : NoMatchResult(tests.noMatch[i], i, matcher, timer));
  }
  if (tests.output && !stopped()) {
    results.push_back(cannotRun ? CaseResult{CaseKind::Output, 0, false, *cannotRun}
                                : OutputResult(tested, *tests.output, matcher, timer));
  }
  return results;
}

std::string CaseName(const CaseResult& result) {
  switch (result.kind) {
    case CaseKind::Match:
      return TrFormat("must-match line {1}", {std::to_string(result.index + 1)});
    case CaseKind::NoMatch:
      return TrFormat("must-not-match line {1}", {std::to_string(result.index + 1)});
    case CaseKind::Stored:
      return Tr("stored tests");
    case CaseKind::Output:
      break;
  }
  return Tr("expected output");
}

std::string OutputDifference(std::string_view expected, std::string_view actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t differs = 0;
  while (differs < common && expected[differs] == actual[differs]) ++differs;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t pos = 0; pos < differs;) {
    const char c = expected[pos];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one line end, a lone CR or LF as one too.
      pos += (c == '\r' && pos + 1 < expected.size() && expected[pos + 1] == '\n') ? 2 : 1;
      ++line;
      column = 1;
      continue;
    }
    const std::size_t step =
        codepage::IsLeadByte(static_cast<unsigned char>(c)) && pos + 1 < expected.size() ? 2 : 1;
    if (pos + step > differs) break;  // the difference is inside this character
    pos += step;
    ++column;
  }
  return TrFormat("output differs at line {1}, column {2}", {std::to_string(line), std::to_string(column)});
}
