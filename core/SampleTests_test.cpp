#include "core/SampleTests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/Messages.h"
#include "regex/RegexMatcher.h"

namespace {

// Initialising this constant runs the lambda before the tests start. The expected reasons are
// English, and LC_ALL has to be set before UseLocale is called.
const bool kEnglish = [] {
  setenv("LC_ALL", "C", 1);
  messages::UseLocale();
  return true;
}();

// The kind and index of a CaseResult are dropped, so only an outcome's place in the vector tells
// which case it belongs to.
struct Outcome {
  bool passed;
  std::string reason;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.passed << " \"" << o.reason << "\""; }

// A new matcher for each call keeps the options and pattern of one table row from reaching the
// next.
std::vector<Outcome> Evaluate(const TestedPattern& tested, const SampleTests& tests, CaseTimer* timer = nullptr) {
  TRegexMatcher matcher;
  std::vector<Outcome> outcomes;
  for (const CaseResult& r : EvaluateTests(tested, tests, matcher, timer)) outcomes.push_back({r.passed, r.reason});
  return outcomes;
}

const Outcome kPass{true, ""};

TEST(SampleTests, CasesPassOrFailWithTheirReason) {
  const std::string longLine(100, 'x');
  struct Case {
    TestedPattern tested;
    SampleTests tests;
    std::vector<Outcome> expected;
  } cases[] = {
      {{"\\d+", {}, ""}, {{{"a1", {}}, {"abc", {}}}, {"abc", "x12y"}, {}},
       {kPass, {false, "no match"}, kPass, {false, "matched \"12\""}}},
      // The favourite's options count.
      {{"abc", {"preCaseLess"}, ""}, {{{"ABC", {}}}, {"ab"}, {}}, {kPass, kPass}},
      {{"abc", {}, ""}, {{{"ABC", {}}}, {}, {}}, {{false, "no match"}}},
      // Lines are whole subjects: ^ and $ hold at their ends.
      {{"^\\w+$", {}, ""}, {{{"word", {}}}, {"two words"}, {}}, {kPass, kPass}},
      // Expected groups, by number and by name.
      {{"(?P<year>\\d{4})-(\\d\\d)", {}, ""},
       {{{"on 2024-05", {{"0", "2024-05"}, {"year", "2024"}, {"2", "05"}}},
         {"on 2024-05", {{"2", "06"}}},
         {"on 2024-05", {{"month", ""}}}},
        {},
        {}},
       {kPass, {false, "group 2 is \"05\", expected \"06\""}, {false, "the pattern has no group month"}}},
      // A number past the pattern's sub-expressions is no group either; one
      // that took no part in the match is empty.
      {{"(a)(b)?", {}, ""},
       {{{"a", {{"3", ""}}}, {"a", {{"2", ""}}}, {"a", {{"2", "b"}}}}, {}, {}},
       {{false, "the pattern has no group 3"}, kPass, {false, "group 2 is \"\", expected \"b\""}}},
      // A long matched text is cut short between two characters.
      {{"x+", {}, ""}, {{}, {longLine}, {}}, {{false, "matched \"" + std::string(60, 'x') + "\xA1\xAD\""}}},
      // A pattern that cannot run fails every case for the same reason.
      {{"a(", {}, ""}, {{{"a(", {}}}, {"b"}, ExpectedOutput{"", "", false, "1"}},
       std::vector<Outcome>(3, {false, "TRegexMatcher.Compile() - Error in regex at offset 2: missing )"})},
      {{" \t", {}, ""}, {{{" ", {}}}, {}, {}}, {{false, "the pattern is empty"}}},
      // The expected output: the whole output of a run, each line + CR LF.
      {{"(\\d)", {}, "a1\r\nb2"}, {{}, {}, ExpectedOutput{"a#\r\nb#\r\n", "#", false, "1"}}, {kPass}},
      {{"(\\d)", {}, "a1\r\nb2"},
       {{}, {}, ExpectedOutput{"\xB5\xDA 1\xB4\xCE->1\r\n\xB5\xDA 2\xB4\xCE->2\r\na#\r\nb#\r\n", "#", true, "1"}},
       {kPass}},
      {{"(\\d)", {}, "a1\r\nb2"}, {{}, {}, ExpectedOutput{"a#\r\nbX\r\n", "#", false, "1"}},
       {{false, "output differs at line 2, column 2"}}},
      {{"(\\d)", {}, "a1"}, {{}, {}, ExpectedOutput{"a#\r\n", "#", true, "x"}},
       {{false, "'x' is not a valid integer value"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Evaluate(c.tested, c.tests), c.expected) << c.tested.pattern;
  }
}

TEST(SampleTests, OutputDifferenceCountsLinesAndCharacters) {
  struct Case {
    std::string expected, actual, place;
  } cases[] = {
      {"abc\r\n", "abd\r\n", "line 1, column 3"},
      {"a\r\nb\nc\rd", "a\r\nb\nc\rX", "line 4, column 1"},
      // Columns count characters of the code page: 中文 is two.
      {"\xD6\xD0\xCE\xC4" "a", "\xD6\xD0\xCE\xC4" "b", "line 1, column 3"},
      // A difference in the trail byte of a character is at that character.
      {"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC5", "line 1, column 2"},
      // One text ends first.
      {"ab\r\n", "ab\r\nmore\r\n", "line 2, column 1"},
      {"abc", "", "line 1, column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputDifference(c.expected, c.actual), "output differs at " + c.place) << c.expected;
  }
}

// Twenty groups of two equal branches give 2^20 = 1,048,576 paths over the same twenty letters,
// and each fails when no x or y follows. The line ending in x matches on the first path. The line
// b runs right after a stopped case and must pass, so a stop may not carry over.
TEST(SampleTests, ACaseThatRunsAwayIsStoppedAtTheTimeLimitAndTheNextOneRuns) {
  // Every start position takes a million steps, below the engine's own
  // limit: only the time limit ends it.
  const std::string runaway =
      "(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)"
      "(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)[xy]";
  const std::string many(100'000, 'a');
  CaseTimer timer(std::chrono::milliseconds(200));
  SampleTests tests;
  tests.noMatch = {many, "b"};
  tests.match = {{std::string(20, 'a') + "x", {}}};
  tests.output = ExpectedOutput{many + "\r\n", "", false, "1"};
  const Outcome timedOut{false, "stopped after the time limit of 200 ms"};
  EXPECT_EQ(Evaluate({runaway, {}, many}, tests, &timer), (std::vector<Outcome>{kPass, timedOut, kPass, timedOut}));
}

// The same line with other expected groups is a separate case, so b without groups is added beside
// b with group 0. An output already stored wins over the one merged in.
TEST(SampleTests, MergeAddsWhatIsMissingAndRemovesNothing) {
  SampleTests stored{{{"a", {}}, {"b", {{"0", "b"}}}}, {"x"}, ExpectedOutput{"kept\r\n", "", false, "1"}};
  const SampleTests file{{{"b", {{"0", "b"}}}, {"b", {}}, {"c", {}}}, {"x", "y"}, ExpectedOutput{"other\r\n", "", false, "1"}};
  EXPECT_TRUE(MergeTests(stored, file));
  EXPECT_EQ(stored, (SampleTests{{{"a", {}}, {"b", {{"0", "b"}}}, {"b", {}}, {"c", {}}},
                                 {"x", "y"},
                                 ExpectedOutput{"kept\r\n", "", false, "1"}}));
  // A second merge finds every case present, and the differing output does not count as an
  // addition.
  EXPECT_FALSE(MergeTests(stored, file));
  SampleTests noOutput;
  EXPECT_TRUE(MergeTests(noOutput, SampleTests{{}, {}, ExpectedOutput{"out\r\n", "#", true, "2"}}));
  EXPECT_EQ(noOutput.output, (ExpectedOutput{"out\r\n", "#", true, "2"}));
}

// Text before the first separator is skipped, fields after the test text are ignored, and an empty
// options field gives an empty list, not one empty name.
TEST(SampleTests, PatternOptionsAndTestTextComeFromTheRecord) {
  struct Case {
    std::string record;
    std::string pattern;
    std::vector<std::string> options;
    std::string testText;
  } cases[] = {
      {"\x01p+\x01preCaseLess,preExtra\x01text\r\nmore\x01note", "p+", {"preCaseLess", "preExtra"}, "text\r\nmore"},
      {"\x01p\x01\x01t\x01", "p", {}, "t"},
      {"before\x01p", "p", {}, ""},
      {"no separator", "", {}, ""},
  };
  for (const Case& c : cases) {
    const TestedPattern tested = PatternOfRecord(c.record);
    EXPECT_EQ(tested.pattern, c.pattern);
    EXPECT_EQ(tested.chosenOptions, c.options);
    EXPECT_EQ(tested.testText, c.testText);
  }
}

}  // namespace
