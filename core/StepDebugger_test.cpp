#include "core/StepDebugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TestRunInputs Inputs(std::string pattern, std::string text) {
  TestRunInputs inputs;
  inputs.pattern = std::move(pattern);
  inputs.testText = std::move(text);
  inputs.replacementTemplate.assign(1, '#');  // not = "#": GCC 12 warns falsely (-Wrestrict) at -O3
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
