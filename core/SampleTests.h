// A favourite's tests: lines its pattern must match, lines it must not
// match, and optionally the whole output of a test run. Evaluating them runs
// the favourite's pattern with its options through the matcher, as the test
// button does, and says for every case whether it passes and, when not, why.
// Free of any GUI toolkit; the window, the shell tool and the store share it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/TestRun.h"

class TRegexMatcher;

// A line the pattern must find a match in. `groups` optionally names the
// text expected of sub-expressions of the first match: by number ("0" is the
// whole match) or by name, each with its expected text.
struct MatchCase {
  std::string line;
  std::vector<std::pair<std::string, std::string>> groups = {};
  bool operator==(const MatchCase&) const = default;
};

// The whole output of a test run over the favourite's own test text, as
// quorvel-run prints it (each line followed by CR LF), with the template and
// the step-line group it was made with: a favourite's record keeps neither.
struct ExpectedOutput {
  std::string text;
  std::string replacementTemplate;
  bool stepLines = false;
  std::string groupNumberText = "1";  // used when stepLines
  bool operator==(const ExpectedOutput&) const = default;
};

struct SampleTests {
  std::vector<MatchCase> match;
  std::vector<std::string> noMatch;
  std::optional<ExpectedOutput> output;

  // No case at all: a favourite without tests counts as neither passed nor
  // failed.
  bool Empty() const { return match.empty() && noMatch.empty() && !output; }
  std::size_t CaseCount() const { return match.size() + noMatch.size() + (output ? 1 : 0); }
  bool operator==(const SampleTests&) const = default;
};

// Adds to `into` the cases of `from` it does not hold yet (a must-match line
// with the same expected groups, a must-not-match line), and the expected
// output when `into` has none; removes nothing. Returns whether anything was
// added.
bool MergeTests(SampleTests& into, const SampleTests& from);

// What a favourite's tests are run with: its pattern, options and test text.
struct TestedPattern {
  std::string pattern;
  std::vector<std::string> chosenOptions;
  std::string testText;
};

// The pattern, option names and test text of a record text (the fields that
// follow the first three separators; missing fields are empty).
TestedPattern PatternOfRecord(std::string_view record);

// Stored: the favourite's stored tests as a whole, which could not be read.
enum class CaseKind { Match, NoMatch, Output, Stored };

struct CaseResult {
  CaseKind kind = CaseKind::Match;
  std::size_t index = 0;  // in its list; 0 for the output
  bool passed = false;
  std::string reason;     // for a failure, in the user's language (code page 936)
};

// Stops a case that runs longer than a time limit. One thread watches the
// case that is running; Start arms it for the next case. Used by one
// evaluating thread at a time.
class CaseTimer {
 public:
  explicit CaseTimer(std::chrono::milliseconds limit);
  ~CaseTimer();
  CaseTimer(const CaseTimer&) = delete;
  CaseTimer& operator=(const CaseTimer&) = delete;

  std::chrono::milliseconds Limit() const { return limit_; }

  // Arms the timer for a new case and returns what the case must watch: a
  // stop flag for the matcher and a control for a whole test run, both
  // raised together when the limit passes before Finish.
  struct Watch {
    std::atomic<bool>* stop;
    TestRunControl* control;
  };
  Watch Start();
  void Finish();
  // Stops the case running now at once, from any thread (the evaluation is
  // no longer wanted); not counted as the limit passing.
  void StopNow();
  // Whether the limit stopped the case that ran last.
  bool Expired() const { return expired_.load(); }

 private:
  void Run();

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> expired_{false};
  std::unique_ptr<TestRunControl> control_;
  std::thread thread_;
};

// Runs every case of `tests` against `tested` on `matcher`, in the order
// match lines, must-not-match lines, output. A pattern that does not compile
// fails every case with the compiler's message; a search the engine gives up
// fails its case with the engine's reason; a case that `timer` stops fails
// with a time-limit reason. `stop`, when given and raised, ends the
// evaluation early (the cases so far are returned).
std::vector<CaseResult> EvaluateTests(const TestedPattern& tested, const SampleTests& tests, TRegexMatcher& matcher,
                                      CaseTimer* timer = nullptr, const std::atomic<bool>* stop = nullptr);

// A short name of the case for a report: match line 3, must-not-match line
// 1, expected output, stored tests (in the user's language, code page 936).
std::string CaseName(const CaseResult& result);

// Where two output texts first differ: "output differs at line L, column C"
// (both from 1; the column counts characters of code page 936; lines end at
// CR LF, CR or LF).
std::string OutputDifference(std::string_view expected, std::string_view actual);
