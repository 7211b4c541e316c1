/*
 * Checks the replacement-template language by running whole replacements and comparing the
 * resulting subject. ReplaceAll() sets up a matcher and alternates FindNext() with ReplaceMatch(),
 * and ExpectReplaced() feeds it tables of cases. The later tests mostly use a matcher directly, to
 * look at its state after a replacement, the OnReplace hook and a template expanded without a
 * match. As replacing edits the subject held by the matcher, later searches see the inserted text
 * in front of them.
 */
#include <gtest/gtest.h>

#include "regex/RegexMatcher.h"

namespace {

// Replaces every match as the test run does and returns the subject.
std::string ReplaceAll(const std::string& pattern, const std::string& subject, const std::string& replacement,
                       TRegexOptions options = {}) {
  TRegexMatcher m;
  m.SetOptions(options);
  m.SetRegEx(pattern);
  m.SetReplacement(replacement);
  m.SetSubjectText(subject);
  while (m.FindNext()) m.ReplaceMatch();
  return m.SubjectText();
}

struct ReplaceCase {
  std::string pattern, subject, replacement, expected;
};

void ExpectReplaced(const std::vector<ReplaceCase>& cases) {
  for (const ReplaceCase& c : cases) {
    // The pattern and template are added to the message because all rows fail on this same line.
    EXPECT_EQ(ReplaceAll(c.pattern, c.subject, c.replacement), c.expected) << c.pattern << " / " << c.replacement;
  }
}

TEST(ReplaceTemplate, References) {
  // Builds "(a)(b)...(j)" and "abcdefghij". With ten groups $10 passes the check 1 * 10 + 0 <= 10
  // and gives "j"; with one group it is $1 followed by a 0.
  std::string tenGroups, tenLetters;
  for (char c = 'a'; c < 'k'; ++c) {
    tenGroups += std::string("(") + c + ")";
    tenLetters += c;
  }
  // Unknown names differ by form: ${v} stays as typed, while \g<v> vanishes. A huge number such as
  // 99999999999 is held at INT_MAX, which is above the group count, so it inserts nothing.
  ExpectReplaced({
      {"b", "abc", "[$0]", "a[b]c"},
      {"(\\d+)-(\\d+)", "2024-05", "$2/$1", "05/2024"},
      {"a", "aa", "X", "XX"},
      {"(a)", "a", "${1}0", "a0"},
      {"(a)", "a", "$10", "a0"},  // one sub-expression: the second digit is text
      {tenGroups, tenLetters, "$10", "j"},
      {tenGroups, tenLetters, "\\10", "j"},
      {"(a)(b)", "ab", "$5", ""},
      {"(a)(b)", "ab", "${12}", ""},
      {"(a)|(b)", "b", "<$1>", "<>"},  // took no part
      {"(?P<w>\\w+)", "ab cd", "[\\g<w>]", "[ab] [cd]"},
      {"(?P<w>\\w+)", "ab cd", "[\\G<w>]", "[ab] [cd]"},
      {"(?P<w>\\w+)", "ab cd", "[${w}]", "[ab] [cd]"},
      {"(?P<w>\\w+)", "ab cd", "[${v}]", "[${v}] [${v}]"},
      {"(?P<w>\\w+)", "ab cd", "[\\g<v>]", "[] []"},
      {"(?P<w>\\w+)", "ab", "\\g<w", "\\g<w"},   // no closing >
      {"(?P<w>\\w+)", "ab", "\\g<1>", "\\g<1>"},  // no name start
      {"(?P<w>\\w+)", "ab", "\\gx", "\\gx"},
      {"x", "x", "$$", "$"},
      {"x", "x", "\\$", "$"},
      {"x", "x", "\\\\", "\\"},
      {"x", "x", "a$", "a$"},
      {"x", "x", "a\\", "a\\"},
      {"x", "x", "\\n", "\\n"},
      {"x", "x", "$x", "$x"},
      {"x", "x", "${}", "${}"},
      {"x", "x", "${0", "${0"},
      {"x", "x", "\\{0}", "\\{0}"},  // braces only after a dollar
      {"x", "x", "${", "${"},
      {"(x)", "x", "${99999999999}", ""},
      {"(x)", "x", "\\\\1", "\\1"},
      {"\\d", "a1b2", "", "ab"},
      {"(\\$)", "$", "$1$1", "$$"},  // inserted text is never scanned again
      {"(\\\\1)", "\\1", "$1", "\\1"},
  });
}

TEST(ReplaceTemplate, CaseConversions) {
  // Capital and small selector letters act alike. \F0 on \w+ gives "Red Apple" because each word
  // is its own match, while (.+) matches both words at once and changes only the first letter.
  ExpectReplaced({
      {"\\w+", "red apple", "\\U0", "RED APPLE"},
      {"\\w+", "red apple", "\\u0", "RED APPLE"},
      {"\\w+", "RED APPLE", "\\L0", "red apple"},
      {"\\w+", "RED APPLE", "\\l0", "red apple"},
      {"\\w+", "red apple", "\\F0", "Red Apple"},
      {"(.+)", "red apple", "\\F1", "Red apple"},
      {"(.+)", "red apple", "\\I1", "Red Apple"},
      {"(.+)", "red apple", "\\i1", "Red Apple"},
      {"x", "x", "\\Ux", "\\Ux"},
      {"(.+)", "\xA3\xE1\xA3\xE2", "\\U1", "\xA3\xC1\xA3\xC2"},  // full-width letters
      {"(.+)", "\x81\x61x", "\\U1", "\x81\x61X"},               // the trail byte 'a' stays
  });
}

TEST(ReplaceTemplate, CapitalizeFunctions) {
  struct Case {
    // An apostrophe neither starts a word nor ends the wait for one: "'tis" becomes "'Tis", but
    // the n in "rock'n" stays small. A digit does end the wait, so "1st" is unchanged, and a slash
    // or colon is no separator.
    std::string text, first, words;
  } cases[] = {
      {"rock'n-roll", "Rock'n-roll", "Rock'n-Roll"},
      {"'tis", "'tis", "'Tis"},
      {"a/b", "A/b", "A/b"},
      {"1st place", "1st place", "1st Place"},
      {"(abc)", "(abc)", "(Abc)"},
      {"HELLO wORLD", "Hello world", "Hello World"},
      {"\xD6\xD0x y", "\xD6\xD0x y", "\xD6\xD0X Y"},  // a double-byte character leaves the flag
      {"a\tb?c[d{e", "A\tb?c[d{e", "A\tB?C[D{E"},
      {"a:b;c=d@e", "A:b;c=d@e", "A:b;c=d@e"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TRegexMatcher::CapitalizeFirst(c.text), c.first) << c.text;
    EXPECT_EQ(TRegexMatcher::CapitalizeWords(c.text), c.words) << c.text;
  }
}

TEST(ReplaceTemplate, ReplacingMovesTheSearchBehindTheInsertedText) {
  TRegexMatcher m;
  m.SetRegEx("(\\d+)-(\\d+)");
  m.SetReplacement("$2/$1");
  m.SetSubjectText("2024-05");
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.ReplaceMatch(), "05/2024");
  // The seven inserted bytes start at 1, so the search goes on at 1 + 7 = 8, beyond the end at 7.
  // Replacing also ends the current match, hence the count of -1.
  EXPECT_EQ(m.SearchFrom(), 8);
  EXPECT_EQ(m.SearchTo(), 7);
  EXPECT_EQ(m.GroupCount(), -1);
  EXPECT_FALSE(m.FindNext());
}

TEST(ReplaceTemplate, LookBehindSeesTheInsertedText) {
  // The first a becomes X, and the second then has an X in front of it and is left alone.
  EXPECT_EQ(ReplaceAll("(?<!X)a", "aa", "X"), "Xa");
  EXPECT_EQ(ReplaceAll("\\ba", "aaa", "-"), "---");  // each "-" makes a new word start
  // The first a is at a word boundary and stays, the second is replaced, and the new "-" makes a
  // boundary before the third.
  EXPECT_EQ(ReplaceAll("\\Ba", "aaa", "-"), "a-a");
  EXPECT_EQ(ReplaceAll("(?<=(?<=ab)c)d", "abcdabcd", "X"), "abcXabcX");
  // Nested look-behinds reaching further back than the engine reports.
  std::string far(300, 'x');
  EXPECT_EQ(ReplaceAll("(?<=(?<=q.{200})y{50})z|x", "q" + far + "y", "y"), "q" + std::string(300, 'y') + "y");
  // ^ and \A only ever match at the true start, however much text was
  // replaced in front.
  EXPECT_EQ(ReplaceAll("\\Aa|^a|b", "abab" + std::string(100, 'b') + "a", "c"),
            "cca" + std::string(101, 'c') + "a");
  EXPECT_EQ(ReplaceAll("(?<=^a)b|x", std::string(200, 'x') + "ab", "a"), std::string(200, 'a') + "ab");
}

TEST(ReplaceTemplate, OnReplaceMayChangeTheInsertedText) {
  TRegexMatcher m;
  m.SetRegEx("\\d");
  m.SetReplacement("#");
  // The handler gets the expanded text by reference before it is inserted, while the match can
  // still be read: "#" becomes "#1". The added digit is not found again, as the search continues
  // behind it.
  m.OnReplace = [](TRegexMatcher& sender, std::string& with) { with += sender.GroupText(0); };
  m.SetSubjectText("a1b2");
  while (m.FindNext()) m.ReplaceMatch();
  EXPECT_EQ(m.SubjectText(), "a#1b#2");
}

TEST(ReplaceTemplate, WithoutAMatchReferencesVanish) {
  TRegexMatcher m;
  m.SetRegEx("(a)");
  m.SetReplacement("<$1\\g<x>$$>");
  m.SetSubjectText("b");
  EXPECT_FALSE(m.FindNext());
  // $1 has no text to insert and the pattern has no name x, so both are erased; $$ needs no match
  // and still gives one dollar.
  EXPECT_EQ(m.ExpandTemplate(), "<$>");
  EXPECT_EQ(m.ReplaceMatch(), "");  // no current match: nothing happens
  EXPECT_EQ(m.SubjectText(), "b");
}

}  // namespace
