// Compile errors against the fixture made once beside the classic engine
// (testdata/make_compile_errors.cpp), and the patterns the classic engine
// read as plain characters where the current engine would refuse them.
#include "regex/CompileErrors.h"

#include <gtest/gtest.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regex/RegexMatcher.h"

namespace {

struct Row {
  int line;
  std::uint8_t options;
  std::string pattern;
  std::string classicOffset;  // "-" when the classic engine took the pattern
  std::string classicText;
  std::string now;            // "offset N: text" or "accepted"
};

std::string Unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The engine release the fixture was made with, from its first line.
std::string fixtureRelease;

std::vector<Row> Fixture() {
  std::ifstream in(QUORVEL_REGEX_TESTDATA "/compile_errors.tsv");
  EXPECT_TRUE(in) << "fixture missing";
  std::vector<Row> rows;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (const std::size_t at = line.find("libpcre2-8 "); n == 1 && at != std::string::npos) {
      fixtureRelease = line.substr(at + 11, line.find(' ', at + 11) - (at + 11));
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    if (f.size() != 5) {
      ADD_FAILURE() << "line " << n << " has " << f.size() << " fields";
      continue;
    }
    rows.push_back({n, static_cast<std::uint8_t>(std::stoi(f[0], nullptr, 16)), Unescaped(f[1]), f[2], f[3], f[4]});
  }
  return rows;
}

std::string CompileResult(const Row& r) {
  TRegexMatcher m;
  m.SetOptions(TRegexOptions::FromBits(r.options));
  m.SetRegEx(r.pattern);
  try {
    m.Compile();
    return "accepted";
  } catch (const QuorvelError& e) {
    const std::string lead = "TRegexMatcher.Compile() - Error in regex at ";
    const std::string what = e.what();
    return what.rfind(lead, 0) == 0 ? what.substr(lead.size()) : what;
  }
}

std::string RunningRelease() {
  char version[64] = "";
  pcre2_config(PCRE2_CONFIG_VERSION, version);
  const std::string v = version;
  return v.substr(0, v.find(' '));
}

std::string TextOf(const std::string& result) {
  const std::size_t colon = result.find(": ");
  return colon == std::string::npos ? result : result.substr(colon + 2);
}

// On the release the fixture was made with, every result is exactly the
// recorded one. Another release may put an error at another offset (the
// text stays), and may refuse with the classic text what the fixture's
// release took; and takes a few newer forms the fixture's release refused.
TEST(CompileErrors, EveryFixturePatternGivesTheRecordedResult) {
  const std::vector<Row> rows = Fixture();
  ASSERT_GT(rows.size(), 200u);
  const bool sameRelease = RunningRelease() == fixtureRelease;
  // Taken by releases from 10.43 on: the options (?aD) (no effect without
  // Unicode); [\j-\k], whose \k is an unknown escape there (a letter) and
  // a range error before.
  const std::vector<std::string> laterReleasesTake = {"(?aD)", "[\\j-\\k]"};
  for (const Row& r : rows) {
    const std::string got = CompileResult(r);
    if (sameRelease) {
      EXPECT_EQ(got, r.now) << "fixture line " << r.line;
    } else if (r.now == "accepted") {
      if (got != "accepted") {
        EXPECT_EQ(TextOf(got), r.classicText) << "fixture line " << r.line << ": " << got;
      }
    } else if (got == "accepted") {
      EXPECT_NE(std::find(laterReleasesTake.begin(), laterReleasesTake.end(), r.pattern), laterReleasesTake.end())
          << "fixture line " << r.line << " is taken";
    } else {
      EXPECT_EQ(TextOf(got), TextOf(r.now)) << "fixture line " << r.line;
    }
  }
}

// Wherever both engines refuse a pattern, the text is the classic engine's.
TEST(CompileErrors, RefusalsKeepTheClassicTexts) {
  int both = 0;
  for (const Row& r : Fixture()) {
    if (r.classicOffset == "-" || r.now == "accepted") continue;
    ++both;
    const std::size_t colon = r.now.find(": ");
    ASSERT_NE(colon, std::string::npos) << "fixture line " << r.line;
    EXPECT_EQ(r.now.substr(colon + 2), r.classicText) << "fixture line " << r.line;
  }
  EXPECT_GT(both, 150);
}

// Patterns the classic engine read as plain characters match as before.
TEST(CompileErrors, ClassicLiteralsMatchAsBefore) {
  struct Case {
    std::string pattern;
    TRegexOptions options;
    std::string subject;
    std::string found;  // the first match, or "" for a refusal
  } cases[] = {
      {"a\\jb", {}, "xajb", "ajb"},
      {"[\\j]+", {}, "xjj", "jj"},
      {"\\Qa\\j\\E\\j", {}, "a\\jj", "a\\jj"},  // nothing inside \Q...\E changes
      {"[\\B\\R]+", {}, "xBRB", "BRB"},
      {"\\8\\9", {}, "x89", "89"},
      {"a\\81", {}, "a81", "a81"},
      {"(a)\\1\\8", {}, "aa8", "aa8"},
      {"[\\d-z]+", {}, "a1-z", "1-z"},
      {"[[:alpha:]-#]+", {}, "1a-#", "a-#"},
      {"\\j", {preExtra}, "j", ""},
      {"[\\B]", {preExtra}, "B", ""},
      {"(?x) \\j # \\q", {}, "j", "j"},
      {"a{,3}", {}, "aa{,3}", "a{,3}"},  // braces that are no repeat stay text
      {"{,3}", {}, "x{,3}", "{,3}"},
      {"a{ 1 }", {}, "a{ 1 }", "a{ 1 }"},
      {"a{1, 3}b", {}, "a{1, 3}b", "a{1, 3}b"},
      {"a{2}", {}, "aaa", "aa"},
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    m.SetOptions(c.options);
    m.SetRegEx(c.pattern);
    m.SetSubjectText(c.subject);
    if (c.found.empty()) {
      EXPECT_THROW(m.FindNext(), QuorvelError) << c.pattern;
      continue;
    }
    ASSERT_TRUE(m.FindNext()) << c.pattern;
    EXPECT_EQ(m.GroupText(0), c.found) << c.pattern;
  }
}

// The offset of an error behind a spelt-out escape still counts the bytes
// as typed.
TEST(CompileErrors, OffsetsCountTheTypedPattern) {
  TRegexMatcher m;
  m.SetRegEx("\\j\\j[\\d-z](");
  try {
    m.Compile();
    ADD_FAILURE() << "no error";
  } catch (const QuorvelError& e) {
    EXPECT_STREQ(e.what(), "TRegexMatcher.Compile() - Error in regex at offset 11: missing )");
  }
}

// Syntax the classic engine did not know still follows the line-break rules.
TEST(CompileErrors, NewerGroupSyntaxKeepsTheLineBreakRules) {
  struct Case {
    std::string pattern;
    TRegexOptions options;
    std::string subject;
    int at;  // 1-based position of the first match, 0 for none
  } cases[] = {
      {"(?^)^b", {preMultiLine}, "a\nb", 0},        // (?^) turns multi-line off again
      {"(?^m)^b", {}, "a\r\nb", 4},
      {"x(*pla:$)", {preMultiLine}, "ax\r\nb", 2},  // an assertion written in words
      {"x(*pla:$)", {preMultiLine}, "ax\rb", 2},
      {"(*plb:^)b", {preMultiLine}, "a\rb", 3},
      {"(?*\\r$)", {}, "a\r", 0},                 // empty matches are never reported
      {"(?C\"$\")a$", {}, "a\r", 1},              // a callout's text is no pattern
  };
  for (const Case& c : cases) {
    TRegexMatcher m;
    m.SetOptions(c.options);
    m.SetRegEx(c.pattern);
    m.SetSubjectText(c.subject);
    const bool found = m.FindNext();
    EXPECT_EQ(found ? m.GroupOffset(0) : 0, c.at) << c.pattern;
  }
}

}  // namespace
