#include "codepage/CodePage.h"
#include "codepage/CharacterTables.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// The tables are made when the program is built; the ICU the program runs
// with must give the same ones (a newer ICU that maps differently would
// show here, not as a wrong character in some text).
TEST(CodePage, BuiltInTablesAreTheOnesIcuGivesNow) {
  namespace t = codepage::tables;
  const t::Contents now = t::TablesFromIcu();
  auto same = [](const auto& made, const auto* built) {
    return std::equal(made.begin(), made.end(), built);
  };
  EXPECT_TRUE(same(now.pairUnits, t::kPairUnits));
  EXPECT_TRUE(same(now.pairUtf8, t::kPairUtf8));
  EXPECT_TRUE(same(now.codePoints, t::kCodePoints));
  EXPECT_TRUE(same(now.pairLower, t::kPairLower));
  EXPECT_TRUE(same(now.pairUpper, t::kPairUpper));
  // A few known entries, so that two wrong tables cannot agree unseen.
  EXPECT_EQ(t::kPairUnits[(0xD6 - 0x81) * 256 + 0xD0], u'\u4E2D');  // 中
  EXPECT_EQ(t::kCodePoints[0x4E2D], 0xD6D0);
  EXPECT_EQ(t::kPairUtf8[(0xD6 - 0x81) * 256 + 0xD0], 3u | 0xE4u << 8 | 0xB8u << 16 | 0xADu << 24);
  EXPECT_EQ(t::kPairLower[(0xA3 - 0x81) * 256 + 0xC1], 0xA3E1);  // Ａ -> ａ
  EXPECT_EQ(t::kPairUpper[(0xA3 - 0x81) * 256 + 0xE1], 0xA3C1);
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
  // A character ICU would drop without a word (the soft hyphen) is refused
  // by both conversions, and so is a lone surrogate.
  for (const std::u16string& text : {std::u16string(u"a\u00ADb"), std::u16string{u'a', char16_t{0xD800}, u'b'}}) {
    try {
      codepage::FromUtf16(text);
      FAIL() << "expected UnmappableText";
    } catch (const codepage::UnmappableText& e) {
      EXPECT_EQ(e.position, 1u);
      EXPECT_EQ(e.character, static_cast<char32_t>(text[1]));
    }
  }
  EXPECT_THROW(codepage::FromUtf8("a\xC2\xAD" "b"), codepage::UnmappableText);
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


// ICU's own answer for one short text, character by character as the
// converter reads it: the reference the tables must give back exactly.
// Bytes that are no character become "\xNN", as the program shows them.
std::u16string IcuToUtf16(std::string_view bytes, bool& lossless) {
  lossless = true;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cv = ucnv_open("windows-936", &status);
  ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string out;
  const char* source = bytes.data();
  while (true) {
    UChar chunk[16];
    UChar* target = chunk;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cv, &target, chunk + 16, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    out.append(reinterpret_cast<const char16_t*>(chunk), static_cast<std::size_t>(target - chunk));
    if (U_SUCCESS(status)) break;
    char bad[8];
    int8_t badLength = sizeof bad;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(cv, bad, &badLength, &ignored);
    lossless = false;
    for (int8_t k = 0; k < badLength; ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bad[k]));
      for (const char* h = hex; *h != 0; ++h) out += static_cast<char16_t>(*h);
    }
    ucnv_reset(cv);
  }
  ucnv_close(cv);
  return out;
}

std::string Utf8Of(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Every one- and two-byte sequence, each between ASCII neighbours, converts
// as ICU converts it (the tables are made from ICU in bulk), by every path.
TEST(CodePage, EverySequenceConvertsAsTheConverterReadsIt) {
  codepage::Utf8Writer writer;
  for (int lead = 0; lead < 0x100; ++lead) {
    for (int trail = lead >= 0x81 && lead <= 0xFE ? 0 : 0x100; trail <= 0x100; ++trail) {
      std::string bytes = "a";
      bytes += static_cast<char>(lead);
      if (trail < 0x100) bytes += static_cast<char>(trail);
      bytes += "z";
      bool whole = true;
      const std::u16string expected = IcuToUtf16(bytes, whole);
      bool lossless = true;
      ASSERT_EQ(codepage::ToUtf16(bytes, &lossless), expected) << testing::PrintToString(bytes);
      EXPECT_EQ(lossless, whole) << testing::PrintToString(bytes);
      std::string written;
      EXPECT_EQ(writer.Append(bytes, written, [] {}, 1 << 20), whole) << testing::PrintToString(bytes);
      ASSERT_EQ(written, Utf8Of(expected)) << testing::PrintToString(bytes);
      if (whole) {
        ASSERT_EQ(codepage::FromUtf8(written), bytes) << testing::PrintToString(bytes);
      }
    }
  }
}

// Every BMP character goes to the code page as ICU sends it, or is refused
// where ICU has no bytes for it; nothing is substituted. ICU writes nothing
// at all for some characters it may ignore (U+00AD, the soft hyphen): those
// are refused too, since nothing may be lost.
TEST(CodePage, EveryCharacterGoesToTheCodePageAsTheConverterSendsIt) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cv = ucnv_open("windows-936", &status);
  ucnv_setFromUCallBack(cv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(cv, false);
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const UChar unit = static_cast<UChar>(c);
    char expected[8];
    status = U_ZERO_ERROR;
    ucnv_reset(cv);
    const int32_t n = ucnv_fromUChars(cv, expected, sizeof expected, &unit, 1, &status);
    const std::string utf8 = "x" + Utf8Of(std::u16string(1, static_cast<char16_t>(c)));
    if (U_SUCCESS(status) && n > 0) {
      ASSERT_EQ(codepage::FromUtf8(utf8), "x" + std::string(expected, static_cast<std::size_t>(n))) << static_cast<unsigned>(c);
      const std::u16string wide{u'x', static_cast<char16_t>(c)};
      ASSERT_EQ(codepage::FromUtf16(wide), "x" + std::string(expected, static_cast<std::size_t>(n)))
          << static_cast<unsigned>(c);
    } else {
      EXPECT_THROW(codepage::FromUtf16(std::u16string(1, static_cast<char16_t>(c))), codepage::UnmappableText)
          << static_cast<unsigned>(c);
      try {
        codepage::FromUtf8(utf8);
        FAIL() << "expected UnmappableText for " << static_cast<unsigned>(c);
      } catch (const codepage::UnmappableText& e) {
        EXPECT_EQ(e.position, 1u);
        EXPECT_EQ(e.character, c);
      }
    }
  }
  ucnv_close(cv);
}

// Invalid UTF-8 is placed at its first bad sequence, counted in bytes from
// the start of the text, also behind a long run of characters that the
// vector loop converts.
TEST(CodePage, InvalidUtf8IsPlacedAtItsFirstBadSequence) {
  std::string longRun;
  for (int i = 0; i < 1000; ++i) longRun += "\xE4\xB8\xAD";  // 中
  const struct {
    std::string text;
    std::size_t byte;
  } cases[] = {
      {"\xFF", 0},
      {"ab\xFF", 2},
      {"\xE4\xB8\xAD\xE4\xB8x", 3},  // a cut character before more text
      {"ab\xE0\x82\xB7", 2},           // an overlong form
      {"ab\xED\xA0\x80", 2},           // a surrogate
      {"ab\xE4\xB8", 2},                // cut at the end
      {longRun + "\x80" + longRun, 3000},
  };
  for (const auto& c : cases) {
    for (const bool vector : {true, false}) {
      codepage::SetVectorSteps(vector);
      try {
        codepage::FromUtf8(c.text);
        ADD_FAILURE() << "no error for " << testing::PrintToString(c.text);
      } catch (const codepage::InvalidUtf8& e) {
        EXPECT_EQ(e.byte, c.byte) << testing::PrintToString(c.text);
        EXPECT_EQ(std::string(e.what()), "The text is not valid UTF-8 from byte " + std::to_string(c.byte + 1) + " on");
      }
    }
  }
  codepage::SetVectorSteps(true);
}

// A text read piece by piece converts as the whole text does, wherever the
// pieces cut its characters; what cannot be converted is left for FromUtf8
// of the rest, which raises the whole text's error.
TEST(CodePage, TextReadInPiecesConvertsAsTheWholeText) {
  const std::string texts[] = {
      "\xE4\xB8\xAD\xE6\x96\x87 ok \xC2\xB7\xE2\x82\xAC\r\n1234567890abcdefghij\xE4\xB8\xAD",  // 中文 · €
      "ab\xE0\xB8\x81 rest",                // Thai ko kai: no character of the code page
      "ab\xE4\xB8\xAD\xF0\x9F\x98\x80 x",   // beyond the BMP
      "ab\xE0\xB8\x81 then \xFF bad",       // unmappable first, invalid UTF-8 later
      "\xE0\x82\xB7 overlong",              // an overlong form of ·
      "\xED\xA0\x80 surrogate",
      "cut at the end \xE4\xB8",
  };
  for (const std::string& text : texts) {
    std::string expected, expectedError;
    try {
      expected = codepage::FromUtf8(text);
    } catch (const codepage::InvalidUtf8& e) {
      expectedError = "not UTF-8 from " + std::to_string(e.byte);
    } catch (const QuorvelError& e) {
      expectedError = e.what();
    }
    for (std::size_t step = 1; step <= 7; ++step) {
      std::string out, carry, error;
      std::size_t units = 0, consumed = 0;
      try {
        for (std::size_t at = 0; at <= text.size(); at += step) {
          const bool last = at + step > text.size();
          const std::string piece = carry + text.substr(at, step);
          const std::size_t took = codepage::AppendFromUtf8(piece, out, units);
          consumed += took;
          carry = piece.substr(took);
          if (carry.size() >= 4 || (last && !carry.empty())) {
            const std::string rest = carry + (last ? "" : text.substr(at + step));
            out += codepage::FromUtf8(rest);
            carry.clear();
            break;
          }
        }
      } catch (const codepage::InvalidUtf8& e) {
        // Placed in the rest of the text: where the pieces converted so far end.
        error = "not UTF-8 from " + std::to_string(consumed + e.byte);
      } catch (const QuorvelError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, expectedError) << testing::PrintToString(text) << " step " << step;
      if (expectedError.empty()) {
        EXPECT_EQ(out, expected) << testing::PrintToString(text) << " step " << step;
      }
    }
  }
}

}  // namespace

namespace {

// FromUtf8 of `text` as a result or as the error it raises, with the place
// an UnmappableText names.
std::string FromUtf8Outcome(const std::string& text) {
  try {
    return "ok " + codepage::FromUtf8(text);
  } catch (const codepage::UnmappableText& e) {
    return "unmappable " + std::to_string(e.position) + " " + std::to_string(e.character) + " " + e.what();
  } catch (const QuorvelError& e) {
    return std::string("error ") + e.what();
  }
}

// The same text converted by the vector loop (where the processor has one)
// and by the scalar loop alone.
struct BothLoops {
  std::string vector, scalar;
};
BothLoops FromUtf8BothWays(const std::string& text) {
  BothLoops both;
  both.vector = FromUtf8Outcome(text);
  codepage::SetVectorSteps(false);
  both.scalar = FromUtf8Outcome(text);
  codepage::SetVectorSteps(true);
  return both;
}

// Chinese text of three-byte characters with short ASCII runs between
// them, as the vector loop sees it mostly: `count` characters.
std::string ChineseUtf8(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (random() % 9 == 0) {
      text += std::string(1 + random() % 10, static_cast<char>('0' + random() % 10));
      continue;
    }
    const char32_t c = 0x4E00 + random() % 0x51A0;  // CJK unified ideographs, all in the code page
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

}  // namespace

// Whatever stands at whichever place of the vector loop's window (its two
// halves of eight characters, the ASCII after them, a step's end), the text
// converts, or fails at the same place with the same error, as by the
// scalar loop.
TEST(CodePage, VectorLoopAgreesWithTheScalarLoopWhereverAnOddSequenceStands) {
  const std::string odd[] = {
      "\xFF",                  // never UTF-8
      "\x80",                  // a lone continuation byte
      "\xE4\xB8",              // a lead byte whose character is cut short
      "\xE4" "a\xAD",          // a lead byte, then ASCII
      "\xE0\x82\xB7",          // an overlong form of U+00B7
      "\xE0\x9F\xBF",          // the longest overlong form of three bytes
      "\xED\xA0\x80",          // a surrogate
      "\xE2\x82\xAC",          // the euro sign: one byte in the code page
      "\xC2\xB7",              // two bytes in UTF-8
      "\xE0\xB8\x81",          // Thai: no character of the code page
      "\xEF\xBF\xBF",          // U+FFFF, the last code point of the table
      "\xE3\x80\x80",          // the ideographic space, two bytes in the code page
      "\xF0\x9F\x98\x80",      // beyond the BMP
      "0123456789abcdef",      // an ASCII run longer than a step takes
      "\r\n",
  };
  const std::string chinese = ChineseUtf8(60, 7);
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += "\xE4\xB8\xAD";  // 中 only: every step takes all sixteen
  for (const std::string& text : {chinese, plain}) {
    for (const std::string& sequence : odd) {
      for (std::size_t at = 0; at <= 100 && at <= text.size(); ++at) {
        const std::string mixed = text.substr(0, at) + sequence + text.substr(at);
        const BothLoops both = FromUtf8BothWays(mixed);
        ASSERT_EQ(both.vector, both.scalar) << testing::PrintToString(mixed);
      }
    }
  }
  // The scalar loop itself is checked against the converter elsewhere; here
  // a plain text's result is known.
  EXPECT_EQ(codepage::FromUtf8(plain), [] {
    std::string gbk;
    for (int i = 0; i < 40; ++i) gbk += "\xD6\xD0";
    return gbk;
  }());
}

// Every BMP character, in the middle of a long run of Chinese characters,
// converts by the vector loop as by the scalar loop (or is refused by both).
TEST(CodePage, VectorLoopAgreesWithTheScalarLoopOnEveryCharacter) {
  const std::string before = ChineseUtf8(20, 11), after = ChineseUtf8(20, 12);
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    std::string sequence;
    if (c < 0x800) {
      sequence = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      sequence = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
    }
    // Surrogates too: as three bytes they are no UTF-8.
    const std::string text = before + sequence + after;
    const BothLoops both = FromUtf8BothWays(text);
    ASSERT_EQ(both.vector, both.scalar) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// A long text read in pieces of any length converts as the whole text,
// with characters cut by every piece end.
TEST(CodePage, LongTextReadInPiecesConvertsAsTheWholeText) {
  std::string text = ChineseUtf8(400, 5);
  const std::string expected = codepage::FromUtf8(text);
  for (std::size_t step : {55u, 56u, 57u, 58u, 64u, 100u, 131u}) {
    std::string out, carry;
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size(); at += step) {
      const std::string piece = carry + text.substr(at, step);
      const std::size_t took = codepage::AppendFromUtf8(piece, out, units);
      carry = piece.substr(took);
      ASSERT_LT(carry.size(), 3u) << "step " << step << " at " << at;
    }
    EXPECT_TRUE(carry.empty());
    EXPECT_EQ(out, expected) << "step " << step;
    std::u16string wide;
    for (std::size_t i = 0; i < text.size(); i += 1) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80 || b >= 0xC0) wide += u'x';  // one UTF-16 unit per character here
    }
    EXPECT_EQ(units, wide.size()) << "step " << step;
  }
}

// Whatever stands at whichever place of the vector loop's window (its
// sixteen pairs, the ASCII after them), the writer gives what ToUtf8 gives
// for the whole text, and says the same about escapes, with the vector loop
// and without it, whether the text goes in one piece or in pieces that cut
// it anywhere.
TEST(CodePage, WriterAgreesWithTheWholeTextWhereverAnOddSequenceStands) {
  const std::string odd[] = {
      "\x80",                // a single byte: the euro sign
      "\xFF",                // no character
      "\x81",                // a lead byte before whatever comes next
      "\x81\x61",            // a trail byte that is an ASCII letter
      "\x81\x30",            // a lead byte before a digit: no character
      "\xD6\xFF",            // a lead byte before 0xFF
      "\xA1\xA4",            // two bytes in UTF-8 (U+00B7)
      "\xA1\xA1",            // the ideographic space
      "\xAA\xA1",            // a user-defined character
      "\xFE\xFE",            // the last pair
      "\x00",
      "0123456789abcdef",    // an ASCII run longer than a step takes
      "\r\n",
  };
  std::mt19937 random(17);
  std::string chinese, plain;
  for (int i = 0; i < 60; ++i) {
    if (random() % 9 == 0) {
      chinese += std::string(1 + random() % 10, '7');
    } else {
      chinese += static_cast<char>(0xB0 + random() % 0x27);  // GB2312's first plane of characters
      chinese += static_cast<char>(0xA1 + random() % 0x5E);
    }
    plain += "\xD6\xD0";  // 中 only: every step takes all sixteen
  }
  codepage::Utf8Writer writer;
  for (const std::string& text : {chinese, plain}) {
    for (const std::string& sequence : odd) {
      for (std::size_t at = 0; at <= 100 && at <= text.size(); ++at) {
        const std::string bytes = text.substr(0, at) + sequence + text.substr(at);
        bool lossless = true;
        const std::string whole = codepage::ToUtf8(bytes, &lossless);
        for (const bool vector : {true, false}) {
          codepage::SetVectorSteps(vector);
          for (const std::size_t flushAt : {std::size_t{90}, std::size_t{131}, std::size_t{1} << 20}) {
            std::string written, buffer;
            const bool writtenLossless =
                writer.Append(bytes, buffer, [&] { written += buffer; buffer.clear(); }, flushAt);
            written += buffer;
            ASSERT_EQ(written, whole) << testing::PrintToString(bytes) << " flush at " << flushAt << " vector " << vector;
            ASSERT_EQ(writtenLossless, lossless) << testing::PrintToString(bytes);
          }
        }
        codepage::SetVectorSteps(true);
      }
    }
  }
}
