// The profiler: why a pattern is slow. It runs what 测试 would run (same
// text, options and in-place replacements) on a traced engine and counts the
// engine's steps per item of the pattern as typed, per start position along
// the test text and per match attempt; then it takes the costliest attempt,
// runs it again with the repeated part of its text made shorter and longer,
// and fits the step counts to tell linear, polynomial and exponential cost
// apart, names the item responsible and, where a standard one applies,
// suggests a fix. Free of any GUI toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TestRun.h"

struct ProfileSettings {
  // The run stops after this many steps; the profile then holds what the
  // run did so far and is marked incomplete.
  std::int64_t stepBudget = 100'000'000;
  // Steps allowed to each growth run, and to all of them together.
  std::int64_t growthRunBudget = 4'000'000;
  std::int64_t growthBudget = 20'000'000;
  bool measureGrowth = true;
  // While the run is profiled, *progress receives the steps counted so far
  // (every few thousand steps, and the total at the run's end); another
  // thread may read it. Null: not reported. Must outlive the profile.
  std::atomic<std::int64_t>* progress = nullptr;
};

// Unknown: the growth could not be measured although the run did not
// finish (stopped, over its budget, given up) or a growth run did not: a
// costly attempt that may well be exponential is then never called linear.
enum class ProfileVerdict { Linear, Polynomial, Exponential, Unknown };

// "linear", "polynomial", "exponential" or "unknown".
const char* VerdictName(ProfileVerdict verdict);

// One item of the pattern as typed: a character, an escape, a class, a
// group's opening or its closing with its repeat, an alternative's bar.
struct ProfiledItem {
  std::size_t offset = 0;  // 0-based byte offset in the typed pattern
  std::size_t length = 0;  // bytes
  std::string text;        // the typed bytes
  std::int64_t entered = 0;      // steps at which the engine went to match it
  std::int64_t backtracked = 0;  // times the engine backtracked into it
};

// One measurement of the growth runs: the costliest attempt's text with its
// repeated part `repeats` times.
struct GrowthPoint {
  int repeats = 0;
  std::int64_t steps = 0;
  bool complete = true;  // false when the run hit its budget
};

struct PatternProfile {
  bool ran = false;  // false when the pattern is blank (测试 runs nothing)
  std::string pattern;  // as the engine read it (up to a zero byte)
  std::int64_t steps = 0;
  // False when the run was stopped, reached the step budget or the engine
  // gave up a search; `incompleteReason` then says which (code page 936).
  bool complete = true;
  std::string incompleteReason;
  std::int64_t matches = 0;
  std::int64_t attempts = 0;

  std::vector<ProfiledItem> items;  // in typed order; the pattern's end is none
  int hottest = -1;                 // index in `items` of the item responsible, or -1

  // Steps by the start position of the attempt, along the test text as
  // typed (replacements taken out), in buckets of `bucketBytes` bytes.
  std::int64_t bucketBytes = 1;
  std::vector<std::int64_t> stepsAlongText;

  // The costliest attempt: its start (0-based, in the test text as typed) and steps.
  std::int64_t hottestStart = -1;
  std::int64_t hottestSteps = 0;
  // The repeated part of its text that the growth runs scaled, and how
  // often it stood there.
  std::string repeatedUnit;
  int repeatCount = 0;
  std::vector<GrowthPoint> growth;

  ProfileVerdict verdict = ProfileVerdict::Linear;
  int degree = 1;           // for Polynomial
  double growthFactor = 1;  // for Exponential: steps multiply by this per repeat
  // The plain-words account: how the cost grows, why, and the fix (code
  // page 936, in the language of the message catalogue).
  std::string explanation;
  // The pattern with the suggested fix, or empty when none applies.
  std::string suggestedPattern;
};

class TracedPattern;

// The items of a traced pattern as typed (counts zero), and for each
// position of the compiled pattern the index of the item a step there
// counts for, and of the item a backtrack that arrives there went into
// (-1 for none). `extended`: white space and comments are no part of items.
struct PatternItems {
  std::vector<ProfiledItem> items;
  std::vector<int> itemAt;
  std::vector<int> backtrackInto;
};
PatternItems TypedItems(const TracedPattern& traced, bool extended);

// Profiles the run 测试 would do with `inputs` (step lines play no part).
// Compile errors raise QuorvelError as in RunTest. With a control, a stop
// request ends the run (the profile then holds what was counted) and the
// progress is reported as RunTest reports it.
PatternProfile ProfileTestRun(const TestRunInputs& inputs, const ProfileSettings& settings = {},
                              TestRunControl* control = nullptr);
