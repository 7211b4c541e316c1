// Character mode (preCharacters) against real Chinese text, and the byte
// mode's count of matches that cut a character.
#include "regex/CharacterMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage/CodePage.h"
#include "regex/RegexMatcher.h"

namespace {

// Code page 936 bytes of UTF-8 source text.
std::string G(std::string_view utf8) { return codepage::FromUtf8(utf8); }

// Without an option set, the matcher reads pattern and subject byte by byte.
const TRegexOptions kBytes{};
const TRegexOptions kCharacters{preCharacters};

// What one replace-all run yields, gathered by ReplaceAll for the tables below to compare.
struct RunResult {
  std::string output;                // the subject after replace-all
  std::vector<int> offsets;          // GroupOffset(0) of each match, in the subject as it then was
  std::vector<std::string> groups;   // GroupText(0) of each match
  std::int64_t cutMatches = 0;
};

// Runs FindNext and ReplaceMatch in turn until no match is left. The offsets count earlier
// replacements: with "a" replaced by "xyz" in 中a文a, the first match is at 3, and the second, at 6
// in the original text, is reported at 8.
RunResult ReplaceAll(const std::string& pattern, const std::string& subject, TRegexOptions options,
               const std::string& with = G("◆")) {
  // The subject is set before the options, so in character mode the matcher already holds the text
  // when the mode changes.
  TRegexMatcher m;
  m.SetSubjectText(subject);
  m.SetOptions(options);
  m.SetRegEx(pattern);
  m.SetReplacement(with);
  RunResult r;
  while (m.FindNext()) {
    // Offset and text are read before ReplaceMatch, which changes the subject they refer to.
    r.offsets.push_back(m.GroupOffset(0));
    r.groups.push_back(m.GroupText(0));
    EXPECT_EQ(m.GroupView(0), r.groups.back());
    // The length is in code page bytes, so it has to equal the size of the returned text, not its
    // count of characters.
    EXPECT_EQ(m.GroupLength(0), static_cast<int>(r.groups.back().size()));
    m.ReplaceMatch();
    // The end of the search range has to move with the subject as replacements lengthen or shorten
    // it.
    EXPECT_EQ(m.SearchTo(), m.SubjectLength());
  }
  // The loop also ends when a search gives up, so this check keeps an aborted search from passing
  // as "no more matches".
  EXPECT_NE(m.LastSearchEnd(), TRegexMatcher::SearchEnd::GaveUp) << m.GaveUpReason();
  r.output = m.SubjectText();
  EXPECT_EQ(m.SubjectLength(), static_cast<int>(r.output.size()));
  r.cutMatches = m.CutCharacterMatches();
  return r;
}

// One row: the input of ReplaceAll and what it has to yield. Offsets are 1-based byte positions.
// In the Chinese range row, 中文 (4 bytes) becomes ◆ (2 bytes), abc then fills 3 to 5, and 汉字 is
// found at 6.
struct Case {
  const char* what;
  std::string pattern;
  std::string subject;
  TRegexOptions options;
  // The replacement is a template, not plain text: $0 inserts the whole match, and forms such as
  // \U1 insert a group with its case changed.
  std::string with;
  std::string output;
  std::vector<int> offsets;
};

TEST(CharacterMode, ChineseTextByBytesAndByCharacters) {
  const std::string diamond = G("◆");
  const Case cases[] = {
      // 乗 is 81 5C: its second byte is a backslash.
      {"backslash, bytes", "\\\\", G("乗\\"), kBytes, "/", "\x81//", {2, 3}},
      {"backslash, characters", "\\\\", G("乗\\"), kCharacters, "/", G("乗/"), {3}},
      // 僡 is 83 61: its second byte is "a".
      {"letters, bytes", "[a-z]+", G("僡abc"), kBytes, diamond, "\x83" + diamond, {2}},
      {"letters, characters", "[a-z]+", G("僡abc"), kCharacters, diamond, G("僡◆"), {3}},
      {"dot, bytes", ".", G("中文"), kBytes, "-", "----", {1, 2, 3, 4}},
      {"dot", ".", G("中文"), kCharacters, "-", "--", {1, 2}},
      {"two dots", "..", G("中文字"), kCharacters, "-", G("-字"), {1}},
      {"class of a Chinese range", G("[一-龥]+"), G("中文abc汉字，"), kCharacters, diamond, G("◆abc◆，"), {1, 6}},
      {"class with Chinese members", G("[中字]"), G("中文字"), kCharacters, "-", G("-文-"), {1, 4}},
      {"negated class", G("[^中]"), G("中文a"), kCharacters, "-", G("中--"), {3, 4}},
      {"code point", "\\x{4E2D}", G("中文中"), kCharacters, "-", G("-文-"), {1, 4}},
      {"Han property", "\\p{Han}+", G("中文，abc字"), kCharacters, "-", G("-，abc-"), {1, 7}},
      {"caseless full-width", G("ＡＢＣ"), G("ａｂｃ ＡＢＣ"), TRegexOptions{preCharacters, preCaseLess}, "-", "- -",
       {1, 3}},
      {"full-width is not ASCII", "ABC", G("ＡＢＣ"), TRegexOptions{preCharacters, preCaseLess}, "-", G("ＡＢＣ"), {}},
      // \w, \d and \b by Unicode properties: Chinese characters are word
      // characters, full-width digits are digits.
      {"word boundaries", "\\b\\w+\\b", G("中文 abc，def"), kCharacters, "-", G("- -，-"), {1, 3, 6}},
      {"word boundaries, bytes", "\\b\\w+\\b", G("中文 abc，def"), kBytes, "-", G("中文 -，-"), {6, 9}},
      {"digits", "\\d+", G("１２3号"), kCharacters, "-", G("-号"), {1}},
      {"space", "\\s", G("中\u3000文"), kCharacters, "-", G("中-文"), {3}},
      // Look-behind sees the text inserted by earlier replacements.
      {"look-behind over inserted text", G("(?<!◆)中"), G("中中文中"), kCharacters, diamond, G("◆中文◆"), {1, 7}},
      {"look-behind of a character", G("(?<=文)."), G("文a中文b"), kCharacters, "-", G("文-中文-"), {3, 8}},
      // Bytes that are no characters pass through, or are taken as one
      // character each and given back as they were.
      {"lone bytes not covered", "b", "\x80" "b" "\xFF", kCharacters, "-", "\x80-\xFF", {2}},
      {"lone bytes covered", "a.b", "a\x80" "b" "a\x81", kCharacters, "[$0]", "[a\x80" "b]a\x81", {1}},
      {"lone lead byte at the end", ".", "\x81", kCharacters, "[$0]", "[\x81]", {1}},
      {"lead byte before a non-trail", ".", "\x81\x30" "\xFF", kCharacters, "<$0>", "<\x81><0><\xFF>", {1, 4, 7}},
      {"lone bytes are no class members", "[^a-z]", "a\x80" "b", kCharacters, "-", "a-b", {2}},
      // The line-break rules of the byte mode: CR, LF and CR LF.
      {"line starts", "^.", G("中\r\n文\r字\n汉"), TRegexOptions{preCharacters, preMultiLine}, "-",
       "-\r\n-\r-\n-", {1, 4, 6, 8}},
      {"line ends", ".$", G("中\r\n文\r字\n汉"), TRegexOptions{preCharacters, preMultiLine}, "-", "-\r\n-\r-\n-",
       {1, 4, 6, 8}},
      {"final line end", ".$", G("中文\r\n"), kCharacters, "-", G("中文\r\n"), {}},
      {"final line break", ".\\Z", G("中文\n"), kCharacters, "-", G("中-\n"), {3}},
      {"dot and line breaks", "..", G("中\r\n文"), TRegexOptions{preCharacters, preSingleLine}, "-", "--", {1, 2}},
      // Positions are code page positions of the subject as it then is.
      {"positions after replacements", "a", G("中a文a"), kCharacters, "xyz", G("中xyz文xyz"), {3, 8}},
      // Template case conversions by characters.
      {"upper case", "(\\w+)", G("ｈｅｌｌｏ"), kCharacters, "\\U1", G("ＨＥＬＬＯ"), {1}},
      {"lower case", "(\\w+)", G("ＨｅＬｌＯ"), kCharacters, "\\L1", G("ｈｅｌｌｏ"), {1}},
      {"first letter, bytes", "(.+)", G("ａｂｃ ｄｅｆ"), kBytes, "\\F1", G("ａｂｃ ｄｅｆ"), {1}},
      {"first letter", "(.+)", G("ａｂｃ ｄｅｆ"), kCharacters, "\\F1", G("Ａｂｃ ｄｅｆ"), {1}},
      {"words", "(.+)", G("ａｂｃ ｄｅｆ，ｇｈ中ｉｊ"), kCharacters, "\\I1", G("Ａｂｃ Ｄｅｆ，Ｇｈ中ｉｊ"), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r;
    // An exception is turned into a failure of this row, so that the rows after it still run.
    try {
      r = ReplaceAll(c.pattern, c.subject, c.options, c.with);
    } catch (const QuorvelError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.offsets, c.offsets) << c.what;
  }
}

// The subject's bytes lie as follows: a at 1, 文 at 2 and 3, 字 at 4 and 5, 中 at 6 and 7, the lone
// 0x80 at 8 and b at 9. The offsets and lengths expected below follow from this.
TEST(CharacterMode, GroupsAndPositionsAreInCodePageBytes) {
  TRegexMatcher m;
  m.SetOptions(kCharacters);
  // The first alternative fills groups 1 to 3; the second fills group 4 from inside its
  // look-behind, so that group lies before the match itself.
  m.SetRegEx(G("(?<x>[一-龥])(\\w)?(\\x{4E2D})|(?<=(.))b"));
  m.SetSubjectText(G("a文字中") + "\x80" "b");
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupOffset(0), 2);
  EXPECT_EQ(m.GroupLength(0), 6);
  EXPECT_EQ(m.GroupText(1), G("文"));
  EXPECT_EQ(m.GroupOffset(2), 4);
  EXPECT_EQ(m.GroupText(2), G("字"));
  EXPECT_EQ(m.GroupOffset(3), 6);
  EXPECT_EQ(m.GroupNumber("x"), 1);
  // The next search starts right behind the match: 2 + 6 = 8.
  EXPECT_EQ(m.SearchFrom(), 8);
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupOffset(0), 9);
  EXPECT_EQ(m.GroupOffset(4), 8);  // a group inside a look-behind
  EXPECT_EQ(m.GroupText(4), "\x80");
  EXPECT_FALSE(m.FindNext());
}

// Switches the mode twice in the middle of a search. The subject has 中 at 1 and 2, a at 3, 文 at 4
// and 5, 0x80 at 6 and 0x81 at 7. Neither a new pattern nor a new mode may send the search back to
// the start.
TEST(CharacterMode, ModeChangesKeepTheSubjectAndItsSearchStart) {
  TRegexMatcher m;
  const std::string text = G("中a文") + "\x80\x81";
  m.SetSubjectText(text);
  m.SetRegEx("a");
  ASSERT_TRUE(m.FindNext());
  m.SetOptions(kCharacters);  // behind the match, in characters
  EXPECT_EQ(m.SearchFrom(), 4);
  EXPECT_EQ(m.SubjectText(), text);
  m.SetRegEx(".");
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupText(0), G("文"));
  m.SetOptions(kBytes);
  // The two bytes that form no character have to come back unchanged from the trip through the
  // character mode.
  EXPECT_EQ(m.SubjectText(), text);
  EXPECT_EQ(m.SearchFrom(), 6);
  ASSERT_TRUE(m.FindNext());
  EXPECT_EQ(m.GroupText(0), "\x80");
}

TEST(CharacterMode, PatternsThatCannotBeReadAsCharactersAreRefused) {
  // The message is the expected beginning of the error text. The last row stops after the offset
  // and so leaves the engine's wording open.
  struct Refusal {
    std::string pattern;
    std::string message;
  };
  // Offsets in these messages are 0-based: 中文 fills 0 to 3, so a byte behind it is at 4, and the
  // end of 中文(a is at 6.
  const Refusal refusals[] = {
      {"a\x80", "TRegexMatcher.Compile() - Error in regex at offset 1: byte 0x80 is no character of code page 936 "
                "and cannot be matched by characters (preCharacters)"},
      {G("中文") + "\x81", "TRegexMatcher.Compile() - Error in regex at offset 4: byte 0x81 is no character of "
                          "code page 936 and cannot be matched by characters (preCharacters)"},
      // Offsets of the engine's refusals count code page bytes.
      {G("中文(a"), "TRegexMatcher.Compile() - Error in regex at offset 6: missing )"},
      {G("中\\C"), "TRegexMatcher.Compile() - Error in regex at offset 4: "},
  };
  for (const Refusal& r : refusals) {
    TRegexMatcher m;
    m.SetOptions(kCharacters);
    // The setters stand outside the try block, so the refusal has to come from FindNext, when the
    // pattern is compiled.
    m.SetRegEx(r.pattern);
    m.SetSubjectText("x");
    try {
      m.FindNext();
      ADD_FAILURE() << r.message;
    } catch (const QuorvelError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, r.message.size()), r.message);
    }
  }
  // The same patterns by bytes are taken.
  TRegexMatcher m;
  m.SetRegEx("a\x80");
  m.SetSubjectText("a\x80");
  EXPECT_TRUE(m.FindNext());
}

// Round trip over each single byte and over 126 x 208 pairs. The trail bytes start at 0x30, below
// the range of real trail bytes, so pairs that form no character are covered as well.
TEST(CharacterMode, DecodingIsLosslessForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x30; trail <= 0xFF; ++trail) {
      all += static_cast<char>(lead);
      all += static_cast<char>(trail);
    }
  }
  const std::string utf8 = regex_internal::Decode(all);
  EXPECT_EQ(regex_internal::Encode(utf8), all);
  // The length is computed from the UTF-8 text alone and has to agree with what Encode gives back.
  EXPECT_EQ(regex_internal::CodePageLength(utf8.data(), utf8.data() + utf8.size()), all.size());
  EXPECT_EQ(regex_internal::Decode(G("中")), "\u4E2D");
  EXPECT_EQ(regex_internal::Decode("\x80"), "\U0010FE80");
  // The offset is 0-based: 中文 takes 0 to 3, a is at 4 and 0xFF at 5.
  EXPECT_EQ(regex_internal::FirstLoneByte(G("中文") + "a\xFF"), 5u);
  EXPECT_EQ(regex_internal::FirstLoneByte(G("中文")), std::string::npos);
}

TEST(CharacterMode, ByteModeCountsMatchesThatCutACharacter) {
  struct CutCase {
    std::string pattern;
    std::string subject;
    std::string with;
    std::int64_t cuts;
    // False for a pattern with half a character in it, which the character mode refuses with an
    // exception.
    bool alsoByCharacters = true;  // a pattern of whole characters
  };
  // A match cut at both ends counts once: \xD0. takes the second byte of 中 (D6 D0) and the first
  // of 文 (CE C4), giving 1. The dot matches four single bytes, each with one end inside a
  // character, giving 4.
  const CutCase cases[] = {
      {"\\\\", G("乗\\"), "/", 1},
      {"[a-z]+", G("僡abc"), "-", 1},
      {".", G("中文"), "-", 4},
      {"[\\x81-\\xFE][\\x40-\\xFE]", G("中文a乗"), "-", 0},
      {"a", G("中a文a"), "xyz", 0},
      // Whole characters after a replacement that left a lone lead byte:
      // the inserted text ends at a character boundary.
      {"x", "x\x5C", "\x81", 0},
      {G("文"), G("中文"), "", 0},
      {"\xD0.", G("中文"), "", 1, false},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(ReplaceAll(c.pattern, c.subject, kBytes, c.with).cutMatches, c.cuts) << c.pattern;
    if (c.alsoByCharacters) {
      EXPECT_EQ(ReplaceAll(c.pattern, c.subject, kCharacters, c.with).cutMatches, 0) << c.pattern;
    }
  }
  // Without replacements, the same.
  TRegexMatcher m;
  // 僡a僡 is 83 61 61 83 61, so the matches are at 2, 3 and 5; the one at 3 is the real letter and
  // is not counted.
  m.SetRegEx("[a-z]");
  m.SetSubjectText(G("僡a僡"));
  while (m.FindNext()) {
  }
  EXPECT_EQ(m.CutCharacterMatches(), 2);  // the second bytes of both 僡
  // A new subject starts the count again at zero.
  m.SetSubjectText("a");
  EXPECT_EQ(m.CutCharacterMatches(), 0);
}

// Generated subjects from the bytes that decide where characters begin
// (ASCII, lead bytes, second bytes of both ranges, 0x7F, 0xFF): the count
// of a search without replacements equals the count against the boundaries
// of one walk over the whole text.
TEST(CharacterMode, CutCountMatchesOneWalkOverTheWholeText) {
  const unsigned char alphabet[] = {'a', '1', ' ', '\r', 0x40, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0xA1, 0xD6, 0xFE, 0xFF};
  const char* const patterns[] = {".", "[\\x81-\\xFE]", "[\\x40-\\x7E]+", "\\d", "a|\\x81", "[^\\xA1]{2}", "\\xFE\\xFE?"};
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 300; ++round) {
    std::string subject(1 + next() % 40, ' ');
    for (char& c : subject) c = static_cast<char>(alphabet[next() % sizeof alphabet]);
    std::vector<bool> boundary(subject.size() + 1, false);
    for (std::size_t q = 0; q <= subject.size();) {
      boundary[q] = true;
      const auto b = static_cast<unsigned char>(subject[q]);
      const bool pair = q + 1 < subject.size() && b >= 0x81 && b <= 0xFE && [&] {
        const auto t = static_cast<unsigned char>(subject[q + 1]);
        return t >= 0x40 && t <= 0xFE && t != 0x7F;
      }();
      q += pair ? 2 : 1;
    }
    for (const char* pattern : patterns) {
      TRegexMatcher m;
      m.SetRegEx(pattern);
      m.SetSubjectText(subject);
      std::int64_t expected = 0;
      while (m.FindNext()) {
        const int start = m.GroupOffset(0) - 1;
        if (!boundary[static_cast<std::size_t>(start)] || !boundary[static_cast<std::size_t>(start + m.GroupLength(0))]) {
          ++expected;
        }
      }
      EXPECT_EQ(m.CutCharacterMatches(), expected) << pattern << " round " << round;
    }
  }
}

// Option sets are handled as bit masks, so preCharacters has to take the next free bit, 0x100
// behind 0x80, and leave the values of the others alone. Nine names match the nine bits of 0x1FF.
TEST(CharacterMode, OptionKeepsTheBitsOfTheOthers) {
  EXPECT_EQ(kRegexOptionNames[preCharacters], "preCharacters");
  EXPECT_EQ(kRegexOptionNames.size(), 9u);
  EXPECT_EQ(TRegexOptions{preUnGreedy}.Bits(), 0x80);
  EXPECT_EQ(TRegexOptions{preCharacters}.Bits(), 0x100);
  EXPECT_TRUE(TRegexOptions::FromBits(0x1FF).Has(preCharacters));
}

}  // namespace
