/*
 * Drives TRegexMatcher through small patterns and subjects and checks what it reports: offsets,
 * sub-expression texts, the moving search start, compile errors and why a search ended. A typical
 * test sets options, pattern and subject, then calls FindNext() and reads the results from the
 * matcher before the next call replaces them. FindAll() wraps that loop for tests that need only
 * the list of matches. The last test also replaces while searching, where a badly placed search
 * start could repeat a match endlessly.
 */
#include "regex/RegexMatcher.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The defaulted comparison lets whole vectors of matches be checked in one EXPECT_EQ. The offset
// counts from 1.
struct Found {
  int offset;
  std::string text;
  bool operator==(const Found&) const = default;
};

// GoogleTest uses this to print a Found when a check fails, for example as 2:aaa.
std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.offset << ":" << f.text; }

// Every match from the start, without replacing.
std::vector<Found> FindAll(const std::string& pattern, const std::string& subject, TRegexOptions options = {}) {
  TRegexMatcher m;
  m.SetOptions(options);
  m.SetRegEx(pattern);
  m.SetSubjectText(subject);
  // A successful FindNext() has already moved the search start behind the match, so the loop keeps
  // no position of its own.
  std::vector<Found> found;
  while (m.FindNext()) found.push_back({m.GroupOffset(0), m.GroupText(0)});
  return found;
}

TEST(RegexMatcher, FindsMatchesAndMovesTheSearchStart) {
  TRegexMatcher m;
  m.SetRegEx("b");
  m.SetSubjectText("abc");
  ASSERT_TRUE(m.FindNext());
  // Positions count from 1: "b" in "abc" is at 2 with length 1, so the next search starts at 2 + 1
  // = 3.
  EXPECT_EQ(m.GroupOffset(0), 2);
  EXPECT_EQ(m.GroupLength(0), 1);
  EXPECT_EQ(m.GroupText(0), "b");
  EXPECT_EQ(m.GroupCount(), 0);
  EXPECT_EQ(m.SearchFrom(), 3);
  EXPECT_FALSE(m.FindNext());
  EXPECT_EQ(m.LastSearchEnd(), TRegexMatcher::SearchEnd::NoMatch);

  m.SetRegEx("c");
  m.SetSubjectText("abc");
  ASSERT_TRUE(m.FindNext());
  // A match on the last byte puts the start at 3 + 1 = 4, one beyond SearchTo(), so nothing is
  // left to search.
  EXPECT_EQ(m.SearchFrom(), 4);
  EXPECT_EQ(m.SearchTo(), 3);
  EXPECT_FALSE(m.FindNext());
  EXPECT_EQ(m.GroupCount(), -2);  // no engine call: the result count is -1

  m.SetSubjectText("");
  EXPECT_FALSE(m.FindNext());
}

TEST(RegexMatcher, NeverReportsAnEmptyMatch) {
  // x* can match nothing at every position of "abc", and such matches are passed over. In "baaa"
  // the empty match before the b is skipped too, and a* is then found at 2.
  EXPECT_EQ(FindAll("x*", "abc"), std::vector<Found>{});
  EXPECT_EQ(FindAll("a*", "baaa"), (std::vector<Found>{{2, "aaa"}}));
  EXPECT_EQ(FindAll("(?=a)", "aaa"), std::vector<Found>{});
}

TEST(RegexMatcher, SubExpressionsThatTookNoPart) {
  TRegexMatcher m;
  m.SetRegEx("(a)|(b)");
  m.SetSubjectText("b");
  ASSERT_TRUE(m.FindNext());
  // Group 2 took part, so the count is 2 although group 1 did not. Offset 0 marks such a group,
  // since real offsets start at 1; numbers outside the range give empty text, not an error.
  EXPECT_EQ(m.GroupCount(), 2);
  EXPECT_EQ(m.GroupText(1), "");
  EXPECT_EQ(m.GroupOffset(1), 0);
  EXPECT_EQ(m.GroupText(2), "b");
  EXPECT_EQ(m.GroupText(3), "");
  EXPECT_EQ(m.GroupText(-1), "");

  m.SetSubjectText("a");
  ASSERT_TRUE(m.FindNext());
  // The count is the highest group that took part, not the number in the pattern: here the first
  // alternative matched, so it is 1.
  EXPECT_EQ(m.GroupCount(), 1);
  EXPECT_EQ(m.GroupText(2), "");

  m.SetSubjectText("a");  // no current match
  EXPECT_EQ(m.GroupText(0), "");
}

TEST(RegexMatcher, OptionsAndPatternDropTheCompiledPatternOnlyWhenChanged) {
  TRegexMatcher m;
  m.SetOptions({preCaseLess});
  m.SetRegEx("a");
  m.SetSubjectText("A");
  ASSERT_TRUE(m.FindNext());
  EXPECT_TRUE(m.IsCompiled());
  // Setting equal options and an equal pattern keeps the compiled form, and so do a new subject
  // and replacement.
  m.SetOptions({preCaseLess});
  m.SetRegEx("a");
  m.SetSubjectText("xA");
  m.SetReplacement("q");
  EXPECT_TRUE(m.IsCompiled());
  m.SetOptions({});
  EXPECT_FALSE(m.IsCompiled());
  // Going back to the earlier options does not bring the dropped form back; the next FindNext()
  // compiles again.
  m.SetOptions({preCaseLess});
  EXPECT_FALSE(m.IsCompiled());
  EXPECT_TRUE(m.FindNext());
  EXPECT_TRUE(m.IsCompiled());
  m.SetRegEx("b");
  EXPECT_FALSE(m.IsCompiled());
}

TEST(RegexMatcher, CompileErrorsAreTheEnginesOwn) {
  struct Case {
    std::string pattern;
    std::string message;
  } cases[] = {
      {"", "TRegexMatcher.Compile() - Please specify a regular expression in RegEx first"},
      {"(abc", "TRegexMatcher.Compile() - Error in regex at offset 4: missing )"},
      {"$*", "TRegexMatcher.Compile() - Error in regex at offset 1: nothing to repeat"},
      {"a.(", "TRegexMatcher.Compile() - Error in regex at offset 3: missing )"},
      {"[a", "TRegexMatcher.Compile() - Error in regex at offset 2: missing terminating ] for character class"},
  };
  // An empty pattern is refused with a message that has no offset. The other rows carry one:
  // "(abc" fails at 4, its own length, because the missing bracket shows only at the end.
  for (const Case& c : cases) {
    TRegexMatcher m;
    m.SetRegEx(c.pattern);
    m.SetSubjectText("abc");
    try {
      m.FindNext();
      // Without this line a pattern that is accepted would pass the test unnoticed.
      ADD_FAILURE() << "no error for " << c.pattern;
    } catch (const QuorvelError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(m.IsCompiled());
  }
}

TEST(RegexMatcher, ExtraOptionRefusesUnknownEscapes) {
  TRegexMatcher m;
  m.SetRegEx("\\q");
  m.SetSubjectText("q");
  EXPECT_TRUE(m.FindNext());
  // Without preExtra, \q stands for a plain q. Changing the option forces a new compile, and the
  // error comes out of FindNext().
  m.SetOptions({preExtra});
  EXPECT_THROW(m.FindNext(), QuorvelError);
}

TEST(RegexMatcher, UnGreedyFlagsAreTheEnginesUngreedy) {
  // The option swaps the two forms: a+ now takes as little as it can and a+? as much.
  EXPECT_EQ(FindAll("a+", "aaa", {preUnGreedy}), (std::vector<Found>{{1, "a"}, {2, "a"}, {3, "a"}}));
  EXPECT_EQ(FindAll("a+?", "aaa", {preUnGreedy}), (std::vector<Found>{{1, "aaa"}}));
}

TEST(RegexMatcher, AnchoredMatchesOnlyAtEachSearchStart) {
  // After the matches at 1 and 2 the search starts at the b and fails there instead of moving on.
  EXPECT_EQ(FindAll("a", "aab", {preAnchored}), (std::vector<Found>{{1, "a"}, {2, "a"}}));
}

TEST(RegexMatcher, NamedSubExpressions) {
  TRegexMatcher m;
  m.SetRegEx("(?P<year>\\d+)");
  m.SetSubjectText("2024");
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupNumber("year"), 1);
  // Names are matched by case. An unknown one gives a negative number, which the template
  // expansion relies on to tell it from a real group.
  EXPECT_LT(m.GroupNumber("Year"), 0);
  EXPECT_EQ(m.GroupNumber("Year"), -7);
}

// The sub-expressions as the user wrote them: the rewrite of line breaks
// and anchors adds none.
TEST(RegexMatcher, CaptureCountAndNamesAreThePatternsOwn) {
  struct Case {
    const char* pattern;
    TRegexOptions options;
    // Slot 0 stands for the whole match and has no name, so the capture count is one less than the
    // size.
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"abc", {}, {""}},
      {"^(a)(?P<mid>b)?(?:c)(?P<end>$)", {preMultiLine}, {"", "", "mid", "end"}},
      {"(?P<x>.)\\R(.)\\Z$", {preSingleLine, preDollarEndOnly}, {"", "x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TRegexMatcher m;
    EXPECT_EQ(m.CaptureCount(), 0);
    m.SetOptions(c.options);
    m.SetRegEx(c.pattern);
    m.Compile();
    EXPECT_EQ(m.CaptureCount(), static_cast<int>(c.names.size()) - 1);
    EXPECT_EQ(m.GroupNames(), c.names);
  }
}

TEST(RegexMatcher, SubExpressionHundredMakesNoMatchAndSaysWhy) {
  std::string pattern;
  for (int i = 0; i < 100; ++i) pattern += "(a)";
  TRegexMatcher m;
  m.SetRegEx(pattern);
  m.SetSubjectText(std::string(100, 'a'));
  // The hundredth group does not throw: the search returns false and the reason names the limit.
  EXPECT_FALSE(m.FindNext());
  EXPECT_EQ(m.LastSearchEnd(), TRegexMatcher::SearchEnd::GaveUp);
  EXPECT_NE(m.GaveUpReason().find("99"), std::string::npos);

  // Dropping three bytes removes one "(a)".
  m.SetRegEx(pattern.substr(3));  // 99 groups fit
  m.SetSubjectText(std::string(99, 'a'));
  EXPECT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupCount(), 99);
  EXPECT_EQ(m.GroupText(99), "a");
}

// Searches that would overflow a stack end as "gave up" instead of
// crashing; so do searches past the match limit.
TEST(RegexMatcher, RunawaySearchesGiveUp) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
    const char* reason;  // part of GaveUpReason() when it gives up
  } cases[] = {
      {"(a|b)*[cd]", std::string(600 * 1024, 'a') + "c", true, nullptr},
      {"((a)|b)*c", std::string(8 * 1024 * 1024, 'a') + "c", false, "stack"},
      {"(a+)+\\d", std::string(40, 'a'), false, "match limit"},
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    m.SetRegEx(c.pattern);
    m.SetSubjectText(c.subject);
    EXPECT_EQ(m.FindNext(), c.matches) << c.pattern;
    if (c.reason != nullptr) {
      EXPECT_EQ(m.LastSearchEnd(), TRegexMatcher::SearchEnd::GaveUp) << c.pattern;
      EXPECT_NE(m.GaveUpReason().find(c.reason), std::string::npos) << m.GaveUpReason();
    }
  }
}

TEST(RegexMatcher, ZeroBytesInSubjectAndPattern) {
  // The length 3 is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(FindAll("b", std::string("a\0b", 3)), (std::vector<Found>{{3, "b"}}));
  // The engine reads the pattern up to its first zero byte.
  EXPECT_EQ(FindAll(std::string("a\0z", 3), "ab"), (std::vector<Found>{{1, "a"}}));
}

TEST(RegexMatcher, MatchingDoesNotDependOnTheProcessLocale) {
  // The locale belongs to the whole process, so the test sets it back to "C" at its end.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(FindAll("\\w+", "\xD6\xD0" "ab"), (std::vector<Found>{{3, "ab"}}));
  EXPECT_EQ(FindAll("\\s", "\x0B "), (std::vector<Found>{{2, " "}}));
  std::setlocale(LC_ALL, "C");
}

TEST(RegexMatcher, UtfModeIsRefused) {
  TRegexMatcher m;
  m.SetRegEx("(*UTF8)a");
  m.SetSubjectText("a");
  EXPECT_THROW(m.FindNext(), QuorvelError);
}

TEST(RegexMatcher, OnMatchFiresAfterTheStartMoved) {
  TRegexMatcher m;
  std::vector<int> starts;
  m.OnMatch = [&](TRegexMatcher& sender) { starts.push_back(sender.SearchFrom()); };
  m.SetRegEx("\\d");
  m.SetSubjectText("a1b2");
  while (m.FindNext()) {
  }
  // The digits are at 2 and 4; the handler already sees the start one past each.
  EXPECT_EQ(starts, (std::vector<int>{3, 5}));
}

// \K can report a match that starts after its end or before the search
// start; replacing must neither crash nor loop for ever.
TEST(RegexMatcher, KeepOutInAssertionsStaysSafe) {
  TRegexMatcher m;
  // \K inside the look-ahead sets the match start behind "ab" while the end stays in front of it.
  m.SetRegEx("(?=ab\\K)");
  m.SetSubjectText("abab");
  m.SetReplacement("-");
  int n = 0;
  while (m.FindNext() && n < 10) {
    m.ReplaceMatch();
    ++n;
  }
  EXPECT_LT(n, 10);
  EXPECT_EQ(m.SearchTo(), m.SubjectLength());

  m.SetRegEx("(?<=\\Kab)");
  // Putting "ab" back restores the matched text, so a search start that moved backwards would find
  // it again without end.
  m.SetReplacement("ab");
  m.SetSubjectText("abab");
  n = 0;
  while (m.FindNext() && n < 10) {
    m.ReplaceMatch();
    ++n;
  }
  EXPECT_LT(n, 10);
}

}  // namespace
