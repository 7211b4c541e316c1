// Makes compile_errors.tsv: a set of patterns the classic 8-bit engine
// (libpcre 8.x) refuses, or that one engine takes and the other refuses,
// each compiled under the classic engine (as the matcher used to compile a
// pattern as typed) and through TRegexMatcher on the current engine.
// Run once where both libraries are installed (Debian 12):
//
//   cmake -S . -B build/fixture -DQUORVEL_COMPILE_ERROR_FIXTURE=ON
//   cmake --build build/fixture --target make_compile_errors
//   build/fixture/regex/make_compile_errors > regex/testdata/compile_errors.tsv \
//     2> regex/testdata/compile_errors_differences.txt
//
// It writes to standard error every pattern whose offset differs between the
// two engines and every pattern one takes and the other refuses.
#include <pcre.h>
// Has to come before pcre2.h, which uses it to map names such as pcre2_config to their 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "regex/RegexMatcher.h"

namespace {

// One row of the table. The same pattern can appear with different options, as \j does with and
// without kExtra, so only the two fields together identify a row.
struct Case {
  std::uint8_t options;  // TRegexOptions bits
  std::string pattern;
};

// The option's value is a bit number, so the mask is a one shifted by it.
constexpr std::uint8_t kExtra = 1u << preExtra;
constexpr std::uint8_t kExtended = 1u << preExtended;

int ClassicFlags(std::uint8_t bits) {
  // Indexed by bit number, so the order has to follow that of the TRegexOptions bits: 0x03 has
  // bits 0 and 1 set and gives PCRE_CASELESS | PCRE_MULTILINE.
  static constexpr int kFlagOfBit[8] = {PCRE_CASELESS, PCRE_MULTILINE,      PCRE_DOTALL, PCRE_EXTENDED,
                                        PCRE_ANCHORED, PCRE_DOLLAR_ENDONLY, PCRE_EXTRA,  PCRE_UNGREEDY};
  int flags = 0;
  // Eight turns cover the whole byte, so no bit is dropped and the index stays inside the table.
  for (int bit = 0; bit < 8; ++bit) {
    if ((bits >> bit) & 1u) flags |= kFlagOfBit[bit];
  }
  return flags;
}

std::vector<Case> Cases() {
  // Rows are written out in this order. Patterns that are fine sit beside close relatives that are
  // not, such as group names of 32 and 33 letters around the classic engine's limit of 32.
  std::vector<Case> c = {
      {0, "a\\"}, {0, "\\c"}, {kExtra, "\\j"}, {kExtra, "[\\j]"}, {kExtra, "a\\qb"}, {0, "\\j"}, {0, "[\\j]"},
      {0, "a{3,2}"}, {0, "a{70000}"}, {0, "a{1,70000}"}, {0, "[a"}, {0, "[]"}, {0, "[^]"}, {0, "[[:alpha:]"},
      {0, "a[b-"}, {0, "[\\B]"}, {0, "[\\R]"}, {0, "[\\X]"}, {0, "[\\N]"}, {0, "[z-a]"}, {0, "[\\xff-\\x01]"},
      {0, "*"}, {0, "*a"}, {0, "a**"}, {0, "a|*b"}, {0, "(*)"}, {0, "$*"}, {0, "^*"}, {0, "\\b*"}, {0, "x{1}+*"},
      {0, "(?:)?+*"}, {0, "a{2}{3}"}, {0, "+"}, {0, "?"}, {0, "{1}"}, {0, "a{1}{"},
      {0, "(?z)"}, {0, "(?"}, {0, "(?-z)"}, {0, "(?i-"}, {0, "(?^)"}, {0, "(?n)"}, {0, "(?^i)a"}, {0, "(?i"},
      {0, "[:alpha:]"}, {0, "[.a.]"}, {0, "[=a=]"},
      {0, "(abc"}, {0, "a.("}, {0, "((a)"}, {0, "(?:a"}, {0, "(?=a"}, {0, "(?<=a"}, {0, "(?P<n>a"},
      {0, "(a)\\2"}, {0, "(?2)"}, {0, "(?&x)"}, {0, "\\k<x>"}, {0, "(?P=x)"}, {0, "(?P>x)"}, {0, "(?(2)a)"},
      {0, "(?(<x>)a)"}, {0, "(?('x')a)"}, {0, "\\8"}, {0, "\\9"}, {0, "a\\81"}, {0, "(a)\\g{-2}"},
      {0, "(?#abc"}, {kExtended, "a#b"},
      {0, std::string(300, '(') + "a" + std::string(300, ')')},
      {0, std::string(251, '(') + "a" + std::string(251, ')')},
      {0, "(?:abcdefghij){7000}"}, {0, "(a{20000}){10}"}, {0, "((?:a{1000}){100}){10}"},
      {0, "a)"}, {0, ")"}, {0, "(a))"},
      {0, "(?<a"}, {0, "(?<"}, {0, "(?<>x)"}, {0, "(?<a!>x)"}, {0, "(?<-a>x)"},
      {0, "(?<=a+)b"}, {0, "(?<=a|bc?)d"}, {0, "(?<=x*)"}, {0, "(?<=ab?)c"}, {0, "(?<=\\R)"}, {0, "(?<=a{1,2})"},
      {0, "(?<!a.*)"}, {0, "(a+)(?<=\\1)"}, {0, "(?<=a|bc)d"}, {0, "(?<=\\X)"},
      {0, "(?(a"}, {0, "(?(1a)b)"}, {0, "(?(1"}, {0, "(a)(?(1)a|b|c)"}, {0, "(?(?x))"}, {0, "(?(?=a)b|c|d)"},
      {0, "(?R"}, {0, "(?Ra)"}, {0, "(?R1)"}, {0, "[[:foo:]]"}, {0, "[[.a.]]"}, {0, "[[=a=]]"},
      {0, "(*UTF8)a"}, {0, "(*UTF)a"}, {0, "(*UTF16)a"}, {0, "(*UCP)a"},
      {0, "\\x{100}"}, {0, "\\o{400}"}, {0, "[\\x{100}]"}, {0, "\\777"}, {0, "\\400"}, {0, "[\\777]"},
      {0, "(?(0)a)"}, {0, "\\L"}, {0, "\\l"}, {0, "\\U"}, {0, "\\u"}, {0, "\\N{name}"}, {0, "\\N{U+41}"},
      {0, "(?C256)"}, {0, "(?C12"}, {0, "(?C1x)"}, {0, "(?C\"x\")"}, {0, "(?C{x})"}, {0, "(?C\"x)"},
      {0, "(?R)"}, {0, "((?1))"}, {0, "(a|(?R))"}, {0, "(?1)(a?)"},
      {0, "(?Px)"}, {0, "(?P"}, {0, "(?P<a"}, {0, "(?P<a>x)(?P<a>y)"}, {0, "(?<a>x)(?<a>y)"},
      {0, "(?J)(?<a>x)(?<a>y)"}, {0, "\\p"}, {0, "\\p{"}, {0, "\\p{Lu"}, {0, "\\p{Foo}"}, {0, "\\pZ"},
      {0, "\\P{^Foo}"}, {0, "\\p{Lu}"},
      {0, "(?<" + std::string(33, 'a') + ">x)"}, {0, "(?<" + std::string(32, 'a') + ">x)"},
      {0, "(?(DEFINE)a|b)"}, {0, "(?(DEFINE)a)*"}, {0, "(?(DEFINE)(a))+"},
      {0, "\\g"}, {0, "\\g{"}, {0, "\\ga"}, {0, "\\g0"}, {0, "\\g{0}"}, {0, "(?+0)"}, {0, "(?-0)"}, {0, "(a)\\g{1"},
      {0, "(*ACCEPT:x)"}, {0, "(*FAIL:x)"}, {0, "(*COMMIT:x)"}, {0, "(*F:x)"},
      {0, "(*FOO)"}, {0, "(*"}, {0, "(*LIMIT_DEPTH=10)a"}, {0, "(*LIMIT_HEAP=10)a"},
      {0, "(*LIMIT_RECURSION=10)a"}, {0, "(*LIMIT_MATCH=10)a"}, {0, "(*NOTEMPTY)a"}, {0, "(*NO_JIT)a"},
      {0, "(*NO_DOTSTAR_ANCHOR)a"}, {0, "(*pla:a)"}, {0, "(*atomic:a)"}, {0, "(?*a)"}, {0, "(*sr:a)"},
      {0, "(?C99999999999)"}, {0, "\\g{99999999999}"}, {0, "(?99999999999)"}, {0, "a{99999999999}"},
      {0, "(a)\\99999999999"},
      {0, "(?&)"}, {0, "(?P>)"}, {0, "\\k<>"}, {0, "\\k{}"}, {0, "(?+)"}, {0, "(?+a)"}, {0, "(?-)"},
      {0, "(?|(?<a>x)|(?<b>y))"}, {0, "(*MARK)"}, {0, "(*:)"}, {0, "(*MARK:" + std::string(256, 'x') + ")"},
      {0, "\\c\xD6"}, {0, "\\k"}, {0, "\\ka"}, {0, "\\x{zz}"}, {0, "\\x{12"}, {0, "\\o{8}"}, {0, "\\o{12"},
      {0, "\\o"}, {0, "[a-\\d]"}, {0, "[\\d-z]"}, {0, "[%-\\w]"}, {0, "(?<1a>x)"}, {0, "(?P<1>x)"}, {0, "\\x{}"},
      {0, "\\o{}"}, {0, "a{,3}"}, {0, "a{ 1 }"}, {0, "a{1, 3}"}, {0, "(?=a\\K)"}, {0, "(?<=\\Ka)"},
      {0, "\\Ka"}, {0, "[[:<:]]a"}, {0, "(?x:a )"}, {0, "(?xx)[a b]"}, {0, "(?aD)"}, {0, "(?-x:a)"},
      {0, "\\Q"}, {0, "\\E"}, {0, "a\\Qb"}, {0, "(?i)\\Qx"}, {0, "[\\Q]\\E]"}, {0, "(?'a'x)"}, {0, "(?'a"},
      {0, "(?(VERSION>=10)a)"}, {0, "(?(R&a)b)"}, {0, "(?(Rx)a)"}, {0, "\\cé"}, {0, "\\c{"}, {0, "[\\c"},
      {0, "(?<=a(?=b))"}, {0, "(?<=(?<=a)b)"}, {0, "\\X"}, {0, "\\R+"}, {0, "\\C"}, {0, "(?<=\\C)"},
      {0, "[\\p{Lu}-z]"}, {0, "[[:alpha:]-z]"}, {0, "[a-[:digit:]]"}, {kExtra, "\\y"}, {kExtra, "[\\y]"},
      {kExtra, "\\Y"}, {kExtra, "\\8"}, {kExtra, "\\i"}, {0, "\\i"}, {kExtra, "[\\B]"}, {kExtra, "[\\R]"},
      {kExtra, "\\9"}, {kExtra, "[\\d-z]"}, {0, "(?C!x!)"}, {0, "(?i-)"}, {0, "(?<*a)b"}, {0, "(*nlb:a)b"},
      {0, "[\\w-\\d]"}, {0, "(?x)\\j"}, {0, "\\Qa\\j\\E\\j"}, {0, "[\\j-\\k]"}, {0, "\\j{2}\\9{"},
  };
  return c;
}

// The pattern in one line: printable ASCII as it is (but backslash and
// percent sign), everything else as %HH.
std::string Escaped(const std::string& s) {
  std::string out;
  // The bytes are read as unsigned because %02X would print a negative char with its sign
  // extended: 0xD6 would become FFFFFFD6 and be cut short.
  for (unsigned char b : s) {
    // A backslash passes as it is, and a percent sign is escaped so that it can only introduce a
    // hex pair. Space, tab and line breaks lie below 0x21, so "a b" becomes "a%20b" and no pattern
    // can split a column or a row.
    if (b >= 0x21 && b < 0x7F && b != '%') {
      out += static_cast<char>(b);
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main() {
  // One set of character tables serves all the classic compiles, so it is freed only after the
  // loop. It is built from the current locale, which is "C" because this program sets no other.
  const unsigned char* tables = pcre_maketables();
  // pcre2_config() is given no buffer size, so the array itself must be long enough for the
  // version text.
  char current[64] = "";
  pcre2_config(PCRE2_CONFIG_VERSION, current);
  // The header names both library versions because offsets and messages depend on them. Its lines
  // start with #, while a data row starts with two hex digits, so a reader can tell them apart.
  std::cout << "# Made by make_compile_errors.cpp on libpcre " << pcre_version() << " beside libpcre2-8 " << current
            << ".\n# Columns: options (TRegexOptions bits, hex); pattern (%HH for\n"
               "# bytes outside printable ASCII and for %); the classic engine's offset and text, or - and\n"
               "# \"accepted\"; what TRegexMatcher reports now (\"offset N: text\"), or \"accepted\".\n";
  for (const Case& c : Cases()) {
    // pcre_compile() fills in both on failure. The message is static text inside the library and
    // must not be freed.
    const char* error = nullptr;
    int offset = -1;
    // Newline is fixed to LF so the result does not depend on how the library was built, and
    // PCRE_NEVER_UTF makes a leading (*UTF8) an error.
    pcre* code = pcre_compile(c.pattern.c_str(), ClassicFlags(c.options) | PCRE_NEVER_UTF | PCRE_NEWLINE_LF, &error,
                              &offset, tables);
    // Noted before the code is freed; only whether it compiled matters, as nothing is matched
    // here.
    const bool classicTakes = code != nullptr;
    pcre_free(code);

    TRegexMatcher m;
    m.SetOptions(TRegexOptions::FromBits(c.options));
    m.SetRegEx(c.pattern);
    // Stays like this unless Compile() throws.
    std::string now = "accepted";
    try {
      m.Compile();
    } catch (const QuorvelError& e) {
      const std::string what = e.what();
      // The lead stops just before "offset", so the message for "(abc" is cut to "offset 4:
      // missing )". A message that starts differently, such as the one for an empty pattern, would
      // be kept whole.
      const std::string lead = "TRegexMatcher.Compile() - Error in regex at ";
      now = what.rfind(lead, 0) == 0 ? what.substr(lead.size()) : what;
    }
    char options[8];
    std::snprintf(options, sizeof options, "%02X", c.options);
    // The tab inside the value makes two columns in both cases, so a row has five columns whether
    // or not the classic engine took the pattern.
    const std::string classic =
        classicTakes ? std::string("-\taccepted") : std::to_string(offset) + "\t" + error;
    std::cout << options << '\t' << Escaped(c.pattern) << '\t' << classic << '\t' << now << '\n';

    const bool nowTakes = now == "accepted";
    // Shortened for the list of differences only; the table on standard output keeps the full
    // pattern.
    const std::string shown = Escaped(c.pattern).substr(0, 60);
    // When just one engine takes the pattern there is no pair of errors to compare, so the checks
    // below are for patterns both refuse.
    if (classicTakes != nowTakes) {
      std::cerr << (classicTakes ? "only classic takes  " : "only current takes  ") << shown << "   (" << now
                << ")\n";
    } else if (!classicTakes) {
      // The colon belongs to the comparison: without it, offset 1 would also agree with "offset
      // 12: ...".
      const std::string expectOffset = "offset " + std::to_string(offset) + ":";
      if (now.rfind(expectOffset, 0) != 0) {
        std::cerr << "offset differs      " << shown << "   classic " << offset << ", now " << now << "\n";
      }
      // Checked apart from the offset, so one pattern can produce both lines. The leading ": "
      // ties the search to the start of the message text, and the current message may run on after
      // the classic wording without counting as different.
      if (now.find(std::string(": ") + error) == std::string::npos) {
        std::cerr << "text differs        " << shown << "   classic \"" << error << "\", now " << now << "\n";
      }
    }
  }
  // The cast is needed because pcre_free() takes a pointer to non-const memory.
  pcre_free(const_cast<unsigned char*>(tables));
  return 0;
}
