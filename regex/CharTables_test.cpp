#include "regex/CharTables.h"

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <clocale>
#include <cstring>

namespace {

codepage::ByteClass CLocaleClass(unsigned char b) {
  codepage::ByteClass c{};
  c.lower = static_cast<unsigned char>(std::tolower(b));
  c.upper = static_cast<unsigned char>(std::toupper(b));
  c.alnum = std::isalnum(b);
  c.alpha = std::isalpha(b);
  c.isLower = std::islower(b);
  c.isUpper = std::isupper(b);
  c.digit = std::isdigit(b);
  c.space = std::isspace(b);
  c.punct = std::ispunct(b);
  c.cntrl = std::iscntrl(b);
  c.xdigit = std::isxdigit(b);
  c.print = std::isprint(b);
  c.graph = std::isgraph(b);
  return c;
}

// With the C locale's answers the layout must equal the engine's own
// table builder byte for byte, but for the vertical tab, which is no space
// for \s: that pins down the layout we rely on.
TEST(CharTables, LayoutEqualsTheEnginesOwnBuilderButForTheVerticalTab) {
  std::setlocale(LC_ALL, "C");
  std::vector<unsigned char> ours = regex_internal::LayOutCharTables(CLocaleClass);
  std::uint32_t tablesLength = 0;
  pcre2_config(PCRE2_CONFIG_TABLES_LENGTH, &tablesLength);
  ASSERT_EQ(ours.size(), tablesLength);
  const unsigned char* made = pcre2_maketables(nullptr);
  std::vector<unsigned char> theirs(made, made + ours.size());
  pcre2_maketables_free(nullptr, made);
  const std::size_t spaceBitmapByte = 512 + 0x0B / 8;  // the space bitmap leads the class bitmaps
  const std::size_t typeByte = 512 + 320 + 0x0B;
  theirs[spaceBitmapByte] &= static_cast<unsigned char>(~(1u << (0x0B % 8)));
  theirs[typeByte] &= static_cast<unsigned char>(~0x01u);  // the type table's space bit
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "table byte " << i;
}

int MatchAt(const char* pattern, const std::string& subject) {
  const std::vector<unsigned char> tables = regex_internal::CodePageCharTables();
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_character_tables(context, tables.data());
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                                 context);
  EXPECT_NE(re, nullptr) << error;
  pcre2_match_data* match = pcre2_match_data_create(15, nullptr);
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match, nullptr);
  const int at = rc > 0 ? static_cast<int>(pcre2_get_ovector_pointer(match)[0]) : -1;
  pcre2_match_data_free(match);
  pcre2_code_free(re);
  pcre2_compile_context_free(context);
  return at;
}

TEST(CharTables, ClassesFollowTheCodePageAnswers) {
  struct Case {
    const char* pattern;
    std::string subject;
    int at;
  } cases[] = {
      {"\\s", "\x0B \t", 1},            // the vertical tab is no white space
      {"\\S", "\x0B", 0},
      {"[\\s]", "\x0B\n", 1},
      {"\\w", "\xD6\xD0_", 2},          // GBK bytes are no word characters
      {"[[:graph:]]", " \xD6", 1},      // but they are graphic
      {"[[:punct:]]", "\xD6!", 1},
      {"(?i)\xD6", "\xF6", -1},         // and have no case
      {"(?i)k", "K", 0},
      {"\\d", "\xB3" "3", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchAt(c.pattern, c.subject), c.at) << c.pattern;
}

}  // namespace
