// The test run: the pattern over the test text with the chosen options,
// every match replaced in place by the template, optional step lines, and
// the modified text last. Free of any GUI toolkit; the window and the batch
// runner supply the inputs and an output that takes lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regex/OutputBuffer.h"

class TRegexMatcher;

struct TestRunInputs {
  std::string pattern;                    // as typed; trimmed only for the blank guard
  std::vector<std::string> chosenOptions;  // option names, top to bottom
  std::string testText;                   // lines separated by CR LF
  std::string replacementTemplate;        // may be empty
  bool stepLines = true;
  std::string groupNumberText = "1";      // converted only when a step line needs it
};

// Copies n bytes; short runs by moves of fixed sizes instead of a call.
inline void CopyBytes(char* to, const char* from, std::size_t n) { regex_internal::CopyShort(to, from, n); }

// Where the run writes. The window's output memo adds CR LF after each line.
class TestOutput {
 public:
  virtual ~TestOutput() = default;
  virtual void Clear() = 0;
  virtual void AppendLine(std::string_view line) = 0;
  // One line made of `head` followed by `tail` (a step line: its prefix and
  // the group's text), as AppendLine of the two together. An output that
  // gathers lines in a buffer of its own can copy both straight there.
  virtual void AppendJoinedLine(std::string_view head, std::string_view tail);
};

// A TestOutput that collects the lines, for callers that show them at once.
class CollectedOutput : public TestOutput {
 public:
  void Clear() override { lines.clear(); }
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  // The lines as the output memo holds them: each followed by CR LF.
  std::string MemoText() const;
  std::vector<std::string> lines;
};

// Lets another thread watch a running test and stop it. Every member may be
// called from any thread while RunTest runs on another. One control serves
// one run at a time; RunTest resets the progress when it starts, never the
// stop request (a stop asked for just before the run starts still counts).
class TestRunControl {
 public:
  // The run ends as soon as it can, even inside one long engine search.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

  struct Progress {
    std::int64_t searched = 0;  // bytes of the original test text the search has passed
    std::int64_t total = 0;     // length of the original test text
    std::int64_t matches = 0;   // matches found so far
  };
  // A snapshot; the three figures may come from moments a few bytes apart.
  Progress Read() const {
    return {searched_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
            matches_.load(std::memory_order_relaxed)};
  }

 private:
  friend class TestRunProgress;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> searched_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> matches_{0};
};

struct TestRunResult {
  bool ran = false;           // false when the blank-pattern guard stopped it
  bool engineGaveUp = false;  // a search was given up: the output may be incomplete
  std::string gaveUpReason;   // why, for the user, when engineGaveUp
  bool stopped = false;       // stopped by TestRunControl::RequestStop: the output is incomplete
  // Matches that began or ended between the two bytes of a character (byte
  // mode only): the modified text may hold damaged characters.
  std::int64_t cutCharacterMatches = 0;
};

// Runs the test. Compile errors and a sub-expression number that does not
// convert raise QuorvelError; the output keeps what it held at that moment.
// The inputs are taken by value so that a caller can hand over a large test
// text without a copy.
//
// With a control, the run reports its progress there and ends early when a
// stop is requested: like a run whose search the engine gave up, the output
// then holds the step lines so far and, last, the text with the replacements
// made so far (the rest unchanged), and `stopped` is true. Without a stop
// request the output is the same as without a control.
TestRunResult RunTest(TestRunInputs inputs, TRegexMatcher& matcher, TestOutput& output,
                      TestRunControl* control = nullptr);

// Sets the matcher's Options to exactly the bits of the recognised names
// (exact bytes, letter case counting); other names are ignored.
void ApplyOptions(const std::vector<std::string>& chosenNames, TRegexMatcher& matcher);

// The integer rule for numbers typed into the window: optional leading
// blanks, optional sign, decimal digits or hex digits after $, x, X, 0x or
// 0X, nothing after; range of a signed 32-bit integer. Raises QuorvelError
// "'%s' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view text);

// Removes every leading and trailing byte with a code of 32 or below.
std::string_view TrimBlanks(std::string_view text);
