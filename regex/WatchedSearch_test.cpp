// A watched matcher (one a stop may be asked of) searches first in a quick
// form, a stretch of start positions at a time, and searches again in the
// stoppable form wherever a start position needs more than a little work.
// Whatever form finds them, the matches and the replaced text must be those
// of an unwatched matcher; and the output must grow past any reservation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "regex/OutputBuffer.h"
#include "regex/RegexMatcher.h"

namespace {

struct Outcome {
  std::vector<std::pair<int, std::string>> matches;  // offset, text
  std::string replaced;                              // the subject after replacing each match
  TRegexMatcher::SearchEnd end = TRegexMatcher::SearchEnd::Match;
  bool operator==(const Outcome&) const = default;
};

Outcome ReplaceAll(const std::string& pattern, const std::string& subject, TRegexOptions options, bool watched) {
  TRegexMatcher m;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> searched{0};
  if (watched) m.Watch(&stop, &searched);
  m.SetOptions(options);
  m.SetRegEx(pattern);
  m.SetReplacement("<$0>");
  m.SetSubjectText(subject);
  Outcome r;
  while (m.FindNext()) {
    r.matches.emplace_back(m.GroupOffset(0), m.GroupText(0));
    m.ReplaceMatchInPlace();
  }
  r.end = m.LastSearchEnd();
  r.replaced = std::string(m.SubjectView());
  EXPECT_EQ(r.replaced, m.SubjectText());
  if (watched) m.Watch(nullptr, nullptr);
  return r;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WatchedSearch, FindsWhatAnUnwatchedSearchFinds) {
  // Start positions that each need thousands of steps (more than the quick
  // form is given), between matches and before the first.
  const std::string heavy = Repeat("aaaaaaaaaaaaaa ", 40);
  // Beyond the first stretches of start positions (64 KiB each): matches
  // only far in, one across a stretch's end, one starting right at it.
  std::string far(200'000, '.');
  far.replace(65'533, 6, "key=1;");
  far.replace(131'075, 4, "k=9;");
  far.replace(190'000, 6, "key=7;");
  far += "key=0";
  std::string runaway(41, 'a');  // x and forty a
  runaway[0] = 'x';
  struct Case {
    const char* pattern;
    std::string subject;
    TRegexOptions options;
  } cases[] = {
      {"(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)[xy]|a{14} ", heavy, {}},
      {"(?:a|a)*[xy]|b", heavy + "b" + heavy + "aax", {}},
      {"(a|b)*[cd]", Repeat("ab", 5000) + "c" + Repeat("ba", 3000) + "d", {}},
      {"k(?:ey)?=(\\d+);", far, {}},
      {"(?<=\\.)k\\w*=\\d", far, {}},
      {"\\bkey=\\d+(?!;)", far, {}},
      {"(?:key|k)=\\d+;$", far + ";", {}},
      {"^(\\w+)=(\\d+)$|x+", "a=1\r\nbb=22\nxx\r\nc=3", {preMultiLine}},
      // Whole searches: anchored, \G, and verbs that end a search early.
      {"(?:a|a)*b|a", "aaab aaaa", {preAnchored}},
      {"\\Ga|b", "aab ab", {}},
      {"a+(*COMMIT)b|x", "xaaac aab", {}},
      {"(?:aa|a)(*SKIP)(?!a)b|c", "aaab aabc", {}},
      // Gives up at the same start position either way.
      {"x|(a+)+\\d", runaway, {}},
  };
  for (const Case& c : cases) {
    const Outcome unwatched = ReplaceAll(c.pattern, c.subject, c.options, false);
    const Outcome watched = ReplaceAll(c.pattern, c.subject, c.options, true);
    EXPECT_EQ(watched, unwatched) << c.pattern;
    EXPECT_FALSE(unwatched.matches.empty()) << c.pattern;
  }
  // Spot checks against hand results.
  // (Offsets into the text as replaced so far: each replacement adds two.)
  const Outcome keys = ReplaceAll("k(?:ey)?=(\\d+);", far, {}, true);
  using Match = std::pair<int, std::string>;
  EXPECT_EQ(keys.matches, (std::vector<Match>{{65'534, "key=1;"}, {131'078, "k=9;"}, {190'005, "key=7;"}}));
  EXPECT_EQ(ReplaceAll("x|(a+)+\\d", runaway, {}, true).end, TRegexMatcher::SearchEnd::GaveUp);
}

TEST(WatchedSearch, ReportsProgressBetweenStretches) {
  // No match at all: the search passes stretch after stretch.
  TRegexMatcher m;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> searched{0};
  m.Watch(&stop, &searched);
  m.SetRegEx("(?:q|z)\\d");
  m.SetSubjectText(std::string(300'000, 'a') + "z1");
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupOffset(0), 300'001);
  EXPECT_GT(searched.load(), 200'000);
  // A stop asked for before the search ends it before the first stretch.
  stop = true;
  m.SetSubjectText(std::string(300'000, 'a'));
  EXPECT_FALSE(m.FindNext());
  EXPECT_EQ(m.LastSearchEnd(), TRegexMatcher::SearchEnd::Stopped);
  m.Watch(nullptr, nullptr);
}

TEST(WatchedSearch, OutputGrowsPastItsReservation) {
  // Every byte becomes many: the output is far longer than the room first
  // reserved for it (twice the text), so it is moved to larger reservations.
  std::string text = Repeat("ab\r\n", 100'000);
  TRegexMatcher m;
  m.SetRegEx("b");
  const std::string long_template(50, 'x');
  m.SetReplacement(long_template + "$0");
  m.SetSubjectText(text);
  std::string expected;
  for (char c : text) {
    if (c == 'b') expected += long_template;
    expected += c;
  }
  while (m.FindNext()) m.ReplaceMatchInPlace();
  EXPECT_EQ(m.SubjectView(), expected);
  EXPECT_EQ(m.SubjectText(), expected);
  // The text read whole can be searched and replaced on.
  m.SetRegEx("a");
  m.SetReplacement("");
  m.SetSubjectText(m.SubjectText());
  while (m.FindNext()) m.ReplaceMatchInPlace();
  EXPECT_EQ(m.SubjectLength(), static_cast<int>(expected.size() - 100'000));
}

TEST(WatchedSearch, OutputBufferKeepsEveryByteAsItGrows) {
  regex_internal::OutputBuffer b;
  EXPECT_TRUE(b.Empty());
  b.Append("", 0);
  EXPECT_TRUE(b.Empty());
  b.Reserve(10);
  std::string expected;
  for (int i = 0; i < 200'000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    b.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(b.View(), expected);
  b.Release();
  EXPECT_EQ(b.Size(), 0u);
  // Growing without a reservation first.
  b.Append(std::string(5 << 20, 'q'));
  EXPECT_EQ(b.Size(), std::size_t{5} << 20);
  EXPECT_EQ(b.View().find_first_not_of('q'), std::string_view::npos);
}

}  // namespace
