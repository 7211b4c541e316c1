#include "codepage/CodePage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <iterator>
#include <random>

namespace {

// GBK bytes of a few characters used below.
const std::string kFullWidthUpper = "\xA3\xC1\xA3\xC2\xA3\xC3";  // ＡＢＣ
const std::string kFullWidthLower = "\xA3\xE1\xA3\xE2\xA3\xE3";  // ａｂｃ
const std::string kWithTrailA = "\x81\x61";                       // 乤: lead byte + 'a'

TEST(CodePage, LeadBytesAreTheDoubleByteRange) {
  EXPECT_FALSE(codepage::IsLeadByte(0x80));
  EXPECT_TRUE(codepage::IsLeadByte(0x81));
  EXPECT_TRUE(codepage::IsLeadByte(0xFE));
  EXPECT_FALSE(codepage::IsLeadByte(0xFF));
  EXPECT_FALSE(codepage::IsLeadByte('A'));
}

TEST(CodePage, WholeTextCaseMapsCharacterByCharacter) {
  struct Case {
    std::string text, lower, upper;
  } cases[] = {
      {"Hello World 1", "hello world 1", "HELLO WORLD 1"},
      {kFullWidthUpper, kFullWidthLower, kFullWidthUpper},
      {kFullWidthLower, kFullWidthLower, kFullWidthUpper},
      {"\xA6\xA1\xA7\xA1", "\xA6\xC1\xA7\xD1", "\xA6\xA1\xA7\xA1"},  // Greek Alpha, Cyrillic A
      // The trail byte 'a' of a double-byte character never changes.
      {kWithTrailA + "x", kWithTrailA + "x", kWithTrailA + "X"},
      {"\x81\x41Y", "\x81\x41y", "\x81\x41Y"},
      // Bytes that are no character stay as they are.
      {"\x80\xFFz", "\x80\xFFz", "\x80\xFFZ"},
      {"A\x81", "a\x81", "A\x81"},  // lone lead byte at the end
      {"\x81 a", "\x81 a", "\x81 A"},  // lead byte before a byte that cannot trail
      {"\xD6\xD0\xCE\xC4" "abc", "\xD6\xD0\xCE\xC4" "abc", "\xD6\xD0\xCE\xC4" "ABC"},  // 中文 has no case
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codepage::LowerCase(c.text), c.lower) << c.text;
    EXPECT_EQ(codepage::UpperCase(c.text), c.upper) << c.text;
  }
}

TEST(CodePage, UpperByteChangesOnlyAsciiLetters) {
  EXPECT_EQ(codepage::UpperByte('a'), 'A');
  EXPECT_EQ(codepage::UpperByte('z'), 'Z');
  EXPECT_EQ(codepage::UpperByte('A'), 'A');
  EXPECT_EQ(codepage::UpperByte('1'), '1');
  EXPECT_EQ(codepage::UpperByte(0xE1), 0xE1);
}

TEST(CodePage, AsciiClassesAreTheCLocales) {
  std::setlocale(LC_ALL, "C");
  for (int b = 0; b < 128; ++b) {
    codepage::ByteClass c = codepage::Classify(static_cast<unsigned char>(b));
    EXPECT_EQ(c.lower, std::tolower(b)) << b;
    EXPECT_EQ(c.upper, std::toupper(b)) << b;
    EXPECT_EQ(c.alnum, std::isalnum(b) != 0) << b;
    EXPECT_EQ(c.alpha, std::isalpha(b) != 0) << b;
    EXPECT_EQ(c.isLower, std::islower(b) != 0) << b;
    EXPECT_EQ(c.isUpper, std::isupper(b) != 0) << b;
    EXPECT_EQ(c.digit, std::isdigit(b) != 0) << b;
    EXPECT_EQ(c.space, std::isspace(b) != 0) << b;
    EXPECT_EQ(c.punct, std::ispunct(b) != 0) << b;
    EXPECT_EQ(c.cntrl, std::iscntrl(b) != 0) << b;
    EXPECT_EQ(c.xdigit, std::isxdigit(b) != 0) << b;
    EXPECT_EQ(c.print, std::isprint(b) != 0) << b;
    EXPECT_EQ(c.graph, std::isgraph(b) != 0) << b;
  }
}

TEST(CodePage, UpperHalfBytesArePrintableWithoutClassOrCase) {
  for (int b = 0x80; b < 0x100; ++b) {
    codepage::ByteClass c = codepage::Classify(static_cast<unsigned char>(b));
    EXPECT_EQ(c.lower, b);
    EXPECT_EQ(c.upper, b);
    EXPECT_TRUE(c.print && c.graph);
    EXPECT_FALSE(c.alnum || c.alpha || c.digit || c.space || c.punct || c.cntrl || c.xdigit || c.isLower ||
                 c.isUpper);
  }
}

TEST(CodePage, ConvertsBetweenUnicodeAndCodePage) {
  EXPECT_EQ(codepage::FromUtf8("\xE4\xB8\xAD-\xE2\x97\x86"), "\xD6\xD0-\xA1\xF4");  // 中-◆
  EXPECT_EQ(codepage::FromUtf16(u"\u6B21\r\n"), "\xB4\xCE\r\n");                // 次 CR LF
  bool lossless = false;
  EXPECT_EQ(codepage::ToUtf8("\xB5\xDA 1", &lossless), "\xE7\xAC\xAC 1");  // 第 1
  EXPECT_TRUE(lossless);
  EXPECT_EQ(codepage::ToUtf16("\x80"), u"\u20AC");  // the euro sign is a one-byte character
  EXPECT_EQ(codepage::FromUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, TextTheCodePageCannotHoldIsRefusedWithItsPlace) {
  try {
    codepage::FromUtf16(u"ab\U0001F600c");
    FAIL() << "expected UnmappableText";
  } catch (const codepage::UnmappableText& e) {
    EXPECT_EQ(e.position, 2u);
    EXPECT_EQ(e.character, U'\U0001F600');
    EXPECT_NE(std::string(e.what()).find("U+1F600"), std::string::npos);
  }
  try {
    codepage::FromUtf8("x\xE0\xB8\x81");  // Thai ko kai
    FAIL() << "expected UnmappableText";
  } catch (const codepage::UnmappableText& e) {
    EXPECT_EQ(e.position, 1u);
    EXPECT_EQ(e.character, U'\u0E01');
  }
  EXPECT_THROW(codepage::FromUtf8("\xFF\xFE"), QuorvelError);  // not UTF-8
}

TEST(CodePage, BytesThatAreNoCharacterShowAsEscapes) {
  bool lossless = true;
  EXPECT_EQ(codepage::ToUtf8("a\x81 b", &lossless), "a\\x81 b");  // lead byte before a blank
  EXPECT_FALSE(lossless);
  EXPECT_EQ(codepage::ToUtf8("\xD6", &lossless), "\\xD6");  // half a character at the end
  EXPECT_FALSE(lossless);
  EXPECT_EQ(codepage::ToUtf8("\xD6\xD0\xD6", &lossless), "\xE4\xB8\xAD\\xD6");
}

// The table-driven conversions give what the whole-text ones give, also for
// bytes that form no character, single bytes 0x80 and 0xFF, a lead byte at
// the end and text the code page cannot hold.
TEST(CodePage, StreamedAndFastConversionsAgreeWithTheWholeText) {
  std::mt19937 rng(936);
  const std::string pieces[] = {"a", "\r\n", "\xD6\xD0", "\xA3\xC1", "\x81\x61", "\x80", "\xFF", "\x81",
                                "\xA1\xF4", "\xFE\xFE", "\x81\x30", "\xAA\xA1", "\x00", "0123456789abcdefXYZ",
                                "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4"};
  codepage::Utf8Writer writer;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    bool lossless = true;
    const std::string whole = codepage::ToUtf8(bytes, &lossless);
    // A tiny flush size, so that texts are cut into many pieces.
    std::string written = "x", buffer;
    const bool streamedLossless = writer.Append(bytes, buffer, [&] { written += buffer; buffer.clear(); }, 3);
    written += buffer;
    EXPECT_EQ(written, "x" + whole) << testing::PrintToString(bytes);
    EXPECT_EQ(streamedLossless, lossless) << testing::PrintToString(bytes);
    if (lossless) {
      EXPECT_EQ(codepage::FromUtf8(whole), bytes) << testing::PrintToString(bytes);
    }
  }
  std::string out;
  EXPECT_TRUE(writer.Append("\xD6\xD0\xCE\xC4 ok", out, [] {}, 1 << 20));
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87 ok");  // 中文
  EXPECT_FALSE(writer.Append("\x81", out, [] {}, 1 << 20));
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87 ok\\x81");
  for (const char* bad : {"\xF0\x9F\x98\x80", "\xC3", "\xED\xA0\x80", "\xE0\x80\x80"}) {
    EXPECT_THROW(codepage::FromUtf8(std::string("a") + bad), QuorvelError) << testing::PrintToString(bad);
  }
}

}  // namespace
