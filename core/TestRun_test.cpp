#include "core/TestRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "common/Error.h"
#include "regex/RegexMatcher.h"

namespace {

using Lines = std::vector<std::string>;

// "第%2d次->" in code page 936.
std::string Step(const char* number) { return std::string("\xB5\xDA") + number + "\xB4\xCE->"; }
const std::string kDiamond = "\xA1\xF4";  // ◆

struct RunOutcome {
  Lines lines;
  TestRunResult result;
};

RunOutcome RunWith(TestRunInputs in) {
  TRegexMatcher m;
  CollectedOutput out;
  RunOutcome r;
  r.result = RunTest(in, m, out);
  r.lines = out.lines;
  return r;
}

TestRunInputs Inputs(std::string pattern, std::string text, std::string templ = kDiamond, bool steps = true,
                     std::string number = "1") {
  TestRunInputs in;
  in.pattern = std::move(pattern);
  in.testText = std::move(text);
  in.replacementTemplate = std::move(templ);
  in.stepLines = steps;
  in.groupNumberText = std::move(number);
  return in;
}

TEST(TestRun, OutputLines) {
  struct Case {
    TestRunInputs in;
    Lines expected;
  } cases[] = {
      {Inputs("(\\d+)", "a1b22c"), {Step(" 1") + "1", Step(" 2") + "22", "a" + kDiamond + "b" + kDiamond + "c"}},
      {Inputs("(\\d+)", "a1b22c", kDiamond, false), {"a" + kDiamond + "b" + kDiamond + "c"}},
      {Inputs("(\\d+)", "a1b22c", kDiamond, true, "0"), {Step(" 1") + "1", Step(" 2") + "22", "a" + kDiamond + "b" + kDiamond + "c"}},
      {Inputs("\\d", "x1\r\ny2"), {Step(" 1"), Step(" 2"), "x" + kDiamond + "\r\ny" + kDiamond}},
      {Inputs(" b", "a b"), {Step(" 1"), "a" + kDiamond}},
      {Inputs("a", ""), {""}},
      {Inputs("z", "abc"), {"abc"}},
      {Inputs("\\d", "a1b2", "", false), {"ab"}},
      {Inputs("a", "aaa", "aa"), {Step(" 1"), Step(" 2"), Step(" 3"), "aaaaaa"}},
      {Inputs("(a\\r\\nb)", "a\r\nb"), {Step(" 1") + "a\r\nb", kDiamond}},
      {Inputs("(a)", "a", "x", true, "-1"), {Step(" 1"), "x"}},
      {Inputs("(a)", "a", "x", true, " +007"), {Step(" 1"), "x"}},
      {Inputs("(a)", "a", "x", true, "$1"), {Step(" 1") + "a", "x"}},
      {Inputs("a", "a", "x", false, "junk"), {"x"}},
      {Inputs("q", "a", "x", true, ""), {"a"}},  // nothing matches: the number is never read
  };
  for (const Case& c : cases) EXPECT_EQ(RunWith(c.in).lines, c.expected) << c.in.pattern;
}

TEST(TestRun, CounterHasNoUpperLimit) {
  RunOutcome r = RunWith(Inputs("a", std::string(100, 'a')));
  ASSERT_EQ(r.lines.size(), 101u);
  EXPECT_EQ(r.lines[8], Step(" 9"));
  EXPECT_EQ(r.lines[9], Step("10"));
  EXPECT_EQ(r.lines[99], Step("100"));
}

TEST(TestRun, StepNumbersCountUpThroughEveryNumberOfDigits) {
  // Each line against the number printed on its own, across 9 -> 10,
  // 99 -> 100, ..., 99999 -> 100000.
  const int count = 100'002;
  RunOutcome r = RunWith(Inputs("a", std::string(count, 'a')));
  ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(count) + 1);
  for (int k = 1; k <= count; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", k);
    ASSERT_EQ(r.lines[static_cast<std::size_t>(k - 1)], Step(number)) << k;
  }
}

TEST(TestRun, BlankPatternChangesNothing) {
  for (const char* pattern : {"", "   ", " \t\r\n"}) {
    TRegexMatcher m;
    m.SetRegEx("keep");
    CollectedOutput out;
    out.lines = {"previous"};
    TestRunResult r = RunTest(Inputs(pattern, "text"), m, out);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(out.lines, Lines{"previous"});
    EXPECT_EQ(m.RegEx(), "keep");
  }
}

TEST(TestRun, ErrorsLeaveTheOutputAsItWas) {
  struct Case {
    TestRunInputs in;
    std::string message;
  } cases[] = {
      {Inputs("(abc", "abc"), "TRegexMatcher.Compile() - Error in regex at offset 4: missing )"},
      {Inputs("a", "a", "x", true, ""), "'' is not a valid integer value"},
      {Inputs("a", "a", "x", true, "1a"), "'1a' is not a valid integer value"},
      {Inputs("a", "a", "x", true, "2147483648"), "'2147483648' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    CollectedOutput out;
    out.lines = {"previous"};
    try {
      RunTest(c.in, m, out);
      ADD_FAILURE() << "no error for " << c.in.pattern;
    } catch (const QuorvelError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(m.SubjectText(), c.in.testText);  // no replacement was made
  }
}

TEST(TestRun, TwoRunsEachStartAfresh) {
  TRegexMatcher m;
  CollectedOutput out;
  RunTest(Inputs("\\d", "1 2"), m, out);
  RunTest(Inputs("\\d", "3"), m, out);
  EXPECT_EQ(out.lines, (Lines{Step(" 1"), kDiamond}));
  EXPECT_EQ(out.MemoText(), Step(" 1") + "\r\n" + kDiamond + "\r\n");
}

TEST(TestRun, ChosenOptionNames) {
  struct Case {
    Lines names;
    std::uint16_t bits;
  } cases[] = {
      {{}, 0},
      {{"preCaseLess"}, 0x01},
      {{"preUnGreedy", "preCaseLess", "preUnGreedy"}, 0x81},
      {{"foo", "PRECASELESS", "preMultiLine "}, 0},
      {{"preMultiLine", "preSingleLine", "preExtended", "preAnchored", "preDollarEndOnly", "preExtra"}, 0x7E},
      {{"preCharacters", "preCaseLess"}, 0x101},
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    m.SetOptions(TRegexOptions::FromBits(0xFF));
    ApplyOptions(c.names, m);
    EXPECT_EQ(m.Options().Bits(), c.bits);
  }
  TestRunInputs in = Inputs("A", "a", "x", false);
  in.chosenOptions = {"preCaseLess"};
  EXPECT_EQ(RunWith(in).lines, Lines{"x"});
}

TEST(TestRun, ASearchTheEngineGaveUpIsReported) {
  RunOutcome r = RunWith(Inputs("x|(a+)+\\d", "x" + std::string(40, 'a'), "y", false));
  EXPECT_TRUE(r.result.engineGaveUp);
  EXPECT_FALSE(r.result.gaveUpReason.empty());
  EXPECT_EQ(r.lines, Lines{"y" + std::string(40, 'a')});  // the replacements made so far

  EXPECT_FALSE(RunWith(Inputs("x", "x")).result.engineGaveUp);
}

TEST(TestRun, AStoppedRunKeepsWhatItGotTo) {
  // Stop requests arrive from the matcher's match event, so that they fall
  // at a known point: after the match numbered `stopAfter` (0: before the run).
  struct Case {
    int stopAfter;
    bool steps;
    Lines expected;
  } cases[] = {
      {0, true, {"a1b22c3"}},
      {1, true, {Step(" 1") + "1", "a" + kDiamond + "b22c3"}},
      {2, false, {"a" + kDiamond + "b" + kDiamond + "c3"}},
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    TestRunControl control;
    int matches = 0;
    if (c.stopAfter == 0) control.RequestStop();
    m.OnMatch = [&](TRegexMatcher&) {
      if (++matches == c.stopAfter) control.RequestStop();
    };
    CollectedOutput out;
    TestRunResult r = RunTest(Inputs("(\\d+)", "a1b22c3", kDiamond, c.steps), m, out, &control);
    EXPECT_TRUE(r.stopped) << c.stopAfter;
    EXPECT_FALSE(r.engineGaveUp);
    EXPECT_EQ(out.lines, c.expected) << c.stopAfter;
    const TestRunControl::Progress p = control.Read();
    EXPECT_EQ(p.total, 7);
    EXPECT_EQ(p.matches, c.stopAfter);
    EXPECT_EQ(p.searched, c.stopAfter == 0 ? 0 : c.stopAfter == 1 ? 2 : 5);  // behind the last match
  }
}

TEST(TestRun, AControlWithoutStopChangesNothing) {
  for (bool steps : {true, false}) {
    TestRunInputs in = Inputs("(a|\\d+)", "x12a\r\n3", "<$1>", steps, "0");
    TRegexMatcher m;
    TestRunControl control;
    CollectedOutput out;
    TestRunResult r = RunTest(in, m, out, &control);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(out.lines, RunWith(in).lines);
    const TestRunControl::Progress p = control.Read();
    EXPECT_EQ(p.searched, p.total);
    EXPECT_EQ(p.total, 7);
    EXPECT_EQ(p.matches, 3);
  }
}

// Runs the test on another thread and stops it once `ready` says so.
struct StoppedRun {
  TestRunResult result;
  Lines lines;
  TestRunControl::Progress atStop;
};
StoppedRun StopOnceReady(TestRunInputs in, const std::function<bool(const TestRunControl::Progress&)>& ready) {
  TRegexMatcher m;
  TestRunControl control;
  CollectedOutput out;
  StoppedRun r;
  auto run = std::async(std::launch::async, [&] { return RunTest(in, m, out, &control); });
  // Generous limits: the machine may be slow, and a run that cannot be
  // stopped would otherwise hang the test.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready(control.Read()) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.atStop = control.Read();
  control.RequestStop();
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not stop: " << in.pattern;
    std::abort();  // the thread still holds references to this frame
  }
  r.result = run.get();
  r.lines = out.lines;
  return r;
}

TEST(TestRun, StopEndsEvenOneLongSearch) {
  std::string ab;
  for (int i = 0; i < 300'000; ++i) ab += "ab";
  const std::string abShort = ab.substr(0, 4000);
  struct Case {
    const char* pattern;
    std::string text;
    std::function<bool(const TestRunControl::Progress&)> ready;
    std::string kept;  // the text as the stopped run leaves it
  } cases[] = {
      // Many start positions, each a long search; progress shows the search
      // moving through the text.
      {"(a|b)*[cd]", ab, [](const TestRunControl::Progress& p) { return p.searched > 10; }, ab},
      // One start position whose search alone takes seconds (the stop comes
      // during it); the match before it stays replaced.
      {"x|[ab]*[ab]*[ab]*[cd]", "x" + abShort,
       [](const TestRunControl::Progress& p) {
         if (p.matches < 1) return false;
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         return true;
       },
       kDiamond + abShort},
      // Alternatives: each start position takes a million steps (below the
      // engine's match limit), without a repeat to backtrack into. (A class
      // at the end, not one letter: the engine would see that the letter
      // never occurs and not search at all.)
      {"(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)"
       "(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)[xy]",
       std::string(100'000, 'a'), [](const TestRunControl::Progress& p) { return p.searched > 2; },
       std::string(100'000, 'a')},
  };
  for (const Case& c : cases) {
    StoppedRun r = StopOnceReady(Inputs(c.pattern, c.text, kDiamond, false), c.ready);
    EXPECT_TRUE(r.result.stopped) << c.pattern;
    EXPECT_FALSE(r.result.engineGaveUp) << c.pattern;
    EXPECT_EQ(r.lines, Lines{c.kept}) << c.pattern;
    EXPECT_EQ(r.atStop.total, static_cast<std::int64_t>(c.text.size()));
  }
}

TEST(TestRun, ThePatternsOwnCalloutsHaveNoEffect) {
  struct Case {
    const char* pattern;
    const char* result;
  } cases[] = {{"a(?C1)b(?C255)c", "x abbc"}, {"(?C)a(?C9)(?:b(?C2))+c", "x x"}, {"a(?C0)|b", "xxc xxxc"}};
  for (const Case& c : cases) {
    TRegexMatcher m;
    TestRunControl control;
    CollectedOutput out;
    RunTest(Inputs(c.pattern, "abc abbc", "x", false), m, out, &control);
    EXPECT_EQ(out.lines, Lines{c.result}) << c.pattern;
  }
}

TEST(TestRun, IntegerRule) {
  struct Case {
    const char* text;
    std::int32_t value;
  } good[] = {{"0", 0},         {"007", 7},           {"  12", 12},         {"+5", 5},
              {"-5", -5},       {"$1F", 31},          {"x10", 16},          {"0X10", 16},
              {"-0x10", -16},   {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}};
  for (const Case& c : good) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  for (const char* bad : {"", " ", "+", "-", "$", "0x", "1 ", "1.0", "a", "\t1", "2147483648", "-2147483649",
                          "0x100000000", "--1", "\xB5\xDA"}) {
    EXPECT_THROW(StrToInt(bad), QuorvelError) << bad;
  }
}

// 乗 is 81 5C: its second byte is a backslash. By bytes the run cuts it and
// says so; by characters it leaves it whole. Step lines give the matched
// text in the code page either way.
TEST(TestRun, CharacterModeAndCutCharacters) {
  const std::string text = "\x81\x5C\\\x80";  // 乗, a backslash, a byte that is no character
  TestRunInputs bytes = Inputs("(\\\\)", text, "/");
  RunOutcome r = RunWith(bytes);
  EXPECT_EQ(r.lines, (Lines{Step(" 1") + "\\", Step(" 2") + "\\", "\x81//\x80"}));
  EXPECT_EQ(r.result.cutCharacterMatches, 1);

  TestRunInputs characters = bytes;
  characters.chosenOptions = {"preCharacters"};
  r = RunWith(characters);
  EXPECT_EQ(r.lines, (Lines{Step(" 1") + "\\", "\x81\x5C/\x80"}));
  EXPECT_EQ(r.result.cutCharacterMatches, 0);

  // One matcher from run to run, switching between the modes.
  TRegexMatcher m;
  CollectedOutput out;
  for (const TestRunInputs* in : {&bytes, &characters, &bytes}) {
    RunTest(*in, m, out);
    EXPECT_EQ(out.lines, RunWith(*in).lines);
  }
}

}  // namespace
