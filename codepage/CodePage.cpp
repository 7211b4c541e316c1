#include "codepage/CodePage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace codepage {
namespace {

constexpr const char* kConverterName = "windows-936";

// A trail byte of a double-byte character: 0x40-0x7E or 0x80-0xFE.
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Opens a converter that stops at the first byte or character it cannot
// convert, instead of substituting.
Converter OpenStrictConverter() {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(kConverterName, &status));
  if (U_FAILURE(status)) {
    throw QuorvelError(std::string("Code page 936 converter unavailable: ") + u_errorName(status));
  }
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(c.get(), false);
  return c;
}

// Case maps of every double-byte character, built once: index
// (lead - 0x81) * 256 + trail; 0 means "no change".
struct DoubleByteCase {
  std::vector<std::uint16_t> lower, upper;
};

std::uint16_t MapPair(UConverter* cv, unsigned char lead, unsigned char trail, bool toLower) {
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  UChar u[4];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(cv);
  int32_t n = ucnv_toUChars(cv, u, 4, in, 2, &status);
  if (U_FAILURE(status) || n != 1) return 0;
  UChar32 mapped = toLower ? u_tolower(u[0]) : u_toupper(u[0]);
  if (mapped == u[0] || mapped > 0xFFFF) return 0;
  UChar m = static_cast<UChar>(mapped);
  char out[4];
  status = U_ZERO_ERROR;
  ucnv_reset(cv);
  int32_t len = ucnv_fromUChars(cv, out, 4, &m, 1, &status);
  // Only a double-byte result keeps the text's length; anything else is
  // left as it was.
  if (U_FAILURE(status) || len != 2 || !IsLeadByte(static_cast<unsigned char>(out[0]))) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
}

const DoubleByteCase& CaseMaps() {
  static const DoubleByteCase maps = [] {
    DoubleByteCase m;
    m.lower.assign(126 * 256, 0);
    m.upper.assign(126 * 256, 0);
    Converter cv = OpenStrictConverter();
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (!IsTrailByte(static_cast<unsigned char>(trail))) continue;
        std::size_t i = (lead - 0x81) * 256 + trail;
        m.lower[i] = MapPair(cv.get(), static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), true);
        m.upper[i] = MapPair(cv.get(), static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), false);
      }
    }
    return m;
  }();
  return maps;
}

std::string ConvertCase(std::string_view text, bool toLower) {
  std::string out(text);
  const std::vector<std::uint16_t>& table = toLower ? CaseMaps().lower : CaseMaps().upper;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if (toLower && b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
      if (!toLower && b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 32);
    } else if (IsLeadByte(b) && i + 1 < out.size() && IsTrailByte(static_cast<unsigned char>(out[i + 1]))) {
      std::uint16_t mapped = table[(b - 0x81) * 256 + static_cast<unsigned char>(out[i + 1])];
      if (mapped != 0) {
        out[i] = static_cast<char>(mapped >> 8);
        out[i + 1] = static_cast<char>(mapped & 0xFF);
      }
      ++i;  // the trail byte travels with its lead byte
    }
  }
  return out;
}

std::string Hex2(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

std::string DescribeCharacter(char32_t c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

std::string LowerCase(std::string_view text) { return ConvertCase(text, true); }
std::string UpperCase(std::string_view text) { return ConvertCase(text, false); }

unsigned char UpperByte(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
}

ByteClass Classify(unsigned char b) {
  ByteClass c{};
  c.lower = b;
  c.upper = b;
  if (b >= 0x80) {
    // A lone byte of the upper half is not a character by itself; it is
    // taken as printable and graphic, with no other class and no case.
    c.print = c.graph = true;
    return c;
  }
  const bool upper = b >= 'A' && b <= 'Z';
  const bool lower = b >= 'a' && b <= 'z';
  c.isUpper = upper;
  c.isLower = lower;
  c.lower = upper ? static_cast<unsigned char>(b + 32) : b;
  c.upper = lower ? static_cast<unsigned char>(b - 32) : b;
  c.digit = b >= '0' && b <= '9';
  c.alpha = upper || lower;
  c.alnum = c.alpha || c.digit;
  c.xdigit = c.digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
  // The C locale's white space, the vertical tab included (the regex engine
  // leaves it out of \s by itself).
  c.space = b == ' ' || (b >= '\t' && b <= '\r');
  c.cntrl = b < 0x20 || b == 0x7F;
  c.print = !c.cntrl;
  c.graph = c.print && b != ' ';
  c.punct = c.graph && !c.alnum;
  return c;
}

std::string FromUtf16(std::u16string_view text) {
  Converter cv = OpenStrictConverter();
  std::string out;
  out.resize(text.size() * 2 + 4);
  char* target = out.data();
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  const UChar* sourceLimit = source + text.size();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(cv.get(), &target, out.data() + out.size(), &source, sourceLimit, nullptr, true, &status);
  if (U_FAILURE(status)) {
    // `source` stands behind the character that could not be converted.
    std::size_t end = static_cast<std::size_t>(source - reinterpret_cast<const UChar*>(text.data()));
    std::size_t pos = end > 0 ? end - 1 : 0;
    char32_t ch = text.empty() ? 0 : text[pos];
    if (pos > 0 && U16_IS_TRAIL(text[pos]) && U16_IS_LEAD(text[pos - 1])) {
      --pos;
      ch = U16_GET_SUPPLEMENTARY(text[pos], text[pos + 1]);
    }
    throw UnmappableText("The character " + DescribeCharacter(ch) + " cannot be held by code page 936", pos, ch);
  }
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::string FromUtf8(std::string_view text) {
  std::u16string wide;
  wide.resize(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) throw QuorvelError("The text is not valid UTF-8");
  wide.resize(static_cast<std::size_t>(length));
  return FromUtf16(wide);
}

std::u16string ToUtf16(std::string_view bytes, bool* lossless) {
  Converter cv = OpenStrictConverter();
  std::u16string out;
  out.reserve(bytes.size());
  if (lossless) *lossless = true;
  const char* source = bytes.data();
  const char* const sourceLimit = bytes.data() + bytes.size();
  UChar chunk[4096];
  // Convert chunk by chunk; a byte sequence that is not a character becomes
  // a visible \xNN escape per byte instead of being dropped or replaced.
  while (true) {
    UChar* target = chunk;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(cv.get(), &target, chunk + 4096, &source, sourceLimit, nullptr, true, &status);
    out.append(reinterpret_cast<const char16_t*>(chunk), static_cast<std::size_t>(target - chunk));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_SUCCESS(status)) break;
    char bad[32];
    int8_t badLength = sizeof bad;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(cv.get(), bad, &badLength, &ignored);
    if (U_FAILURE(ignored) || badLength <= 0) {
      // Should not happen; escape the byte before `source` to make progress.
      bad[0] = source > bytes.data() ? source[-1] : *source;
      badLength = 1;
      if (source == bytes.data()) ++source;
    }
    for (int8_t k = 0; k < badLength; ++k) {
      std::string esc = Hex2(static_cast<unsigned char>(bad[k]));
      out.append(esc.begin(), esc.end());
    }
    if (lossless) *lossless = false;
    ucnv_reset(cv.get());
  }
  return out;
}

std::string ToUtf8(std::string_view bytes, bool* lossless) {
  std::u16string wide = ToUtf16(bytes, lossless);
  std::string out;
  out.resize(wide.size() * 3 + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(wide.data()),
              static_cast<int32_t>(wide.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace codepage
