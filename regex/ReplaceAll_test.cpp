// ReplaceAll, the replace-all loop inside the matcher, against the loop a
// caller writes with FindNext and ReplaceMatchInPlace: on generated subjects
// and many patterns, options and templates, every match (its groups, where
// the search goes on), the text left, how the last search ended and the
// count of cut characters must be the same; so must a run stopped after any
// match, and one that another thread stops inside a single search.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "regex/RegexMatcher.h"

namespace {

struct Seen {
  std::vector<std::string> matches;  // per match: offsets and texts of every group, where the search goes on
  std::string text;                  // the subject at the end
  TRegexMatcher::SearchEnd end = TRegexMatcher::SearchEnd::Match;
  std::string gaveUpReason;
  std::int64_t cuts = 0;
  bool operator==(const Seen&) const = default;
};

std::string Describe(const TRegexMatcher& m) {
  std::string d;
  for (int k = 0; k <= m.GroupCount(); ++k) {
    d += std::to_string(m.GroupOffset(k)) + ":" + std::to_string(m.GroupLength(k)) + "=" +
         std::string(m.GroupView(k)) + "|";
  }
  return d + "from " + std::to_string(m.SearchFrom()) + " orig " + std::to_string(m.OriginalSearchFrom()) +
         " to " + std::to_string(m.SearchTo());
}

struct RunSetup {
  std::string pattern;
  TRegexOptions options;
  std::string with;
  std::string subject;
  bool watched = false;
  int stopAfter = -1;  // ask for a stop after this many matches (-1: never)
  bool stopFirst = false;  // ask for a stop before the run
};

// Either loop over one setup. Without a handler (`handled` false), the
// fused loop's matches are known only by their count: `matches` then holds
// just that, as Counted makes of the other loop's.
Seen RunLoop(const RunSetup& s, bool fused, bool handled = true) {
  TRegexMatcher m;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> searched{0};
  if (s.watched || s.stopAfter >= 0 || s.stopFirst) m.Watch(&stop, &searched);
  stop = s.stopFirst;
  m.SetOptions(s.options);
  m.SetRegEx(s.pattern);
  m.SetReplacement(s.with);
  m.SetSubjectText(s.subject);
  Seen seen;
  auto found = [&](const TRegexMatcher& matcher) {
    seen.matches.push_back(Describe(matcher));
    if (static_cast<int>(seen.matches.size()) == s.stopAfter) stop = true;
  };
  if (fused) {
    struct Handler : TRegexMatcher::MatchHandler {
      explicit Handler(decltype(found)& f) : f_(f) {}
      void Found(const TRegexMatcher& matcher) override { f_(matcher); }
      decltype(found)& f_;
    } handler(found);
    std::atomic<std::int64_t> count{0};
    const TRegexMatcher::SearchEnd end = m.ReplaceAll(handled ? &handler : nullptr, &count);
    EXPECT_EQ(end, m.LastSearchEnd());
    if (!handled) seen.matches.assign(static_cast<std::size_t>(count.load()), {});
    EXPECT_EQ(count.load(), static_cast<std::int64_t>(seen.matches.size()));
    // Under a watch, the progress is at least behind the last match (a
    // search after it may have gone further).
    if (!seen.matches.empty() && (s.watched || s.stopAfter >= 0 || s.stopFirst)) {
      EXPECT_GE(searched.load(),
                std::min<std::int64_t>(m.OriginalSearchFrom(), static_cast<std::int64_t>(s.subject.size())));
      EXPECT_LE(searched.load(), static_cast<std::int64_t>(s.subject.size()));
    }
  } else {
    while (m.FindNext()) {
      found(m);
      m.ReplaceMatchInPlace();
    }
  }
  seen.end = m.LastSearchEnd();
  if (seen.end == TRegexMatcher::SearchEnd::GaveUp) seen.gaveUpReason = m.GaveUpReason();
  if (seen.end == TRegexMatcher::SearchEnd::Stopped) {
    // Taken up again match by match, from where the stopped loop left off.
    stop = false;
    while (m.FindNext()) {
      seen.matches.push_back("then " + Describe(m));
      m.ReplaceMatchInPlace();
    }
  }
  seen.cuts = m.CutCharacterMatches();
  seen.text = std::string(m.SubjectView());
  EXPECT_EQ(seen.text, m.SubjectText());
  EXPECT_EQ(m.SubjectLength(), static_cast<int>(seen.text.size()));
  m.Watch(nullptr, nullptr);
  if (!handled) seen.matches = {std::to_string(seen.matches.size()) + " matches"};
  return seen;
}

// What a run without a handler can be compared with.
Seen Counted(Seen seen) {
  seen.matches = {std::to_string(seen.matches.size()) + " matches"};
  return seen;
}

// Subjects built from pieces that the patterns below care about: digits,
// words, blanks, CR, LF and CR LF, double-byte characters, a lone lead byte.
std::vector<std::string> Subjects() {
  const char* const pieces[] = {"a",  "b",    "1",  "22",    " ",     "\r",   "\n",       "\r\n", "x",
                                "ab", "yy",   "\xD6\xD0", "\xCE\xC4", "\x81", "\xA1\xF4", "error", "ERROR",
                                "@",  ".com", "\t", "aa",   "bb",   "3 "};
  std::vector<std::string> subjects = {"", "a", "\r\n", "1", "\xD6\xD0", "x\r\n\r\ny", "1x" + std::string(30, 'a'), "aab", "aaab\r\nab",
                                       "\xD6\xD0\xCE\xC4\xA1\xF4" "1\xD6\xD0\xCE\xC4\x81\xD6\xD0\xCE\xC4\r\n\xCE\xC4"};
  unsigned seed = 2027;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 40; ++i) {
    std::string s;
    const unsigned n = 1 + next() % 24;
    // Every third subject of one-byte characters only (the first eleven
    // pieces).
    const unsigned kinds = i % 3 == 0 ? 11 : sizeof pieces / sizeof *pieces;
    for (unsigned k = 0; k < n; ++k) s += pieces[next() % kinds];
    subjects.push_back(s);
  }
  return subjects;
}

TEST(ReplaceAll, DoesWhatFindNextAndReplaceMatchDo) {
  struct Pattern {
    const char* pattern;
    TRegexOptions options;
  } patterns[] = {
      {"\\d+", {}},
      {"\\d", {}},
      {"(\\w+)@(\\w+)\\.com", {}},
      {"(?i)error", {}},
      {"error", {preCaseLess}},
      {"a|b|yy|error", {}},
      {"(\\w)\\1", {}},
      {"[\\x81-\\xFE][\\x40-\\xFE]", {}},
      {"[\\x81-\\xFE][\\x40-\\xFE]|\\d", {}},
      {"[\\x40-\\xFE][\\x81-\\xFE]", {}},
      {".", {}},
      {".", {preSingleLine}},
      {"\\x81.", {}},
      // Empty matches.
      {"x*", {}},
      {"\\b", {}},
      {"(?=a)", {}},
      {"\\d*", {}},
      {"^", {}},
      {"$", {}},
      {"^", {preMultiLine}},
      {"$", {preMultiLine}},
      {"^$", {preMultiLine}},
      // Line rules of CR, LF and CR LF.
      {"^.*$", {preMultiLine}},
      {"^.+", {preMultiLine}},
      {".*$", {preMultiLine}},
      {"\\r?\\n|\\r", {}},
      {"a$", {}},
      {"a$", {preDollarEndOnly}},
      {"\\s+$", {preMultiLine}},
      // Look-behind sees the inserted text; \G is the search start.
      {"(?<=\\d)\\s+", {}},
      {"(?<=a)b", {}},
      {"(?<![a\\d])\\w", {}},
      {"(?<=\\x81)\\x40?", {}},
      {"\\Ga", {}},
      {"\\G(a|1)", {}},
      {"\\G", {}},
      {"\\b\\w", {}},
      {"\\B", {}},
      {"\\A\\w|\\w\\z", {}},
      {"^a", {}},
      {"^\\w|b", {}},
      // Groups that take no part; \K, also in look-arounds (a match
      // reported backwards, one that ends before its search start).
      {"(a)|(b)|(1)", {}},
      {"a\\Kb", {}},
      {"(?=ab\\K)", {}},
      {"(?<=\\Ka)b", {}},
      // Verbs, anchoring, the pattern's own callouts.
      {"a+(*COMMIT)b|x", {}},
      {"(?:aa|a)(*SKIP)(?!a)b|1", {}},
      {"a|b", {preAnchored}},
      {"a(?C1)b|(?C2)1", {}},
      // Gives up.
      {"x|(a+)+\\d", {}},
      {"(?:a|b)*?(?:a|b)*?(?:a|b)*?(?:a|b)*?c|1", {}},
      // Character mode goes match by match; the result must still agree.
      {"\\w", {preCharacters}},
      {".", {preCharacters, preMultiLine}},
  };
  // Plain templates of up to 16 bytes go into the output by one move of 16.
  const char* const templates[] = {"\xA1\xF4", "", "<$0>", "$2 at $1", "\\U$0", "yyy", "\\", "\xD6",
                                   "sixteen bytes!!!", "seventeen bytes!!"};
  const std::vector<std::string> subjects = Subjects();
  int compared = 0;
  for (const Pattern& p : patterns) {
    for (std::size_t t = 0; t < sizeof templates / sizeof *templates; ++t) {
      for (std::size_t k = 0; k < subjects.size(); ++k) {
        // Every template on a few subjects, every subject with a few
        // templates; watched and stopped runs in turn.
        if ((k + t) % 3 != 0) continue;
        RunSetup s{p.pattern, p.options, templates[t], subjects[k]};
        s.watched = (k / 3) % 2 == 1;
        const Seen fused = RunLoop(s, true);
        const Seen byMatch = RunLoop(s, false);
        ASSERT_EQ(fused, byMatch) << p.pattern << " with " << templates[t] << " on subject " << k;
        // Without a handler the loop may take short cuts the handler's
        // view of each match rules out.
        ASSERT_EQ(RunLoop(s, true, false), Counted(byMatch))
            << p.pattern << " with " << templates[t] << " on subject " << k << ", no handler";
        if (k % 2 == 0) {
          // A stop asked for before the run: no search (an empty subject
          // ends before the stop is looked at), in either loop, with a
          // handler or without; taken up again, the same matches.
          RunSetup first = s;
          first.stopFirst = true;
          const Seen byMatchStopped = RunLoop(first, false);
          if (!s.subject.empty()) {
            ASSERT_EQ(byMatchStopped.end, TRegexMatcher::SearchEnd::Stopped) << p.pattern;
          }
          ASSERT_EQ(RunLoop(first, true), byMatchStopped) << p.pattern << " stopped first on " << k;
          ASSERT_EQ(RunLoop(first, true, false), Counted(byMatchStopped))
              << p.pattern << " stopped first on " << k << ", no handler";
        }
        if (fused.matches.size() >= 2) {
          s.stopAfter = static_cast<int>(k % fused.matches.size()) + 1;
          const Seen stopped = RunLoop(s, true);
          ASSERT_EQ(stopped, RunLoop(s, false)) << p.pattern << " stopped after " << s.stopAfter << " on " << k;
          if (s.stopAfter < static_cast<int>(fused.matches.size())) {
            ASSERT_EQ(stopped.end, TRegexMatcher::SearchEnd::Stopped) << p.pattern;
          }
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(ReplaceAll, StoppedAndTakenUpAgainAfterInsertingLeadBytes) {
  // A text of one-byte characters needs no count while the loop runs; taken
  // up match by match, the count must go on behind the inserted text, whose
  // lead byte would otherwise pair with the byte behind it.
  for (const char* pattern : {"b", "\\w", "b|(?<=\xD6)a"}) {
    for (const char* subject : {"bbbb", "abab", "bab\r\nbb"}) {
      for (int stopAfter = 1; stopAfter <= 3; ++stopAfter) {
        const RunSetup s{pattern, {}, "\xD6", subject, true, stopAfter};
        EXPECT_EQ(RunLoop(s, true), RunLoop(s, false)) << pattern << " on " << subject << " stopped after " << stopAfter;
      }
    }
  }
}

TEST(ReplaceAll, LongTextsAcrossStretchesAndLookBehind) {
  // Matches past many stretches of start positions, start positions that
  // need more than the quick form's limit, look-behind into replaced text.
  std::string text;
  for (int i = 0; i < 30'000; ++i) text += (i % 7 == 0 ? "aaaaaaaaaaaaaaaaaaaa " : "w12 \r\n");
  // Runs of double-byte characters between digits, breaks and lone lead
  // bytes; the template's lead byte pairs with the byte behind it.
  std::string chinese;
  for (int i = 0; i < 20'000; ++i) chinese += (i % 5 == 0 ? "\xD6\xD0\x81\xCE\xC4" : i % 3 == 0 ? "7\xA1\xF4\r\n" : "\xD6\xD0\xCE\xC4");
  const RunSetup setups[] = {
      {"(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)[xy]|\\d+", {}, "\xA1\xF4", text,
       true},
      {"(?<=\\d)\\s+", {}, "\xA1\xF4", text, true},
      {"w(?=\\d)|(?<=\xA1\xF4)\\w", {}, "\xA1\xF4", text, true},
      {"^.*$", {preMultiLine}, "\xA1\xF4", text, true},
      {"^\\w", {preMultiLine}, "<$0>", text, false},
      {"[\\x81-\\xFE][\\x40-\\xFE]", {}, "\xA1\xF4", chinese, true},
      {"[\\x81-\\xFE][\\x40-\\xFE]", {}, "\xD6", chinese, false},
  };
  for (const RunSetup& s : setups) {
    const Seen fused = RunLoop(s, true);
    const Seen byMatch = RunLoop(s, false);
    EXPECT_EQ(fused, byMatch) << s.pattern;
    EXPECT_EQ(RunLoop(s, true, false), Counted(byMatch)) << s.pattern << ", no handler";
    EXPECT_GT(fused.matches.size(), 1000u) << s.pattern;
  }
}

TEST(ReplaceAll, MatchesMoreThanAStretchApart) {
  // Searches that find nothing in the stretch of start positions they begin
  // with and go on in the next ones, watched (in stretches) or not; the
  // progress between stretches is checked by RunLoop.
  std::string text;
  for (int i = 0; i < 5; ++i) text += std::string(70'000 + 9'000 * i, 'w') + "12a\r\n3\r\n";
  for (const char* pattern : {"\\d|zz", "\\d+(?:a|b)?", "^w*\\d$"}) {
    for (const bool watched : {true, false}) {
      const RunSetup s{pattern, {preMultiLine}, "\xA1\xF4", text, watched};
      const Seen byMatch = RunLoop(s, false);
      EXPECT_EQ(RunLoop(s, true), byMatch) << pattern;
      EXPECT_EQ(RunLoop(s, true, false), Counted(byMatch)) << pattern << ", no handler";
      EXPECT_GE(byMatch.matches.size(), 5u) << pattern;
    }
  }
}

TEST(ReplaceAll, AStopFromAnotherThreadEndsOneLongSearch) {
  // One start position whose search alone takes far longer than the test
  // waits; the matches before it stay replaced. With a long text behind it,
  // the search begins on a stretch of start positions shorter than the text.
  for (const std::string& tail : {std::string(), std::string(100'000, 'e')}) {
    TRegexMatcher m;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> searched{0};
    m.Watch(&stop, &searched);
    m.SetRegEx("x|[ab]*[ab]*[ab]*[cd]");
    m.SetReplacement("-");
    std::string ab;
    for (int i = 0; i < 2000; ++i) ab += "ab";
    m.SetSubjectText("xxx" + ab + tail);
    // No handler: the count of matches, published now and then, must show
    // all three while the long search runs.
    std::atomic<std::int64_t> found{0};
    auto run = std::async(std::launch::async, [&] { return m.ReplaceAll(nullptr, &found); });
    // Generous limits: the machine may be slow.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (found.load() < 3 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(found.load(), 3) << "the count did not show while the search ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the search did not stop";
      std::abort();  // the thread still holds references to this frame
    }
    EXPECT_EQ(run.get(), TRegexMatcher::SearchEnd::Stopped);
    EXPECT_EQ(found.load(), 3);
    EXPECT_EQ(m.SubjectText(), "---" + ab + tail);
    m.Watch(nullptr, nullptr);
  }
}

}  // namespace
