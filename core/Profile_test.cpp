#include "core/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "regex/RegexMatcher.h"

namespace {

TestRunInputs Inputs(std::string pattern, std::string text, std::vector<std::string> options = {}) {
  TestRunInputs inputs;
  inputs.pattern = std::move(pattern);
  inputs.testText = std::move(text);
  inputs.chosenOptions = std::move(options);
  inputs.replacementTemplate = "\xA1\xF4";  // ◆
  inputs.stepLines = false;
  return inputs;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

}  // namespace

// Patterns whose cost is known: the verdict comes from measuring, the item
// responsible from the counts, and a fix is offered only where it helps
// and changes nothing in the output.
TEST(Profile, ClassicPatternsGrowAsKnown) {
  struct Case {
    std::string pattern;
    std::string text;
    ProfileVerdict verdict;
    int degree;
    std::string responsible;  // text of items[hottest]
    std::size_t offset;       // its offset
    std::string fix;          // the suggested pattern, or empty
  };
  const Case cases[] = {
      // Overlapping alternatives in a repeat.
      {"(a|a)*c", Repeat("a", 16) + "b c", ProfileVerdict::Exponential, 1, "a", 3, "(?>(a|a))*c"},
      // Repeats nested in a repeat.
      {"(a+)+b", Repeat("a", 16) + "c b", ProfileVerdict::Exponential, 1, ")+", 3, "(?>(a+))+b"},
      {"(x+x+)+y", Repeat("x", 14) + " y", ProfileVerdict::Exponential, 1, ")+", 5, "(?>(x+x+))+y"},
      // Neighbouring repeats over the same text: the engine's own possessive
      // third repeat leaves two to share it, at every start of the line.
      {"a*a*a*c", Repeat("a", 50) + "b c", ProfileVerdict::Polynomial, 3, "a*", 2, "a*a*+a*c"},
      // A back reference repeated behind its group.
      {"(a+)\\1*x", Repeat("a", 50) + "y x", ProfileVerdict::Polynomial, 2, "\\1*", 4, "(a+)\\1*+x"},
      // A lazy repeat walks the text once.
      {"a.*?b", "a" + Repeat("xy", 150) + "b", ProfileVerdict::Linear, 1, ".*?", 1, ""},
      // A look-behind before a repeat.
      {"(?<=x)y.*?z", "xy" + Repeat("y", 300) + "z", ProfileVerdict::Linear, 1, ".*?", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const PatternProfile p = ProfileTestRun(Inputs(c.pattern, c.text));
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.verdict, c.verdict);
    if (c.verdict == ProfileVerdict::Polynomial) {
      EXPECT_EQ(p.degree, c.degree);
    }
    if (c.verdict == ProfileVerdict::Exponential) {
      EXPECT_NEAR(p.growthFactor, 2.0, 0.3);
    }
    ASSERT_GE(p.hottest, 0);
    EXPECT_EQ(p.items[static_cast<std::size_t>(p.hottest)].text, c.responsible);
    EXPECT_EQ(p.items[static_cast<std::size_t>(p.hottest)].offset, c.offset);
    EXPECT_EQ(p.suggestedPattern, c.fix);
    EXPECT_GE(p.growth.size(), 3u);
    EXPECT_FALSE(p.explanation.empty());
  }
}

// Items are reported at their place in the pattern as typed, whatever the
// engine was given: anchors rewritten for CR LF, comments dropped in
// extended mode, backslashes dropped or added for the classic reading.
TEST(Profile, ItemsAreAtTheirTypedPlaces) {
  struct Case {
    std::string pattern;
    std::vector<std::string> options;
    std::vector<std::pair<std::size_t, std::string>> items;
  };
  const Case cases[] = {
      {"^a+$", {"preMultiLine"}, {{0, "^"}, {1, "a+"}, {3, "$"}}},
      {"x$", {}, {{0, "x"}, {1, "$"}}},
      {"a+ # many\n b", {"preExtended"}, {{0, "a+"}, {11, "b"}}},
      {"\\j+x", {}, {{0, "\\j+"}, {3, "x"}}},
      {"[\\d-z]x", {}, {{0, "[\\d-z]"}, {6, "x"}}},
      {"(?:ab|c)", {}, {{0, "(?:"}, {3, "a"}, {4, "b"}, {5, "|"}, {6, "c"}, {7, ")"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const PatternProfile p = ProfileTestRun(Inputs(c.pattern, "ab\r\naaa\r\nc x", c.options));
    std::vector<std::pair<std::size_t, std::string>> items;
    for (const ProfiledItem& item : p.items) {
      EXPECT_EQ(item.text, c.pattern.substr(item.offset, item.length));
      items.emplace_back(item.offset, item.text);
    }
    EXPECT_EQ(items, c.items);
  }
}

// The profile follows the run 测试 does: replacements in place, so that a
// look-behind sees the inserted text, and the same matches.
TEST(Profile, FollowsTheRunWithItsReplacements) {
  TestRunInputs inputs = Inputs("(?<=b)a|c", "caaa");
  inputs.replacementTemplate = "b";
  const PatternProfile p = ProfileTestRun(inputs);
  EXPECT_EQ(p.matches, 4);
  EXPECT_TRUE(p.complete);

  // The steps along the text add up to the total, and the costliest
  // attempt's place is where most of them are.
  const PatternProfile slow = ProfileTestRun(Inputs("(a|a)*c", "xyz " + Repeat("a", 12) + "b c"));
  EXPECT_EQ(std::accumulate(slow.stepsAlongText.begin(), slow.stepsAlongText.end(), std::int64_t{0}), slow.steps);
  EXPECT_EQ(slow.hottestStart, 4);
  EXPECT_EQ(std::max_element(slow.stepsAlongText.begin(), slow.stepsAlongText.end()) - slow.stepsAlongText.begin(),
            4);
  std::int64_t entered = 0;
  for (const ProfiledItem& item : slow.items) entered += item.entered;
  EXPECT_LE(entered, slow.steps);
  EXPECT_GT(entered, slow.steps / 2);

  // A blank pattern runs nothing, as 测试 does.
  EXPECT_FALSE(ProfileTestRun(Inputs("  ", "abc")).ran);
}

// A trace that reaches its budget, or is stopped, reports what it counted.
TEST(Profile, BudgetAndStopLeaveWhatWasCounted) {
  ProfileSettings settings;
  settings.stepBudget = 1000;
  const PatternProfile p = ProfileTestRun(Inputs("(a|a)*c", Repeat("a", 30) + "b c"), settings);
  EXPECT_FALSE(p.complete);
  EXPECT_EQ(p.steps, 1000);
  EXPECT_FALSE(p.incompleteReason.empty());
  EXPECT_NE(p.explanation.find(p.incompleteReason), std::string::npos);
  std::int64_t entered = 0;
  for (const ProfiledItem& item : p.items) entered += item.entered;
  EXPECT_GT(entered, 0);

  TestRunControl control;
  control.RequestStop();
  const PatternProfile stopped = ProfileTestRun(Inputs("(a|a)*c", Repeat("a", 30) + "b c"), {}, &control);
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(stopped.steps, 0);

  EXPECT_THROW(ProfileTestRun(Inputs("(a", "a")), QuorvelError);
}

// A profile that did not finish and could not measure the growth gives no
// verdict instead of "linear": the attempt it cut short may be exponential.
// A finished cheap run stays linear.
TEST(Profile, AnUnfinishedProfileWithoutGrowthIsNoVerdict) {
  struct Case {
    std::string pattern;
    std::string text;
    std::int64_t budget;
    bool stopped;
    ProfileVerdict verdict;
  };
  const Case cases[] = {
      {"(a|a)+$", Repeat("a", 46) + "b", 1000, false, ProfileVerdict::Unknown},
      {"(\\w|\\w)+$", "the_quick_brown_fox_jumps_over!", 20000, false, ProfileVerdict::Unknown},
      {"(a|a)*c", Repeat("a", 30) + "b c", 100'000'000, true, ProfileVerdict::Unknown},
      {"b", "abc", 100'000'000, false, ProfileVerdict::Linear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + (c.stopped ? " stopped" : ""));
    ProfileSettings settings;
    settings.stepBudget = c.budget;
    TestRunControl control;
    if (c.stopped) control.RequestStop();
    const PatternProfile p = ProfileTestRun(Inputs(c.pattern, c.text), settings, &control);
    EXPECT_EQ(p.verdict, c.verdict);
    EXPECT_EQ(VerdictName(p.verdict), std::string(c.verdict == ProfileVerdict::Unknown ? "unknown" : "linear"));
    EXPECT_EQ(p.explanation.find("no growth to measure") == std::string::npos, c.verdict == ProfileVerdict::Unknown)
        << p.explanation;
  }
}

// The steps counted so far reach another thread during the run; at its end
// it holds the run's total (growth runs not counted), also when the budget
// ends the run.
TEST(Profile, ReportsTheStepsCountedSoFar) {
  for (const std::int64_t budget : {std::int64_t{100'000'000}, std::int64_t{5000}}) {
    std::atomic<std::int64_t> progress{-1};
    ProfileSettings settings;
    settings.stepBudget = budget;
    settings.progress = &progress;
    const PatternProfile p = ProfileTestRun(Inputs("(a|a)*c", Repeat("a", 14) + "b c"), settings);
    EXPECT_GT(p.steps, 4096);
    EXPECT_EQ(progress.load(), p.steps);
    EXPECT_EQ(p.complete, budget > p.steps);
  }
}
