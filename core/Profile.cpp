#include "core/Profile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <optional>

#include "common/Error.h"
#include "common/Messages.h"
#include "regex/EngineTrace.h"
#include "regex/RegexMatcher.h"

const char* VerdictName(ProfileVerdict verdict) {
  switch (verdict) {
    case ProfileVerdict::Linear: return "linear";
    case ProfileVerdict::Polynomial: return "polynomial";
    case ProfileVerdict::Exponential: return "exponential";
    case ProfileVerdict::Unknown: return "unknown";
  }
  return "linear";
}

namespace {

// The plot along the text keeps at most this many buckets.
constexpr std::int64_t kMaxBuckets = 1 << 16;
// Bytes kept in front of the costliest attempt for the growth runs, so that
// look-behind and \b see what they saw.
constexpr std::size_t kContextBytes = 64;
// Bytes kept behind the text the search examined.
constexpr std::size_t kTrailBytes = 3;
// The growth runs take at most this much of the text behind the attempt.
constexpr std::size_t kMaxSegment = 1 << 20;
// The growth runs repeat the repeated part at most this often.
constexpr int kMaxRepeats = 512;
// Below this many steps an attempt shows no growth worth measuring.
constexpr std::int64_t kMeasurableSteps = 200;

// ---- The typed pattern's structure, as far as the explanation needs it.

struct Group {
  std::size_t open = 0;        // offset of "("
  std::size_t close = 0;       // offset of ")", or the pattern's end
  std::size_t quantifier = 0;  // bytes of the repeat behind ")"
  bool unbounded = false;      // that repeat has no upper bound
  bool possessive = false;     // ... and is possessive
  bool alternatives = false;   // "|" at its top level
  bool innerRepeat = false;    // an unbounded, non-possessive repeat inside
  bool atomicOrAssertion = false;  // "(?>", "(?=", "(?!", "(?<=", "(?<!"
};

// The length of a repeat at `k` ("*", "+", "?", "{n}", "{n,}", "{n,m}" with
// its lazy or possessive mark), 0 when none stands there.
std::size_t QuantifierAt(const std::string& p, std::size_t k, bool* unbounded, bool* possessive) {
  std::size_t n = 0;
  *unbounded = false;
  if (k < p.size() && (p[k] == '*' || p[k] == '+')) {
    n = 1;
    *unbounded = true;
  } else if (k < p.size() && p[k] == '?') {
    n = 1;
  } else if (k < p.size() && p[k] == '{') {
    std::size_t j = k + 1;
    const std::size_t digits = j;
    while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) ++j;
    if (j == digits) return 0;
    if (j < p.size() && p[j] == ',') {
      ++j;
      const std::size_t upper = j;
      while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) ++j;
      *unbounded = j == upper;
    }
    if (j >= p.size() || p[j] != '}') return 0;
    n = j + 1 - k;
  }
  if (n == 0) return 0;
  *possessive = k + n < p.size() && p[k + n] == '+';
  if (k + n < p.size() && (p[k + n] == '+' || p[k + n] == '?')) ++n;
  return n;
}

// The groups of a typed pattern, found by a light scan that steps over
// escapes, classes and \Q...\E.
std::vector<Group> ScanGroups(const std::string& p) {
  std::vector<Group> groups;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        const std::size_t end = p.find("\\E", i + 2);
        i = end == std::string::npos ? p.size() : end + 2;
        continue;
      }
      i += 2;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
          const std::size_t end = p.find(":]", j + 2);
          j = end == std::string::npos ? j + 1 : end + 2;
        } else {
          j += p[j] == '\\' ? 2 : 1;
        }
      }
      i = j + 1;
    } else if (c == '(') {
      Group g;
      g.open = i;
      g.atomicOrAssertion = p.compare(i, 3, "(?>") == 0 || p.compare(i, 3, "(?=") == 0 ||
                            p.compare(i, 3, "(?!") == 0 || p.compare(i, 4, "(?<=") == 0 ||
                            p.compare(i, 4, "(?<!") == 0;
      open.push_back(groups.size());
      groups.push_back(g);
      ++i;
    } else if (c == ')') {
      bool unbounded = false, possessive = false;
      const std::size_t q = QuantifierAt(p, i + 1, &unbounded, &possessive);
      if (!open.empty()) {
        Group& g = groups[open.back()];
        g.close = i;
        g.quantifier = q;
        g.unbounded = unbounded;
        g.possessive = possessive;
        open.pop_back();
        if (!open.empty() && ((unbounded && !possessive) || g.innerRepeat || g.alternatives) &&
            !g.atomicOrAssertion) {
          groups[open.back()].innerRepeat = groups[open.back()].innerRepeat || (unbounded && !possessive) ||
                                            g.innerRepeat;
        }
      }
      i += 1 + q;
    } else if (c == '|') {
      if (!open.empty()) groups[open.back()].alternatives = true;
      ++i;
    } else {
      bool unbounded = false, possessive = false;
      const std::size_t q = i > 0 ? QuantifierAt(p, i, &unbounded, &possessive) : 0;
      if (q > 0 && unbounded && !possessive && !open.empty()) groups[open.back()].innerRepeat = true;
      i += q > 0 ? q : 1;
    }
  }
  for (std::size_t k : open) groups[k].close = p.size();
  return groups;
}

// The innermost group that holds the bytes at `offset` (its parentheses
// excluded), or null.
const Group* Enclosing(const std::vector<Group>& groups, std::size_t offset) {
  const Group* best = nullptr;
  for (const Group& g : groups) {
    if (g.open < offset && offset < g.close && (best == nullptr || g.open > best->open)) best = &g;
  }
  return best;
}

// Whether a group around `offset` repeats without bound.
bool InsideRepeat(const std::vector<Group>& groups, std::size_t offset) {
  for (const Group& g : groups) {
    if (g.open < offset && offset < g.close && g.unbounded && !g.possessive && !g.atomicOrAssertion) return true;
  }
  return false;
}

// Every unbounded repeat in [from, to) of `p` made possessive.
std::string Possessive(const std::string& p, std::size_t from, std::size_t to) {
  std::string out = p.substr(0, from);
  for (std::size_t i = from; i < to;) {
    if (p[i] == '\\') {
      out.append(p, i, 2);
      i += 2;
      continue;
    }
    bool unbounded = false, possessive = false;
    const std::size_t q = i > from ? QuantifierAt(p, i, &unbounded, &possessive) : 0;
    if (q > 0) {
      out.append(p, i, q);
      const bool lazy = p[i + q - 1] == '?' && q > 1;
      if (unbounded && !possessive && !lazy) out += '+';
      i += q;
      continue;
    }
    out += p[i++];
  }
  out.append(p, std::min(to, p.size()), std::string::npos);
  return out;
}

// ---- The repeated part of a text.

struct Run {
  std::size_t begin = 0;
  std::size_t unit = 0;  // bytes of one repetition
  int count = 0;
};

// The longest stretch of [from, to) of `s` made of one unit of 1 to 16 bytes
// repeated at least three times (the shorter unit when two cover as much).
Run FindRepeatedRun(const std::string& s, std::size_t from, std::size_t to) {
  Run best;
  std::size_t bestCovered = 0;
  to = std::min(to, s.size());
  for (std::size_t unit = 1; unit <= 16 && from + unit < to; ++unit) {
    std::size_t i = from;
    while (i + unit < to) {
      if (s[i] != s[i + unit]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + unit < to && s[j] == s[j + unit]) ++j;
      const std::size_t covered = (j + unit - i) / unit * unit;
      if (covered / unit >= 3 && covered > bestCovered) {
        bestCovered = covered;
        best = {i, unit, static_cast<int>(covered / unit)};
      }
      i = j + 1;
    }
  }
  return best;
}

// ---- Fitting.

// The slope and the sum of squared residuals of the least-squares line
// through (x, y).
std::pair<double, double> FitLine(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  if (d == 0) return {0, 0};
  const double slope = (n * sxy - sx * sy) / d;
  const double intercept = (sy - slope * sx) / n;
  double residual = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = y[i] - (intercept + slope * x[i]);
    residual += r * r;
  }
  return {slope, residual};
}

struct Fit {
  ProfileVerdict verdict = ProfileVerdict::Linear;
  int degree = 1;
  double factor = 1;
  bool measured = false;
};

// Tells the growth of the steps with the repeats: a polynomial is a line
// in log(steps) over log(repeats), an exponential one in log(steps) over
// repeats. Only the larger half of the points counts, where the highest
// power rules.
Fit FitGrowth(const std::vector<GrowthPoint>& points) {
  std::vector<GrowthPoint> usable;
  for (const GrowthPoint& p : points) {
    if (p.complete && p.steps > 0 && p.repeats > 0) usable.push_back(p);
  }
  Fit fit;
  if (usable.size() < 3) return fit;
  const std::size_t keep = std::max<std::size_t>(3, (usable.size() + 1) / 2);
  usable.erase(usable.begin(), usable.end() - static_cast<std::ptrdiff_t>(keep));
  std::vector<double> m, logM, logS;
  for (const GrowthPoint& p : usable) {
    m.push_back(p.repeats);
    logM.push_back(std::log(static_cast<double>(p.repeats)));
    logS.push_back(std::log(static_cast<double>(p.steps)));
  }
  const auto [degree, polyResidual] = FitLine(logM, logS);
  const auto [rate, expResidual] = FitLine(m, logS);
  fit.measured = true;
  // Exponential growth steepens without end on the log-log scale: its
  // local degree outgrows any fixed power.
  if (expResidual < polyResidual && degree > 3.5 && rate > std::log(1.15)) {
    fit.verdict = ProfileVerdict::Exponential;
    fit.factor = std::exp(rate);
    return fit;
  }
  const int rounded = static_cast<int>(std::lround(degree));
  if (rounded >= 2) {
    fit.verdict = ProfileVerdict::Polynomial;
    fit.degree = rounded;
  }
  return fit;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// ---- The run.

struct Attempt {
  std::int64_t steps = 0;
  std::size_t start = 0;  // in the searched bytes
  std::size_t reach = 0;  // furthest position the attempt examined
};

// The steps of the first search over `text` that ends behind `countFrom`,
// counting only attempts that start there or later; -1 when the pattern
// does not compile, at most `budget` (then `*complete` is false).
std::int64_t SearchSteps(const std::string& pattern, TRegexOptions options, std::string text, std::size_t countFrom,
                         std::int64_t budget, TestRunControl* control, bool* complete) {
  std::int64_t steps = 0;
  bool stopped = false;
  TRegexMatcher matcher;
  matcher.SetTrace([&](const EngineStep& step) {
    if (control != nullptr && control->StopRequested()) {
      stopped = true;
      return false;
    }
    if (step.origin + static_cast<std::int64_t>(step.start) < static_cast<std::int64_t>(countFrom)) return true;
    if (++steps > budget) {
      stopped = true;
      return false;
    }
    return true;
  });
  matcher.SetOptions(options);
  matcher.SetRegEx(pattern);
  matcher.SetSubjectText(std::move(text));
  try {
    matcher.Compile();
  } catch (const QuorvelError&) {
    return -1;
  }
  while (matcher.FindNext() && matcher.SearchFrom() - 1 <= static_cast<int>(countFrom)) {
  }
  *complete = !stopped && matcher.LastSearchEnd() != TRegexMatcher::SearchEnd::GaveUp;
  return std::min(steps, budget);
}

// Whether `suggestion` gives the same output as the typed pattern on the
// test text (matches, replacements, the whole match on every step line),
// both runs complete. Untraced: the engine's fast code runs both.
bool SameOutput(const TestRunInputs& inputs, const std::string& suggestion, TestRunControl* control) {
  TestRunInputs original = inputs;
  original.stepLines = true;
  // Assigned out of line: inlined with a literal, GCC 12 warns of an
  // overlapping copy (-Wrestrict) that cannot happen.
  original.groupNumberText.assign(1, '0');
  TestRunInputs changed = original;
  changed.pattern = suggestion;
  TRegexMatcher first, second;
  CollectedOutput a, b;
  try {
    const TestRunResult ra = RunTest(original, first, a, control);
    const TestRunResult rb = RunTest(changed, second, b, control);
    return !ra.stopped && !rb.stopped && !ra.engineGaveUp && !rb.engineGaveUp && a.lines == b.lines;
  } catch (const QuorvelError&) {
    return false;
  }
}

// [begin, end) without the blanks and "#" comments around an item, which
// the engine counts with it when white space is ignored.
std::pair<std::size_t, std::size_t> TrimExtended(const std::string& p, std::size_t begin, std::size_t end) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (begin < end) {
    if (blank(p[begin])) {
      ++begin;
    } else if (p[begin] == '#') {
      const std::size_t lineEnd = p.find('\n', begin);
      begin = lineEnd == std::string::npos || lineEnd >= end ? end : lineEnd + 1;
    } else {
      break;
    }
  }
  while (end > begin && blank(p[end - 1])) --end;
  return {begin, end};
}

}  // namespace

PatternItems TypedItems(const TracedPattern& traced, bool extended) {
  PatternItems out;
  const std::string& typed = traced.Typed();
  std::map<std::pair<std::size_t, std::size_t>, int> byRange;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const TracedPattern::Item& item : traced.items) {
    auto range = traced.TypedRange(item.position, item.length);
    if (extended) range = TrimExtended(typed, range.first, range.second);
    ranges.push_back(range);
    if (item.length == 0 || range.second <= range.first) continue;
    byRange.emplace(range, 0);
  }
  // In typed order; an item that holds another comes first.
  std::vector<std::pair<std::size_t, std::size_t>> ordered;
  for (const auto& [range, unused] : byRange) ordered.push_back(range);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    byRange[ordered[k]] = static_cast<int>(k);
    ProfiledItem item;
    item.offset = ordered[k].first;
    item.length = ordered[k].second - ordered[k].first;
    item.text = typed.substr(item.offset, item.length);
    out.items.push_back(std::move(item));
  }
  out.itemAt.assign(traced.Compiled().size() + 1, -1);
  out.backtrackInto.assign(traced.Compiled().size() + 1, -1);
  for (std::size_t k = 0; k < traced.items.size(); ++k) {
    const TracedPattern::Item& item = traced.items[k];
    if (item.position >= out.itemAt.size()) continue;
    const auto found = byRange.find(ranges[k]);
    const int index = item.length == 0 || found == byRange.end() ? -1 : found->second;
    out.itemAt[item.position] = index;
    // A backtrack that arrives at an item went into the item before it (a
    // repeat that gave back, a group that gave up an iteration), except at
    // an alternative, which the backtrack itself chose.
    int into = index;
    if (k > 0) {
      const TracedPattern::Item& before = traced.items[k - 1];
      const bool alternative = before.length == 1 && traced.Compiled()[before.position] == '|';
      const auto beforeFound = byRange.find(ranges[k - 1]);
      if (!alternative && beforeFound != byRange.end()) into = beforeFound->second;
    }
    out.backtrackInto[item.position] = into;
  }
  return out;
}

PatternProfile ProfileTestRun(const TestRunInputs& inputs, const ProfileSettings& settings, TestRunControl* control) {
  PatternProfile profile;
  if (TrimBlanks(inputs.pattern).empty()) return profile;
  profile.ran = true;

  const std::int64_t total = static_cast<std::int64_t>(inputs.testText.size());
  profile.bucketBytes = std::max<std::int64_t>(1, (total + kMaxBuckets) / kMaxBuckets);
  profile.stepsAlongText.assign(static_cast<std::size_t>(total / profile.bucketBytes + 1), 0);

  // Per compiled pattern position: the item it counts for, and the item a
  // backtrack that arrives there went into.
  std::vector<int> itemAt;
  std::vector<int> backtrackInto;
  bool budgetReached = false;
  bool stopRequested = false;

  Attempt current, bestOfSearch;
  std::int64_t searchReach = 0;
  const char* searchedBytes = nullptr;
  std::size_t searchedLength = 0;
  std::int64_t searchedOrigin = 0;

  auto endAttempt = [&] {
    if (current.steps > bestOfSearch.steps) bestOfSearch = current;
    current = Attempt{};
  };

  TRegexMatcher matcher;
  matcher.SetTrace([&](const EngineStep& step) {
    if (control != nullptr && control->StopRequested()) {
      stopRequested = true;
      return false;
    }
    if (profile.steps >= settings.stepBudget) {
      budgetReached = true;
      return false;
    }
    ++profile.steps;
    if (settings.progress != nullptr && profile.steps % 4096 == 0) {
      settings.progress->store(profile.steps, std::memory_order_relaxed);
    }
    if (step.newAttempt || current.steps == 0 || step.start != current.start) {
      endAttempt();
      current.start = step.start;
      current.reach = step.position;
      ++profile.attempts;
    }
    ++current.steps;
    current.reach = std::max(current.reach, step.position);
    searchReach = std::max<std::int64_t>(searchReach, static_cast<std::int64_t>(step.position));
    searchedBytes = step.subject;
    searchedLength = step.subjectLength;
    searchedOrigin = step.origin;
    const std::int64_t at = std::clamp<std::int64_t>(step.origin + static_cast<std::int64_t>(step.start), 0, total);
    ++profile.stepsAlongText[static_cast<std::size_t>(at / profile.bucketBytes)];
    if (step.patternPosition < itemAt.size()) {
      const int item = itemAt[step.patternPosition];
      if (item >= 0) ++profile.items[static_cast<std::size_t>(item)].entered;
      if (step.backtracked && !step.newAttempt) {
        const int into = backtrackInto[step.patternPosition];
        if (into >= 0) ++profile.items[static_cast<std::size_t>(into)].backtracked;
      }
    }
    return true;
  });

  matcher.SetSubjectText(inputs.testText);
  ApplyOptions(inputs.chosenOptions, matcher);
  matcher.SetRegEx(inputs.pattern);
  matcher.SetReplacement(inputs.replacementTemplate);
  matcher.Compile();

  const TracedPattern& traced = *matcher.Traced();
  const std::string& typed = traced.Typed();
  profile.pattern = typed;
  PatternItems mapped = TypedItems(traced, matcher.Options().Has(preExtended));
  profile.items = std::move(mapped.items);
  itemAt = std::move(mapped.itemAt);
  backtrackInto = std::move(mapped.backtrackInto);

  // The costliest attempt of the run, with the bytes the growth runs need.
  std::string segment;
  std::size_t segmentStart = 0;  // of the attempt, in `segment`
  std::size_t segmentReach = 0;  // of the attempt, in `segment`
  auto keepCostliest = [&] {
    endAttempt();
    if (bestOfSearch.steps > profile.hottestSteps && searchedBytes != nullptr) {
      profile.hottestSteps = bestOfSearch.steps;
      profile.hottestStart = searchedOrigin + static_cast<std::int64_t>(bestOfSearch.start);
      const std::size_t from = bestOfSearch.start - std::min(bestOfSearch.start, kContextBytes);
      const std::size_t to = std::min({searchedLength, static_cast<std::size_t>(searchReach) + kTrailBytes,
                                       bestOfSearch.start + kMaxSegment});
      segment.assign(searchedBytes + from, to - from);
      segmentStart = bestOfSearch.start - from;
      segmentReach = std::min(segment.size(), bestOfSearch.reach - from);
    }
    bestOfSearch = Attempt{};
    searchReach = 0;
  };

  // What 测试 does: find, replace in place, go on behind the inserted text.
  std::optional<TRegexMatcher::SearchEnd> end;
  for (;;) {
    const bool found = matcher.FindNext();
    keepCostliest();
    if (!found) {
      end = matcher.LastSearchEnd();
      break;
    }
    ++profile.matches;
    matcher.ReplaceMatchInPlace();
  }
  if (settings.progress != nullptr) settings.progress->store(profile.steps, std::memory_order_relaxed);
  if (stopRequested) {
    profile.complete = false;
    profile.incompleteReason = messages::Tr("The profile was stopped; it shows the steps counted so far.");
  } else if (budgetReached) {
    profile.complete = false;
    profile.incompleteReason = messages::TrFormat(
        "The profile reached its budget of {1} steps; it shows the steps counted so far.",
        {std::to_string(settings.stepBudget)});
  } else if (end == TRegexMatcher::SearchEnd::GaveUp) {
    profile.complete = false;
    profile.incompleteReason =
        messages::TrFormat("The engine gave up a search: {1}.", {matcher.GaveUpReason()});
  }

  // The item responsible: the one the engine backtracked into most.
  std::int64_t mostBacktracked = 0;
  for (std::size_t k = 0; k < profile.items.size(); ++k) {
    if (profile.items[k].backtracked > mostBacktracked) {
      mostBacktracked = profile.items[k].backtracked;
      profile.hottest = static_cast<int>(k);
    }
  }
  if (profile.hottest < 0) {
    std::int64_t mostEntered = 0;
    for (std::size_t k = 0; k < profile.items.size(); ++k) {
      if (profile.items[k].entered > mostEntered) {
        mostEntered = profile.items[k].entered;
        profile.hottest = static_cast<int>(k);
      }
    }
  }

  // Growth: the costliest attempt again, with its repeated part shorter and
  // longer. The search starts in front of the attempt (for look-behind) but
  // only the steps of attempts from its start count.
  Fit fit;
  std::function<bool(const std::string&)> worksBetter;
  if (settings.measureGrowth && profile.hottestSteps >= kMeasurableSteps) {
    const Run run = FindRepeatedRun(segment, segmentStart, std::max(segmentReach, segmentStart + 1));
    if (run.count >= 3) {
      profile.repeatedUnit = segment.substr(run.begin, run.unit);
      profile.repeatCount = run.count;
      const std::string before = segment.substr(0, run.begin);
      const std::string after = segment.substr(run.begin + run.unit * static_cast<std::size_t>(run.count));
      std::vector<int> counts;
      const int c = run.count;
      // Up to twice as many repeats; a long repeated part is measured at
      // fewer repeats, as the fit needs only the shape of the curve and a
      // step of a long repeat can take time in proportion to its length.
      const int lowest = std::max(1, std::min(c, kMaxRepeats) / 4);
      const int highest = std::min(std::max(2 * c, 16), kMaxRepeats);
      for (int k = 0; k < 10; ++k) {
        const double t = k / 9.0;
        counts.push_back(static_cast<int>(std::lround(lowest * std::pow(static_cast<double>(highest) / lowest, t))));
      }
      if (c <= kMaxRepeats) counts.push_back(c);
      std::sort(counts.begin(), counts.end());
      counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

      std::int64_t spent = 0;
      auto textWith = [before, after, unit = profile.repeatedUnit](int repeats) {
        std::string text = before;
        for (int k = 0; k < repeats; ++k) text += unit;
        return text + after;
      };
      for (const int repeats : counts) {
        if (spent >= settings.growthBudget || (control != nullptr && control->StopRequested())) break;
        const std::int64_t budget = std::min(settings.growthRunBudget, settings.growthBudget - spent);
        bool complete = false;
        const std::int64_t steps =
            SearchSteps(inputs.pattern, matcher.Options(), textWith(repeats), segmentStart, budget, control, &complete);
        spent += steps;
        profile.growth.push_back({repeats, steps, complete});
        if (!complete) break;
      }
      // A fix is suggested only where it measurably helps: fewer steps on
      // the longest text measured.
      worksBetter = [&, textWith](const std::string& suggestion) {
        const GrowthPoint* longest = nullptr;
        for (const GrowthPoint& p : profile.growth) {
          if (p.complete) longest = &p;
        }
        if (longest == nullptr) return false;
        bool complete = false;
        const std::int64_t steps = SearchSteps(suggestion, matcher.Options(), textWith(longest->repeats), segmentStart,
                                               longest->steps, control, &complete);
        return steps >= 0 && complete && steps * 2 < longest->steps;
      };
      fit = FitGrowth(profile.growth);
    }
  }
  // Without a measurement only a run that finished, with every growth run
  // finished, is known to be cheap.
  const bool unfinishedGrowth = std::any_of(profile.growth.begin(), profile.growth.end(),
                                            [](const GrowthPoint& g) { return !g.complete; });
  const bool unknown = !fit.measured && (!profile.complete || unfinishedGrowth);
  profile.verdict = unknown ? ProfileVerdict::Unknown : fit.verdict;
  profile.degree = fit.verdict == ProfileVerdict::Polynomial ? fit.degree : 1;
  profile.growthFactor = fit.verdict == ProfileVerdict::Exponential ? fit.factor : 1;

  // The account in plain words: how it grows, why, how to fix it.
  std::string text;
  const std::string unit = profile.repeatedUnit;
  if (unknown) {
    text = messages::TrFormat(
        "The run took {1} steps; the growth of the costliest attempt ({2} steps) could not be measured, so the cost "
        "is unknown: it may grow fast.",
        {std::to_string(profile.steps), std::to_string(profile.hottestSteps)});
  } else if (!fit.measured) {
    text = messages::TrFormat("The run took {1} steps; the costliest attempt ({2} steps) shows no growth to measure.",
                              {std::to_string(profile.steps), std::to_string(profile.hottestSteps)});
  } else if (fit.verdict == ProfileVerdict::Linear) {
    text = messages::TrFormat(
        "The steps grow in proportion to the repeated text \"{1}\": the cost is linear.", {unit});
  } else if (fit.verdict == ProfileVerdict::Polynomial) {
    text = messages::TrFormat(
        "When the repeated text \"{1}\" gets twice as long, the steps grow about {2} times: the cost is polynomial "
        "(degree {3}).",
        {unit, std::to_string(1 << std::min(fit.degree, 20)), std::to_string(fit.degree)});
  } else {
    text = messages::TrFormat(
        "Every further \"{1}\" multiplies the steps by about {2}: the cost grows exponentially, and a slightly "
        "longer text can take longer than anyone waits.",
        {unit, Number(fit.factor, 2)});
  }
  if (profile.hottest >= 0 && fit.measured && fit.verdict != ProfileVerdict::Linear) {
    const ProfiledItem& item = profile.items[static_cast<std::size_t>(profile.hottest)];
    const std::vector<Group> groups = ScanGroups(typed);
    const bool groupRepeat = !item.text.empty() && item.text[0] == ')';
    const bool alternative = item.offset > 0 && typed[item.offset - 1] == '|';
    const Group* group = nullptr;
    if (groupRepeat) {
      for (const Group& g : groups) {
        if (g.close == item.offset) group = &g;
      }
    } else {
      group = Enclosing(groups, item.offset);
    }
    // The pattern with the group `g` (with its parentheses) in an atomic group.
    auto atomicAround = [&typed](const Group& g) {
      return typed.substr(0, g.open) + "(?>" + typed.substr(g.open, g.close + 1 - g.open) + ")" +
             typed.substr(g.close + 1);
    };
    text += ' ';
    if (groupRepeat && group != nullptr && group->alternatives) {
      text += messages::TrFormat(
          "The group {1} repeats alternatives that can match the same text, so the engine can divide the text "
          "among them in very many ways and tries them all before it gives up.",
          {typed.substr(group->open, item.offset + item.length - group->open)});
      text += ' ';
      text += messages::Tr("Merge the alternatives so that only one can match at a place, or make the group atomic.");
      profile.suggestedPattern = atomicAround(*group);
    } else if (groupRepeat && group != nullptr && group->innerRepeat) {
      text += messages::TrFormat(
          "The group {1} is a repeat nested in a repeat: the engine can divide the same text between the inner "
          "and the outer repeat in very many ways and tries them all before it gives up.",
          {typed.substr(group->open, item.offset + item.length - group->open)});
      text += ' ';
      text += messages::Tr("Make the group atomic, so that it never gives back what it matched.");
      profile.suggestedPattern = atomicAround(*group);
    } else if (alternative && group != nullptr && InsideRepeat(groups, item.offset)) {
      text += messages::TrFormat(
          "The alternative \"{1}\" in a repeated group can match the same text as another alternative, so every "
          "repetition multiplies the ways the engine tries.",
          {item.text});
      text += ' ';
      text += messages::Tr("Merge the alternatives so that only one can match at a place, or make the group atomic.");
      profile.suggestedPattern = atomicAround(*group);
    } else if (!groupRepeat && InsideRepeat(groups, item.offset) && item.length > 1) {
      text += messages::TrFormat(
          "The repeat \"{1}\" is nested in a repeat: the engine can divide the same text between the inner and "
          "the outer repeat in very many ways and tries them all before it gives up.",
          {item.text});
      text += ' ';
      text += messages::Tr("Make the inner repeat possessive, so that it never gives back what it matched.");
      profile.suggestedPattern = Possessive(typed, item.offset, item.offset + item.length);
    } else if (item.length > 1 && std::string_view("*+?}").find(item.text.back()) != std::string_view::npos) {
      text += messages::TrFormat(
          "The repeat \"{1}\" gives back characters that the items after it can match as well, so the engine "
          "tries every way of sharing the text between them.",
          {item.text});
      text += ' ';
      text += messages::Tr(
          "Make the repeat possessive where the items after it never need what it matched, or merge the "
          "neighbouring repeats into one.");
      profile.suggestedPattern = Possessive(typed, item.offset, item.offset + item.length);
    } else {
      text += messages::TrFormat("Most backtracking goes into \"{1}\".", {item.text});
    }
    if (profile.suggestedPattern == typed ||
        (!profile.suggestedPattern.empty() &&
         !(worksBetter && worksBetter(profile.suggestedPattern) && SameOutput(inputs, profile.suggestedPattern, control)))) {
      profile.suggestedPattern.clear();
    }
    if (!profile.suggestedPattern.empty()) {
      text += ' ';
      text += messages::TrFormat("For example: {1}", {profile.suggestedPattern});
    }
  }
  if (!profile.complete) text += " " + profile.incompleteReason;
  profile.explanation = std::move(text);
  return profile;
}
