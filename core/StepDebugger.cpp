/*
 * Replays a regex run under a trace callback, numbers the engine steps from a start position on,
 * and keeps a window of consecutive steps in memory. Run is the single path for the member
 * functions: it turns engine steps into DebugStep records and passes them to a callback that
 * decides what to keep and when to end. Prepare has to come first, because the step count it
 * leaves bounds the lookups and searches. Those answer from the window when they can and otherwise
 * replay the trace and move the window. FirstMatchStart uses a matcher of its own and touches no
 * debugger state.
 */
#include "core/StepDebugger.h"

#include <algorithm>
#include <deque>

#include "core/Profile.h"
#include "regex/EngineTrace.h"
#include "regex/RegexMatcher.h"

namespace {

// Engine steps between two progress reports.
constexpr std::int64_t kProgressEvery = 4096;

// Counts one engine step in `seen`, reporting the count to `progress` (when
// given) every kProgressEvery steps; true when a stop has been asked for.
bool CountStepAndAskStop(std::int64_t& seen, std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
  // The count advances only when `progress` is given; without it `seen` stays 0. Relaxed order
  // publishes nothing else, so a thread reading the count must not conclude that other fields are
  // ready.
  if (progress != nullptr && ++seen % kProgressEvery == 0) progress->store(seen, std::memory_order_relaxed);
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Sets up `matcher` for the run of `inputs` with `trace`; false for a blank
// pattern (测试 runs nothing). Compile errors raise QuorvelError.
bool SetUpRun(TRegexMatcher& matcher, const TestRunInputs& inputs, std::function<bool(const EngineStep&)> trace) {
  matcher.SetTrace(std::move(trace));
  matcher.SetSubjectText(inputs.testText);
  ApplyOptions(inputs.chosenOptions, matcher);
  matcher.SetRegEx(inputs.pattern);
  matcher.SetReplacement(inputs.replacementTemplate);
  // A blank pattern leaves before Compile, so it yields no steps instead of a compile error.
  if (TrimBlanks(inputs.pattern).empty()) return false;
  matcher.Compile();
  return true;
}

}  // namespace

// The minimum of 16 keeps half a window at 8 steps or more. With a window of 1 the half would be
// 0, and FindForward would drop even the step it found.
TStepDebugger::TStepDebugger(TestRunInputs inputs, std::int64_t startPosition, std::int64_t stepLimit,
                             std::int64_t window)
    : inputs_(std::move(inputs)),
      startPosition_(startPosition),
      stepLimit_(stepLimit),
      window_(std::max<std::int64_t>(window, 16)) {
  inputs_.stepLines = false;
}

// Only a run with `listAttempts` writes the attempts, items, step count and completeness. Replays
// for the window leave them alone, so indexes handed out after Prepare stay valid.
void TStepDebugger::Run(const std::function<bool(const DebugStep&)>& each, const std::atomic<bool>* stop,
                        bool listAttempts) {
  ++runs_;
  // The callback holds these two tables by reference. They are empty while it is set up and are
  // filled after Compile, before the first FindNext produces steps.
  std::vector<int> itemAt;
  std::vector<int> backtrackInto;
  std::int64_t index = 0;
  bool counting = false;
  bool ended = false;  // by `each`, the limit or a stop
  int attempt = -1;
  std::int64_t seen = 0;  // engine steps, those in front of the start position too
  if (progress_ != nullptr) progress_->store(0, std::memory_order_relaxed);
  TRegexMatcher matcher;
  const bool runs = SetUpRun(matcher, inputs_, [&](const EngineStep& step) {
    if (CountStepAndAskStop(seen, progress_, stop)) {
      ended = true;
      if (listAttempts) complete_ = false;
      return false;
    }
    const std::int64_t start = step.origin + static_cast<std::int64_t>(step.start);
    if (!counting) {
      // Counting starts only at the beginning of an attempt, never in the middle of one, and then
      // stays on for the rest of the run.
      if (!step.newAttempt || start < startPosition_) return true;
      counting = true;
    }
    // Checked before the step is delivered: with a limit of 3, steps 0 to 2 pass and a fourth ends
    // the run as incomplete, while a run of exactly 3 stays complete.
    if (index >= stepLimit_) {
      ended = true;
      if (listAttempts) complete_ = false;
      return false;
    }
    DebugStep s;
    s.index = index;
    s.item = step.patternPosition < itemAt.size() ? itemAt[step.patternPosition] : -1;
    // The origin shifts a position in the searched text to the typed text: origin 10 and position
    // 3 give 13. A negative sum becomes 0.
    s.position = std::max<std::int64_t>(0, step.origin + static_cast<std::int64_t>(step.position));
    s.attemptStart = start;
    s.newAttempt = step.newAttempt || index == 0;
    s.backtracked = step.backtracked && !step.newAttempt;
    if (s.newAttempt) ++attempt;
    s.attempt = attempt < static_cast<int>(kMaxAttempts) ? attempt : -1;
    if (listAttempts && s.attempt >= 0) {
      if (s.newAttempt) attempts_.push_back({start, index, 0, false, -1});
      DebugAttempt& a = attempts_.back();
      ++a.steps;
      // A backtracking step is charged to the item the table names for its pattern position, not
      // to the item where matching resumes. Each later backtrack with a known item overwrites the
      // earlier one.
      const int blamed = s.backtracked && step.patternPosition < backtrackInto.size()
                             ? backtrackInto[step.patternPosition]
                             : s.item;
      if (blamed >= 0 && (s.backtracked || a.failedItem < 0)) a.failedItem = blamed;
    }
    ++index;
    if (!each(s)) {
      ended = true;
      return false;
    }
    return true;
  });
  if (!runs) return;
  PatternItems mapped = TypedItems(*matcher.Traced(), matcher.Options().Has(preExtended));
  itemAt = std::move(mapped.itemAt);
  backtrackInto = std::move(mapped.backtrackInto);
  if (listAttempts) {
    pattern_ = matcher.Traced()->Typed();
    items_.clear();
    for (const ProfiledItem& item : mapped.items) items_.push_back({item.offset, item.length, item.text});
  }
  // Testing `ended` first keeps a new search from starting once the callback has asked to end.
  while (!ended && matcher.FindNext()) {
    // The search's last attempt is the one that matched.
    if (listAttempts && !attempts_.empty()) attempts_.back().matched = true;
    matcher.ReplaceMatchInPlace();
  }
  if (progress_ != nullptr) progress_->store(seen, std::memory_order_relaxed);
  if (listAttempts) {
    stepCount_ = index;
    // A matched attempt's failures before its match do not count as its end.
    for (DebugAttempt& a : attempts_) {
      if (a.matched) a.failedItem = -1;
    }
  }
}

void TStepDebugger::Prepare(const std::atomic<bool>* stop) {
  attempts_.clear();
  kept_.clear();
  keptFrom_ = 0;
  complete_ = true;
  // The callback returns true even when the window is full, since the run must go on to count the
  // steps and list the attempts.
  Run(
      [&](const DebugStep& s) {
        if (static_cast<std::int64_t>(kept_.size()) < window_) kept_.push_back(s);
        return true;
      },
      stop, true);
}

bool TStepDebugger::InWindow(std::int64_t index) const {
  // Half-open range: 16 steps kept from 992 cover 992 to 1007. An empty window contains no index.
  return index >= keptFrom_ && index < keptFrom_ + static_cast<std::int64_t>(kept_.size());
}

void TStepDebugger::LoadAround(std::int64_t index, const std::atomic<bool>* stop) {
  // With a window of 16, index 1000 loads steps 992 to 1007; near the start the range begins at 0.
  const std::int64_t from = std::max<std::int64_t>(0, index - window_ / 2);
  std::vector<DebugStep> kept;
  kept.reserve(static_cast<std::size_t>(window_));
  Run(
      [&](const DebugStep& s) {
        if (s.index >= from) kept.push_back(s);
        return static_cast<std::int64_t>(kept.size()) < window_;
      },
      stop, false);
  // A run that ended before reaching `from` leaves the old window in place.
  if (!kept.empty()) {
    kept_ = std::move(kept);
    keptFrom_ = from;
  }
}

DebugStep TStepDebugger::StepAt(std::int64_t index, const std::atomic<bool>* stop) {
  if (index < 0 || index >= stepCount_) return {};
  if (!InWindow(index)) LoadAround(index, stop);
  // A stopped replay may not have reached the step; the caller then gets a default DebugStep,
  // whose index is -1.
  if (!InWindow(index)) return {};
  return kept_[static_cast<std::size_t>(index - keptFrom_)];
}

std::int64_t TStepDebugger::FindForward(std::int64_t from, const std::function<bool(const DebugStep&)>& wanted,
                                        const std::atomic<bool>* stop) {
  // First the window, then one run of the trace over the rest; the window
  // then moves to the step found.
  std::int64_t searchFrom = from + 1;
  if (InWindow(searchFrom)) {
    for (; InWindow(searchFrom); ++searchFrom) {
      if (wanted(kept_[static_cast<std::size_t>(searchFrom - keptFrom_)])) return searchFrom;
    }
  }
  if (searchFrom >= stepCount_) return -1;
  std::int64_t found = -1;
  std::deque<DebugStep> before;  // the steps in front of the one found, for the window
  std::vector<DebugStep> after;
  Run(
      [&](const DebugStep& s) {
        if (found < 0) {
          // The step is stored before it is tested, so the one found is the last in `before`. With
          // a window of 16 and a hit at 100, the window becomes 93 to 108.
          before.push_back(s);
          if (static_cast<std::int64_t>(before.size()) > window_ / 2) before.pop_front();
          if (s.index >= searchFrom && wanted(s)) found = s.index;
          return true;
        }
        after.push_back(s);
        return static_cast<std::int64_t>(after.size()) < window_ / 2;
      },
      stop, false);
  if (found < 0) return -1;
  kept_.assign(before.begin(), before.end());
  kept_.insert(kept_.end(), after.begin(), after.end());
  keptFrom_ = kept_.front().index;
  return found;
}

std::int64_t TStepDebugger::FindBackward(std::int64_t from, const std::function<bool(const DebugStep&)>& wanted,
                                         const std::atomic<bool>* stop) {
  std::int64_t searchTo = std::min(from, stepCount_);  // exclusive
  if (InWindow(searchTo - 1)) {
    for (; InWindow(searchTo - 1); --searchTo) {
      if (wanted(kept_[static_cast<std::size_t>(searchTo - 1 - keptFrom_)])) return searchTo - 1;
    }
  }
  if (searchTo <= 0) return -1;
  std::int64_t found = -1;
  Run(
      [&](const DebugStep& s) {
        // The window was scanned downwards, so only the steps below it remain. Each hit replaces
        // the one before, which leaves the nearest to `from`.
        if (s.index >= searchTo) return false;
        if (wanted(s)) found = s.index;
        return true;
      },
      stop, false);
  if (found >= 0) LoadAround(found, stop);
  return found;
}

std::int64_t TStepDebugger::FirstMatchStart(const TestRunInputs& inputs, const std::atomic<bool>* stop,
                                            std::atomic<std::int64_t>* progress, bool* stopped) {
  std::int64_t seen = 0;
  std::int64_t attemptStart = -1;
  bool wasStopped = false;
  if (progress != nullptr) progress->store(0, std::memory_order_relaxed);
  TRegexMatcher matcher;
  const bool runs = SetUpRun(matcher, inputs, [&](const EngineStep& step) {
    if (CountStepAndAskStop(seen, progress, stop)) {
      wasStopped = true;
      return false;
    }
    // Overwritten at each step, so after a successful search it holds the start of the matching
    // attempt.
    attemptStart = step.origin + static_cast<std::int64_t>(step.start);
    return true;
  });
  // The search's last attempt is the one that matched; the first search
  // sees the text as typed, so its positions need no mapping.
  const bool found = runs && matcher.FindNext();
  if (progress != nullptr) progress->store(seen, std::memory_order_relaxed);
  if (stopped != nullptr) *stopped = wasStopped;
  return found && !wasStopped ? attemptStart : -1;
}
