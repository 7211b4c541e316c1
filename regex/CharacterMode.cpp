#include "regex/CharacterMode.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "codepage/CodePage.h"

namespace regex_internal {
namespace {

// The double-byte characters of code page 936 both ways, built once from
// ICU's tables. Only pairs that ICU maps to one code point and back to the
// same two bytes count as characters, so that decoding and encoding are
// exact inverses.
struct PairTables {
  std::vector<std::uint16_t> codePointOfPair;  // by (lead - 0x81) * 256 + trail; 0: none
  std::vector<std::uint16_t> pairOfCodePoint;  // by BMP code point: lead << 8 | trail; 0: none
};

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

PairTables BuildPairTables() {
  PairTables t;
  // One row of 256 for each lead byte 0x81 to 0xFE, so PairAt can look up any second byte without
  // a range check; impossible ones find 0.
  t.codePointOfPair.assign(126 * 256, 0);
  t.pairOfCodePoint.assign(0x10000, 0);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cv(ucnv_open("windows-936", &status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("Code page 936 converter unavailable: ") + u_errorName(status));
  // With the stop callbacks an unmapped pair ends in a failure status, which the loop skips,
  // rather than in a substitute character.
  ucnv_setToUCallBack(cv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(cv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(cv.get(), false);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar u[4];
      // ICU calls do nothing when status already holds a failure, so one bad pair would otherwise
      // spoil all that follow.
      status = U_ZERO_ERROR;
      ucnv_reset(cv.get());
      const int32_t n = ucnv_toUChars(cv.get(), u, 4, in, 2, &status);
      // A result below 0x80 would collide with ASCII, which is copied unchanged, and a surrogate
      // cannot stand alone in UTF-8.
      if (U_FAILURE(status) || n != 1 || u[0] < 0x80 || U16_IS_SURROGATE(u[0])) continue;
      char back[4];
      status = U_ZERO_ERROR;
      ucnv_reset(cv.get());
      const int32_t m = ucnv_fromUChars(cv.get(), back, 4, u, 1, &status);
      if (U_FAILURE(status) || m != 2 || back[0] != in[0] || back[1] != in[1]) continue;
      // Keeps the tables one to one: a second pair for the same code point would be left out and
      // decode as lone bytes.
      if (t.pairOfCodePoint[u[0]] != 0) continue;
      t.codePointOfPair[(lead - 0x81) * 256 + trail] = u[0];
      t.pairOfCodePoint[u[0]] = static_cast<std::uint16_t>(lead << 8 | trail);
    }
  }
  return t;
}

// Initialisation of the local static is thread-safe; if the build throws, the next call tries
// again.
const PairTables& Tables() {
  static const PairTables tables = BuildPairTables();
  return tables;
}

// The code point of the pair at text[i], or 0 when the bytes there form no
// double-byte character.
char32_t PairAt(const PairTables& t, std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 0;
  return t.codePointOfPair[(lead - 0x81) * 256 + static_cast<unsigned char>(text[i + 1])];
}

// Has no one-byte form, so c must be at least 0x80. For example, 0x4E2D becomes E4 B8 AD.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code page bytes per UTF-8 byte: one for ASCII and for the four-byte
// lone-byte code points (counted at their first byte), two for the other
// characters (all double-byte), none for continuation bytes.
constexpr std::array<unsigned char, 256> kCodePageBytes = [] {
  std::array<unsigned char, 256> a{};
  for (int b = 0; b < 256; ++b) a[b] = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xF0 ? 2 : 1;
  return a;
}();

// Bytes after which the next letter starts a word (as in byte mode).
bool IsWordSeparator(unsigned char b) {
  // The apostrophe 0x27 is left out, so that the s in "it's" starts no word. Digits are left out
  // too: in "3d" the 3 uses up the word start and the d stays small.
  return b <= 0x26 || (b >= 0x28 && b <= 0x2E) || b == 0x3C || b == 0x3F || b == 0x5B || b == 0x7B || b == 0xB7;
}

}  // namespace

void DecodeAppend(std::string_view text, std::string& out) {
  const PairTables& t = Tables();
  // A pair grows from two bytes to at most three, hence the half extra; lone bytes take more, and
  // the string then grows by itself.
  out.reserve(out.size() + text.size() + text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      std::size_t j = i + 1;
      while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
      out.append(text.data() + i, j - i);
      i = j;
    } else if (const char32_t c = PairAt(t, text, i); c != 0) {
      AppendUtf8(c, out);
      i += 2;
    } else {
      // Only one byte is consumed, so the next is judged afresh: 81 30 gives a lone 81 and then
      // the ASCII digit 0.
      AppendUtf8(kLoneByteBase + b, out);
      ++i;
    }
  }
}

std::string Decode(std::string_view text) {
  std::string out;
  DecodeAppend(text, out);
  return out;
}

// The input must be whole UTF-8 characters, as Decode writes them, because the first byte alone
// decides how many bytes are read.
void EncodeAppend(std::string_view utf8, std::string& out) {
  const PairTables& t = Tables();
  out.reserve(out.size() + utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      const unsigned char* q = p + 1;
      while (q < end && *q < 0x80) ++q;
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      p = q;
      continue;
    }
    char32_t c;
    int length;
    if (b < 0xE0) {
      c = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      length = 2;
    } else if (b < 0xF0) {
      c = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      length = 3;
    } else {
      c = (b & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
      length = 4;
    }
    if (c >= kLoneByteBase && c < kLoneByteBase + 0x100) {
      out += static_cast<char>(c - kLoneByteBase);
    } else if (const std::uint16_t pair = c < 0x10000 ? t.pairOfCodePoint[c] : 0; pair != 0) {
      out += static_cast<char>(pair >> 8);
      out += static_cast<char>(pair & 0xFF);
    } else {
      // Not reachable: the engine only ever sees text that Decode wrote.
      out += '?';
    }
    p += length;
  }
}

std::string Encode(std::string_view utf8) {
  std::string out;
  EncodeAppend(utf8, out);
  return out;
}

// Steps over whole pairs, so a trail byte is not mistaken for a lone one: D6 D0 80 gives 2.
// Without a lone byte the result is npos.
std::size_t FirstLoneByte(std::string_view text) {
  const PairTables& t = Tables();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) ++i;
    else if (PairAt(t, text, i) != 0) i += 2;
    else return i;
  }
  return std::string_view::npos;
}

// Measures a stretch of decoded text in original bytes: E4 B8 AD counts 2 + 0 + 0 = 2, the length
// of the pair D6 D0.
std::size_t CodePageLength(const char* from, const char* to) {
  std::size_t n = 0;
  for (const char* p = from; p < to; ++p) n += kCodePageBytes[static_cast<unsigned char>(*p)];
  return n;
}

std::string CapitalizeFirstCharacter(std::string_view text) {
  std::string out = codepage::LowerCase(text);
  if (out.empty()) return out;
  // A double-byte letter must be raised as a pair, since changing its lead byte alone would make
  // another character.
  if (PairAt(Tables(), out, 0) != 0) {
    const std::string upper = codepage::UpperCase(std::string_view(out).substr(0, 2));
    out.replace(0, 2, upper);
  } else {
    out[0] = static_cast<char>(codepage::UpperByte(static_cast<unsigned char>(out[0])));
  }
  return out;
}

std::string CapitalizeWordsByCharacter(std::string_view text) {
  const PairTables& t = Tables();
  std::string out = codepage::LowerCase(text);
  bool wordStart = true;
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (const char32_t c = PairAt(t, out, i); c != 0) {
      // The typographic and full-width apostrophes are punctuation to ICU, but must neither end a
      // word nor use up a word start.
      const bool apostrophe = c == 0x2019 || c == 0xFF07;
      if (u_isUWhiteSpace(static_cast<UChar32>(c)) || (u_ispunct(static_cast<UChar32>(c)) && !apostrophe)) {
        wordStart = true;
      } else if (wordStart && !apostrophe) {
        const std::string upper = codepage::UpperCase(std::string_view(out).substr(i, 2));
        out.replace(i, 2, upper);
        wordStart = false;
      }
      i += 2;
      continue;
    }
    if (IsWordSeparator(b)) {
      // An apostrophe leaves wordStart set, so "'tis" becomes "'Tis".
      wordStart = true;
    } else if (wordStart && b != '\'') {
      out[i] = static_cast<char>(codepage::UpperByte(b));
      wordStart = false;
    }
    ++i;
  }
  return out;
}

void CutTracker::MatchByWalking(const char* data, std::int64_t base, std::int64_t length, std::int64_t start,
                                std::int64_t end) {
  const bool startCut = !IsBoundary(data, base, length, start);
  const bool endCut = !IsBoundary(data, base, length, end);
  lastEndCut_ = endCut;
  if (startCut || endCut) ++cutMatches_;
}

bool CutTracker::WalkToBoundary(const char* data, std::int64_t base, std::int64_t length, std::int64_t p) {
  if (p == inside_) return false;
  if (p < boundary_ || boundary_ < base) {
    // Behind the known boundary (a match reported before its search start)
    // or before the bytes at hand: not counted; go on from here.
    if (p >= base) boundary_ = p;
    return true;
  }
  const std::int64_t end = base + length;
  // A byte that begins a character is a boundary whatever comes before it
  // (the walk can only step over it as the second byte of a pair): start
  // from the last one, which saves walking the whole text between matches.
  std::int64_t q = std::min(p, end - 1);
  while (q > boundary_ && !BeginsCharacter(data[q - base])) --q;
  if (q < boundary_) q = boundary_;
  while (q < p) {
    const auto b = static_cast<unsigned char>(data[q - base]);
    const bool pair = codepage::IsLeadByte(b) && q + 1 < end && [&] {
      const auto trail = static_cast<unsigned char>(data[q + 1 - base]);
      return trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
    }();
    if (pair && q + 1 == p) {
      boundary_ = q;
      return false;
    }
    q += pair ? 2 : 1;
  }
  boundary_ = q;
  return true;
}

}  // namespace regex_internal
