#include "core/StepDebugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "common/Error.h"

namespace {

TestRunInputs Inputs(std::string pattern, std::string text) {
  TestRunInputs inputs;
  inputs.pattern = std::move(pattern);
  inputs.testText = std::move(text);
  // Assigned out of line: inlined with a literal, GCC 12 warns of an
  // overlapping copy (-Wrestrict) that cannot happen.
  inputs.replacementTemplate.assign(1, '#');
  return inputs;
}

}  // namespace

// The attempts of a run, each with its steps, outcome and the item where it
// failed; counted from the chosen start position on.
TEST(StepDebugger, ListsTheAttemptsFromTheStartPosition) {
  TStepDebugger all(Inputs("ab|c", "xabyc"), 0);
  all.Prepare();
  ASSERT_TRUE(all.Complete());
  std::vector<std::pair<std::int64_t, bool>> attempts;
  std::int64_t steps = 0;
  for (const DebugAttempt& a : all.Attempts()) {
    attempts.emplace_back(a.start, a.matched);
    EXPECT_EQ(a.firstStep, steps);
    steps += a.steps;
  }
  EXPECT_EQ(steps, all.StepCount());
  // The engine skips starts that cannot begin a match (its start-up check).
  ASSERT_FALSE(attempts.empty());
  EXPECT_TRUE(std::find(attempts.begin(), attempts.end(), std::make_pair<std::int64_t, bool>(1, true)) !=
              attempts.end());
  EXPECT_TRUE(std::find(attempts.begin(), attempts.end(), std::make_pair<std::int64_t, bool>(4, true)) !=
              attempts.end());

  TStepDebugger fromThree(Inputs("ab|c", "xabyc"), 3);
  fromThree.Prepare();
  ASSERT_FALSE(fromThree.Attempts().empty());
  EXPECT_GE(fromThree.Attempts().front().start, 3);
  EXPECT_LT(fromThree.StepCount(), all.StepCount());

  // A failed attempt names the item it failed at.
  TStepDebugger failing(Inputs("a+b", "aaac"), 0);
  failing.Prepare();
  EXPECT_EQ(failing.StepCount(), 0);  // no "b": the engine never tries
  TStepDebugger failing2(Inputs("a(?:x|y)", "aq"), 0);
  failing2.Prepare();
  ASSERT_FALSE(failing2.Attempts().empty());
  const DebugAttempt& first = failing2.Attempts().front();
  EXPECT_FALSE(first.matched);
  ASSERT_GE(first.failedItem, 0);
  EXPECT_EQ(failing2.Items()[static_cast<std::size_t>(first.failedItem)].text, "y");
}

// Stepping forward and back gives the same steps whether they come from the
// window or from a run of the trace again; a long trace is kept in a small
// window, and searches for backtracks and breakpoints cross it.
TEST(StepDebugger, StepsForwardAndBackOverALongTraceInASmallWindow) {
  const std::string text = std::string(14, 'a') + "b c";
  TStepDebugger big(Inputs("(a|a)*c", text), 0, 50'000'000, 1 << 22);
  big.Prepare();
  TStepDebugger small(Inputs("(a|a)*c", text), 0, 50'000'000, 256);
  small.Prepare();
  ASSERT_EQ(small.StepCount(), big.StepCount());
  ASSERT_GT(small.StepCount(), 10'000);
  ASSERT_TRUE(big.InWindow(big.StepCount() - 1));

  const std::int64_t n = small.StepCount();
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{255}, n / 2, n - 1, n / 3, std::int64_t{1}}) {
    const DebugStep a = small.StepAt(i);
    const DebugStep b = big.StepAt(i);
    EXPECT_EQ(a.index, i);
    EXPECT_EQ(a.item, b.item);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.attemptStart, b.attemptStart);
    EXPECT_EQ(a.backtracked, b.backtracked);
  }
  // Within the window no run is needed.
  small.StepAt(n / 3);
  const int runs = small.Runs();
  small.StepAt(n / 3 + 1);
  small.StepAt(n / 3 - 1);
  EXPECT_EQ(small.Runs(), runs);

  // The next backtrack, the next match, a breakpoint on an item and one on
  // a subject position, forward and back, agree with the big window.
  const auto backtrack = [](const DebugStep& s) { return s.backtracked; };
  const auto match = [](const DebugStep& s) { return s.item < 0; };  // the pattern's end
  const auto atC = [](const DebugStep& s) { return s.item == 5; };  // "c"
  const auto atPosition = [](const DebugStep& s) { return s.position == 14; };
  for (const auto& wanted : {std::function<bool(const DebugStep&)>(backtrack), std::function<bool(const DebugStep&)>(match),
                             std::function<bool(const DebugStep&)>(atC),
                             std::function<bool(const DebugStep&)>(atPosition)}) {
    EXPECT_EQ(small.FindForward(0, wanted), big.FindForward(0, wanted));
    EXPECT_EQ(small.FindForward(n / 2, wanted), big.FindForward(n / 2, wanted));
    EXPECT_EQ(small.FindBackward(n - 1, wanted), big.FindBackward(n - 1, wanted));
    EXPECT_EQ(small.FindBackward(n / 2, wanted), big.FindBackward(n / 2, wanted));
  }
  EXPECT_EQ(small.Items()[5].text, "c");
  EXPECT_GT(small.FindForward(0, match), 0);
}

TEST(StepDebugger, StopsAtItsLimit) {
  TStepDebugger limited(Inputs("(a|a)*c", std::string(20, 'a') + "b c"), 0, 1000);
  limited.Prepare();
  EXPECT_FALSE(limited.Complete());
  EXPECT_EQ(limited.StepCount(), 1000);
  EXPECT_EQ(limited.StepAt(999).index, 999);
}

// The start of the attempt that finds the first match: the attempt's start,
// not the match's, so that the trace from there holds the whole attempt.
TEST(StepDebugger, FindsTheAttemptOfTheFirstMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    std::int64_t start;  // -1: no match
  } const cases[] = {
      {"b", "aab", 2},
      {"\\d+", "ab12 34", 2},
      {"a\\Kb", "xab", 1},         // the match starts behind the attempt
      {"(?<=a)b", "bab", 2},       // the look-behind looks in front of the attempt
      {"(a|a)*c", "aab c", 4},     // earlier attempts fail after much work
      {"x", "abc", -1},
      {"(?m)^b", "a\r\nb", 3},
      {"  ", "abc", -1},           // blank: 测试 runs nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::atomic<std::int64_t> progress{-1};
    bool stopped = true;
    const TestRunInputs inputs = Inputs(c.pattern, c.text);
    const std::int64_t start = TStepDebugger::FirstMatchStart(inputs, nullptr, &progress, &stopped);
    EXPECT_EQ(start, c.start);
    EXPECT_FALSE(stopped);
    EXPECT_GE(progress.load(), 0);
    if (start < 0) continue;
    // A trace from there begins with that attempt, and it matches.
    TStepDebugger d(inputs, start);
    d.Prepare();
    ASSERT_FALSE(d.Attempts().empty());
    EXPECT_EQ(d.Attempts().front().start, start);
    EXPECT_TRUE(d.Attempts().front().matched);
  }
  // A stop asked for before it starts ends it at once.
  const std::atomic<bool> stop{true};
  bool stopped = false;
  EXPECT_EQ(TStepDebugger::FirstMatchStart(Inputs("(a|a)*c", std::string(30, 'a') + "c"), &stop, nullptr, &stopped), -1);
  EXPECT_TRUE(stopped);
  EXPECT_THROW(TStepDebugger::FirstMatchStart(Inputs("(a", "a")), QuorvelError);
}

// The steps so far reach another thread while the trace runs, those in
// front of the start position included; the typed pattern comes with the
// items.
TEST(StepDebugger, ReportsTheStepsSoFarAndThePatternAsTyped) {
  const std::string text = std::string(14, 'a') + "b c";
  std::atomic<std::int64_t> progress{-1};
  TStepDebugger all(Inputs("(a|a)*c", text), 0);
  all.ReportProgress(&progress);
  all.Prepare();
  EXPECT_EQ(progress.load(), all.StepCount());
  TStepDebugger late(Inputs("(a|a)*c", text), 10);
  late.ReportProgress(&progress);
  late.Prepare();
  EXPECT_EQ(progress.load(), all.StepCount());  // the steps in front of byte 10 were taken too
  EXPECT_LT(late.StepCount(), all.StepCount());
  // A run again for a far step reports too.
  TStepDebugger small(Inputs("(a|a)*c", text), 0, 50'000'000, 64);
  small.Prepare();
  small.ReportProgress(&progress);
  progress.store(-1);
  EXPECT_EQ(small.StepAt(small.StepCount() / 2).index, small.StepCount() / 2);
  EXPECT_GT(progress.load(), small.StepCount() / 2);

  // White space and comments of an extended pattern are no items, but the
  // pattern shown is the one typed.
  TStepDebugger extended(Inputs("(?x) a  # one\n b", "ab"), 0);
  extended.Prepare();
  EXPECT_EQ(extended.Pattern(), "(?x) a  # one\n b");
  for (const DebugItem& item : extended.Items()) {
    EXPECT_EQ(extended.Pattern().substr(item.offset, item.length), item.text);
  }
}
