#include "codepage/CodePage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// QUORVEL_CODEPAGE_SCALAR builds the scalar loops alone, as on other
// processors.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUORVEL_CODEPAGE_SCALAR)
#include <immintrin.h>
#define QUORVEL_CODEPAGE_AVX2 1
#endif

#include "codepage/CharacterTables.h"
#include "common/Messages.h"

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

std::string ConvertCase(std::string_view text, bool toLower) {
  std::string out(text);
  const std::uint16_t* const table = toLower ? tables::kPairLower : tables::kPairUpper;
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

std::string_view CharacterPrefix(std::string_view text, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const bool pair = IsLeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size() &&
                      IsTrailByte(static_cast<unsigned char>(text[end + 1]));
    const std::size_t length = pair ? 2 : 1;
    if (end + length > maxBytes) break;
    end += length;
  }
  return text.substr(0, end);
}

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

namespace {

Converter OpenUtf8Converter() {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) throw QuorvelError(std::string("UTF-8 converter unavailable: ") + u_errorName(status));
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return c;
}

// Converts `source` from one converter's charset to the other's through a
// small UTF-16 pivot, straight into `out` (appended), which grows as needed;
// no UTF-16 copy of the whole text. `flush`, when given, is called whenever
// `out` reaches `flushAt` bytes and empties it. False when a converter's
// callback stopped the conversion.
// `growth` is the expected bytes out per byte in.
bool ConvertInto(UConverter* to, UConverter* from, std::string_view source, std::string& out, double growth,
                 std::size_t flushAt, void (*flush)(void*), void* context) {
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* in = source.data();
  const char* const inEnd = source.data() + source.size();
  bool reset = true;
  for (;;) {
    if (flush != nullptr && out.size() >= flushAt) flush(context);
    // Room for the next piece: at least a little, and about what is left.
    const std::size_t used = out.size();
    const auto left = static_cast<std::size_t>(static_cast<double>(inEnd - in) * growth) + 16;
    const std::size_t room = std::max<std::size_t>(256, flush != nullptr ? std::min(left, flushAt) : left);
    out.resize(used + room);
    char* target = out.data() + used;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &in, inEnd, pivot, &pivotSource, &pivotTarget,
                   pivot + 1024, reset, true, &status);
    reset = false;
    out.resize(static_cast<std::size_t>(target - out.data()));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    return U_SUCCESS(status);
  }
}

// A to-Unicode callback that writes each byte that is no character as the
// text "\xNN" and notes the loss in the bool its context points at.
void EscapeInvalidBytes(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
                        UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = false;
  *status = U_ZERO_ERROR;
  for (int32_t k = 0; k < length; ++k) {
    const std::string escape = Hex2(static_cast<unsigned char>(codeUnits[k]));
    UChar text[8];
    for (std::size_t i = 0; i < escape.size(); ++i) text[i] = static_cast<UChar>(escape[i]);
    ucnv_cbToUWriteUChars(args, text, static_cast<int32_t>(escape.size()), 0, status);
  }
}

}  // namespace

namespace {

// Makes `s` `n` bytes longer and returns where the new bytes start; where
// the library allows, they are not zero-filled first (the caller writes
// them), which saves a pass over memory for a large text.
char* GrowUninitialized(std::string& s, std::size_t n) {
  const std::size_t old = s.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(old + n, [](char*, std::size_t size) { return size; });
#else
  s.resize(old + n);
#endif
  return s.data() + old;
}

// Copies the run of bytes below 0x80 at `p` to `o`, eight at a time, and
// moves both past it. `o` may lie before `p` in the same buffer (converting
// in place) or in a buffer of its own with 8 bytes to spare behind the run
// (`separate`).
void CopyAsciiRun(unsigned char*& o, const unsigned char*& p, const unsigned char* end, bool separate) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t high = word & 0x8080808080808080ull;
      const std::size_t n = high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high) / 8);
      // Eight bytes at once where that overwrites nothing still to be read.
      if (separate || p - o >= 8) std::memcpy(o, &word, 8);
      else if (o != p) std::memmove(o, p, n);
      o += n;
      p += n;
      if (n < 8) return;
    }
  }
  while (p < end && *p < 0x80) *o++ = *p++;
}

// Character-by-character conversion between code page 936 and Unicode
// through tables made from ICU's converter when the program was built, so
// that a long text costs a table look-up per character and no converter
// call. What the tables do not hold (bytes that form no character, the
// single bytes 0x80 and 0xFF) is left to ICU.
class CharacterTables {
 public:
  static const CharacterTables& Get() {
    static const CharacterTables tables;
    return tables;
  }

  // The UTF-16 code unit of the double-byte character lead, trail (a code
  // point of 0x80 or more, no surrogate), or 0 when it is no such character.
  char16_t PairToUtf16(unsigned char lead, unsigned char trail) const {
    return tables::kPairUnits[PairIndex(lead, trail)];
  }

  // The same character's UTF-8 bytes, packed as
  // length | byte1 << 8 | byte2 << 16 | byte3 << 24, or kNoCharacter.
  std::uint32_t PairToUtf8(unsigned char lead, unsigned char trail) const {
    return tables::kPairUtf8[PairIndex(lead, trail)];
  }

  // The code page bytes of a BMP code point of 0x80 or more: a single byte
  // (below 0x100), a lead and trail byte (lead << 8 | trail), or 0 when the
  // code page cannot hold it.
  std::uint16_t CodePointToCodePage(char16_t c) const { return tables::kCodePoints[c]; }

  // The tables themselves, for the loops that convert long texts.
  const std::uint16_t* CodePoints() const { return tables::kCodePoints; }
  const std::uint32_t* PairsUtf8() const { return tables::kPairUtf8; }

  static constexpr std::uint32_t kNoCharacter = tables::kNoCharacter;

  // The table index of a double-byte character of three bytes in UTF-8
  // (中, 0xD6 0xD0).
  static std::uint16_t AnyPairOfThreeBytes() { return static_cast<std::uint16_t>(PairIndex(0xD6, 0xD0)); }

 private:
  static std::size_t PairIndex(unsigned char lead, unsigned char trail) {
    return static_cast<std::size_t>(lead - 0x81) * 256 + trail;
  }
};

// Where a conversion stopped: the next byte to write and to read, and the
// UTF-16 code units converted so far. (Returned by value: the compiler
// cannot keep a caller's variables in registers while bytes are written.)
struct Converted {
  unsigned char* o;
  const unsigned char* p;
  std::size_t units;
};

// Vector loops for the two long conversions, used where the processor has
// AVX2 (asked once at run time); elsewhere, and for whatever a loop leaves,
// the scalar loops below do the work.
#if defined(QUORVEL_CODEPAGE_AVX2)

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before the program's constructors have
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Each step of the loops converts the run of characters of the common kind
// at its start (up to 16) and then the ASCII after it (up to 8 bytes), without
// a branch between the two: where they alternate unpredictably, as in
// Chinese text, a mispredicted branch costs more than the longer wait for
// the step's own answers. It writes whole words and advances by what it
// converted, so the output needs room to spare behind the run. A loop
// stops where a step starts with anything else (ASCII included: the scalar
// loop copies a long ASCII run faster).

// Answers of the 24 bytes at `in` (eight characters of three bytes in
// UTF-8, if they are), one bit each: whether it is the lead byte
// 0xE0-0xEF or a continuation byte where such characters would have them.
__attribute__((target("avx2"))) inline std::uint32_t ThreeByteKinds(const unsigned char* in, __m256i& v) {
  const __m256i kindMask = _mm256_setr_epi8(
      -16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0,
      -16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
  const __m256i kindWanted = _mm256_setr_epi8(
      -32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0,
      -32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
  // Characters 0-3 in the low half, 4-7 in the high half.
  v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  const auto kinds =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, kindMask), kindWanted)));
  return (kinds & 0xFFFu) | ((kinds >> 4) & 0xFFF000u);
}

// The code points of the eight characters of three bytes in `v` (as
// ThreeByteKinds loaded it), whatever the bytes are: the payload bits
// (first & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F), by two
// multiply-adds of each character's bytes taken as second, first, third.
__attribute__((target("avx2"))) inline __m256i ThreeByteCodePoints(__m256i v) {
  const __m256i spreadOrder = _mm256_setr_epi8(1, 0, 2, -1, 4, 3, 5, -1, 7, 6, 8, -1, 10, 9, 11, -1,
                                               1, 0, 2, -1, 4, 3, 5, -1, 7, 6, 8, -1, 10, 9, 11, -1);
  const __m256i payload = _mm256_and_si256(_mm256_shuffle_epi8(v, spreadOrder), _mm256_set1_epi32(0x003F0F3F));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(payload, _mm256_set1_epi32(0x00014001)),
                           _mm256_set1_epi32(0x00010040));
}

// UTF-8 to the code page while at least 56 bytes are left, for characters
// of three bytes that are double-byte characters of the code page, and
// ASCII. The code points are looked up one by one (the processor's gather
// was slower here than the loads). Writes 32 bytes at `o` per step.
// `codePoints` is the table by code point.
__attribute__((target("avx2"))) void Utf8RunAvx2(unsigned char*& o, const unsigned char*& p,
                                                   const unsigned char* const end, std::size_t& units,
                                                   const std::uint16_t* codePoints) {
  unsigned char* out = o;
  const unsigned char* in = p;
  std::size_t count = units;
  while (end - in >= 56) {
    __m256i low, high;
    const std::uint64_t row = ThreeByteKinds(in, low) | std::uint64_t{ThreeByteKinds(in + 24, high)} << 24;
    // The whole triples of ones at the bottom.
    const auto run = static_cast<unsigned>((std::countr_one(row) * 171) >> 9);  // ones / 3 for ones <= 48
    if (run == 0) break;
    const __m256i c0 = ThreeByteCodePoints(low), c1 = ThreeByteCodePoints(high);
    // Overlong forms (below U+0800) are not UTF-8.
    const __m256i below = _mm256_set1_epi32(0x800);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i b0 = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(codePoints), c0, 2), low16);
    const __m256i b1 = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(codePoints), c1, 2), low16);
    // Only double-byte characters (lead byte 0x81 or more) are kept; a
    // single byte or none goes to the scalar loop.
    const __m256i single = _mm256_set1_epi32(0x7FFF);
    const __m256i bad0 = _mm256_or_si256(_mm256_cmpgt_epi32(below, c0), _mm256_cmpgt_epi32(single, b0));
    const __m256i bad1 = _mm256_or_si256(_mm256_cmpgt_epi32(below, c1), _mm256_cmpgt_epi32(single, b1));
    const unsigned bad = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bad0))) |
                         static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bad1))) << 8;
    // Lead byte first, two bytes per character.
    const __m256i order = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                           1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(b0, order), _mm256_shuffle_epi8(b1, order));
    // 64-bit quarters: b0 low, b1 low, b0 high, b1 high -> in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, 0xD8));
    const unsigned kept = static_cast<unsigned>(std::countr_zero(bad | 0x10000u));
    if (kept < run) [[unlikely]] {
      out += 2 * kept;
      in += 3 * kept;
      count += kept;
      break;
    }
    // The ASCII after the run (up to 8 bytes), its length from bytes read
    // at a fixed place, so that the next step need not wait for another
    // read.
    const std::uint64_t notAscii =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)))) |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 24)))) } << 24;
    const auto ascii = std::min(static_cast<unsigned>(std::countr_zero(notAscii >> (3 * run))), 8u);
    std::uint64_t word;
    std::memcpy(&word, in + 3 * run, 8);
    std::memcpy(out + 2 * run, &word, 8);
    out += 2 * run + ascii;
    in += 3 * run + ascii;
    count += run + ascii;
  }
  o = out;
  p = in;
  units = count;
}

// The code page to UTF-8 while at least 40 bytes are left, for double-byte
// characters of three bytes in UTF-8, and ASCII, in steps as above: a
// vector compare finds the lead bytes and makes the table indices, a
// gather gives each character's UTF-8 bytes. Writes 56 bytes at `o` per
// step. `pairsUtf8` is the table by pair, `anyCharacter` the index of one of
// three bytes in UTF-8.
__attribute__((target("avx2"))) void PairRunAvx2(unsigned char*& o, const unsigned char*& p,
                                                   const unsigned char* const end, const std::uint32_t* pairsUtf8,
                                                   std::uint16_t anyCharacter) {
  const __m256i swapOrder = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                             1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  unsigned char* out = o;
  const unsigned char* in = p;
  while (end - in >= 40) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // Lead bytes 0x81-0xFE at the even places: -127 to -2 as signed bytes.
    const __m256i lead =
        _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-128)), _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), v));
    const auto leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(lead)) | 0xAAAAAAAAu;
    const auto run = static_cast<unsigned>(std::countr_one(leads)) / 2;
    if (run == 0) break;  // as in Utf8RunAvx2
    // (lead << 8 | trail) - 0x8100 is the index; the pairs behind the run
    // look up a character known to be of the kind instead.
    const __m256i inRun = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(run)), lanes);
    const __m256i pairIndex = _mm256_blendv_epi8(
        _mm256_set1_epi16(static_cast<short>(anyCharacter)),
        _mm256_sub_epi16(_mm256_shuffle_epi8(v, swapOrder), _mm256_set1_epi16(-0x7F00)), inRun);
    const auto* const table = reinterpret_cast<const int*>(pairsUtf8);
    const __m256i u0 = _mm256_i32gather_epi32(table, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(pairIndex)), 4);
    const __m256i u1 = _mm256_i32gather_epi32(table, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(pairIndex, 1)), 4);
    // Lengths are 2, 3 or kNoCharacter; only 3 is kept.
    const __m256i lengthMask = _mm256_set1_epi32(0xFF), three = _mm256_set1_epi32(3);
    const unsigned kept0 = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(u0, lengthMask), three))));
    const unsigned kept1 = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(u1, lengthMask), three))));
    // The three bytes of each lane, twelve in each half.
    const __m256i order = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i bytes0 = _mm256_shuffle_epi8(u0, order), bytes1 = _mm256_shuffle_epi8(u1, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(bytes1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(bytes1, 1));
    const auto kept = static_cast<unsigned>(std::countr_one(kept0 | kept1 << 8));
    if (kept < run) [[unlikely]] {
      out += 3 * kept;
      in += 2 * kept;
      break;
    }
    if (leads == 0xFFFFFFFFu) {
      // All sixteen (as mostly in Chinese text): a branch the processor
      // guesses well enough here that the next step need not wait for
      // this one's count. (In the loop from UTF-8 it did not pay.)
      out += 48;
      in += 32;
      continue;
    }
    // The ASCII after the run, from the bytes already loaded (up to 8; none
    // beyond them), so that the next step need not wait for another read.
    const std::uint64_t notAscii = static_cast<std::uint32_t>(_mm256_movemask_epi8(v)) | ~std::uint64_t{0xFFFFFFFF};
    const auto ascii = std::min(static_cast<unsigned>(std::countr_zero(notAscii >> (2 * run))), 8u);
    std::uint64_t word;
    std::memcpy(&word, in + 2 * run, 8);
    std::memcpy(out + 3 * run, &word, 8);
    out += 3 * run + ascii;
    in += 2 * run + ascii;
  }
  o = out;
  p = in;
}

#else

bool HasAvx2() { return false; }

#endif

// Whether the vector loops are used (where the processor has them); tests
// turn them off to check the scalar loops on the same machine.
bool& VectorStepsWanted() {
  static bool wanted = true;
  return wanted;
}

bool UseVectorSteps() { return HasAvx2() && VectorStepsWanted(); }

// A vector loop that converted fewer bytes than this was not worth its
// start; the scalar loops then take the next bytes, this many.
[[maybe_unused]] constexpr std::ptrdiff_t kVectorWorthIt = 64;
[[maybe_unused]] constexpr std::ptrdiff_t kScalarAfterVector = 256;

// UTF-8 at `p` to code page 936 at `o` by the tables; `units` counts the
// UTF-16 code units before `p`. `o` may be `p` itself or lie before it in
// the same buffer (a character never takes more bytes in the code page than
// in UTF-8), or in a buffer of its own with 8 bytes to spare (`separate`).
// Stops at `end` or before the first sequence it cannot convert: one that is
// not UTF-8, is cut by `end`, or is a character the code page cannot hold.
Converted ConvertFromUtf8Run(unsigned char* o, const unsigned char* p, const unsigned char* const end,
                             std::size_t units, bool separate) {
  const std::uint16_t* const codePoints = CharacterTables::Get().CodePoints();
  const bool vector = separate && UseVectorSteps();
  // Where the vector loop is tried next: after it took little, the scalar
  // loops go on for a while (text of other kinds, or long ASCII runs, would
  // otherwise pay for the try at every character). Until then the tight
  // loop below may run.
  const unsigned char* vectorAt = vector ? p : end;
  while (p < end) {
#if defined(QUORVEL_CODEPAGE_AVX2)
    if (vector && p >= vectorAt) {
      // Reads 56 bytes and writes 32 (fewer than read, and `o` never lies
      // behind `p`'s place in its own buffer).
      const unsigned char* const from = p;
      Utf8RunAvx2(o, p, end, units, codePoints);
      if (p - from < kVectorWorthIt) vectorAt = p + std::min(kScalarAfterVector, end - p);
    }
#endif
    if (std::endian::native == std::endian::little && p < vectorAt) {
      // The common case in one tight loop: characters of three bytes
      // (Chinese) with ASCII between them. Four bytes are read at once; the
      // ones written never reach beyond them, so this also holds in place.
      while (end - p >= 4 && p < vectorAt) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        // Without branches between the two kinds, which alternate
        // unpredictably in such text: both results are made and one chosen.
        const bool three = (w & 0xC0C0F0u) == 0x8080E0u;
        if (!three && ((w & 0x80u) != 0 || (w & 0x80808080u) == 0)) break;  // other kinds, or an ASCII run
        const std::uint32_t c = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w >> 16 & 0x3Fu);
        const std::uint16_t bytes = codePoints[c];
        if (three && (bytes < 0x100 || c < 0x800)) break;  // a single byte, none, or an overlong form
        // An ASCII byte writes the byte after it back as well: in place that
        // byte is either still unread and unchanged (o == p) or already read.
        const std::uint16_t written =
            three ? static_cast<std::uint16_t>(bytes >> 8 | bytes << 8) : static_cast<std::uint16_t>(w);
        std::memcpy(o, &written, 2);
        o += three ? 2 : 1;
        p += three ? 3 : 1;
        ++units;
      }
      if (p == end) return {o, p, units};
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      const unsigned char* const from = p;
      CopyAsciiRun(o, p, end, separate);
      units += static_cast<std::size_t>(p - from);
      continue;
    }
    char16_t c;
    std::size_t length;
    if (b >= 0xE0 && b < 0xF0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      c = static_cast<char16_t>((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      length = 3;
      if (c < 0x800) return {o, p, units};  // an overlong form is not UTF-8
    } else if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      c = static_cast<char16_t>((b & 0x1F) << 6 | (p[1] & 0x3F));
      length = 2;
    } else {
      return {o, p, units};  // beyond the BMP (no character of the code page), cut, or not UTF-8
    }
    // Surrogates (not UTF-8) have no entry either.
    const std::uint16_t bytes = codePoints[c];
    if (bytes == 0) return {o, p, units};
    if (bytes >= 0x100) {
      o[0] = static_cast<unsigned char>(bytes >> 8);
      o[1] = static_cast<unsigned char>(bytes);
      o += 2;
    } else {
      *o++ = static_cast<unsigned char>(bytes);
    }
    p += length;
    ++units;
  }
  return {o, p, units};
}

// Raises the error of the UTF-8 text `rest`, which starts `restAt` bytes
// into the text, whose first sequence could not be converted and which has
// `units` UTF-16 code units before it: invalid UTF-8 anywhere in `rest` is
// the error to report, with the place of its first bad sequence; otherwise
// the character at its start has no place in the code page.
[[noreturn]] void RaiseFromUtf8Error(std::string_view rest, std::size_t restAt, std::size_t units) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t restUnits = 0;
  u_strFromUTF8(nullptr, 0, &restUnits, rest.data(), static_cast<int32_t>(rest.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    int32_t at = 0;
    for (int32_t next = 0; next < static_cast<int32_t>(rest.size()); at = next) {
      UChar32 c = 0;
      U8_NEXT(rest.data(), next, static_cast<int32_t>(rest.size()), c);
      if (c < 0) break;
    }
    const std::size_t byte = restAt + static_cast<std::size_t>(at);
    throw InvalidUtf8(InvalidUtf8Message(byte), byte);
  }
  int32_t i = 0;
  UChar32 ch = 0;
  U8_NEXT(rest.data(), i, static_cast<int32_t>(rest.size()), ch);
  throw UnmappableText(
      messages::TrFormat("The character {1} cannot be held by code page 936", {DescribeCharacter(static_cast<char32_t>(ch))}),
      units, static_cast<char32_t>(ch));
}

}  // namespace

// ICU's converters, for what the tables do not hold; opened when first
// needed (most texts never need them).
struct Utf8Writer::Converters {
  void Open() {
    if (codePage) return;
    codePage = OpenStrictConverter();
    utf8 = OpenUtf8Converter();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(codePage.get(), EscapeInvalidBytes, &lossless, nullptr, nullptr, &status);
  }
  Converter codePage;
  Converter utf8;
  bool lossless = true;
  const CharacterTables& tables = CharacterTables::Get();
};

Utf8Writer::Utf8Writer() : converters_(new Converters) {}

Utf8Writer::~Utf8Writer() { delete converters_; }

bool Utf8Writer::AppendImpl(std::string_view bytes, std::string& out, std::size_t flushAt, void (*flush)(void*),
                            void* context) {
  bool lossless = true;
  const CharacterTables& tables = converters_->tables;
  const std::uint32_t* const pairs = tables.PairsUtf8();
  const bool vector = UseVectorSteps();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  const unsigned char* vectorAt = vector ? p : end;  // as in ConvertFromUtf8Run
  while (p < end) {
    if (out.size() >= flushAt) flush(context);
    // One piece: at most about flushAt bytes out (three per two in).
    const auto* const pieceEnd = p + std::min<std::ptrdiff_t>(end - p, static_cast<std::ptrdiff_t>(flushAt / 2 + 2));
    auto* o = reinterpret_cast<unsigned char*>(GrowUninitialized(out, static_cast<std::size_t>(pieceEnd - p) * 3 / 2 + 16));
    while (p < pieceEnd) {
#if defined(QUORVEL_CODEPAGE_AVX2)
      if (vector && p >= vectorAt) {
        // Reads 40 bytes and writes 56: the room asked for the piece covers
        // that while 40 bytes are left.
        const unsigned char* const from = p;
        PairRunAvx2(o, p, pieceEnd, pairs, tables.AnyPairOfThreeBytes());
        if (p - from < kVectorWorthIt) vectorAt = p + std::min(kScalarAfterVector, end - p);
        if (p >= pieceEnd) break;
      }
#endif
      if (std::endian::native == std::endian::little && p < vectorAt) {
        // The common case in one tight loop: double-byte characters with
        // ASCII between them (the buffer has room to spare for whole words).
        while (pieceEnd - p >= 4 && p < vectorAt) {
          const unsigned char b = *p;
          // Without branches between the two kinds, which alternate
          // unpredictably in such text: both results are made and one chosen.
          const bool pair = b >= 0x81;
          if (b == 0x80 || b == 0xFF) break;
          const std::uint32_t utf8 = pairs[pair ? static_cast<std::size_t>(b - 0x81) * 256 + p[1] : 0];
          if (pair && utf8 == CharacterTables::kNoCharacter) break;
          const std::uint32_t packed = pair ? utf8 >> 8 : b;
          std::memcpy(o, &packed, 4);
          o += pair ? (utf8 & 0xFF) : 1;
          p += pair ? 2 : 1;
        }
        if (p >= pieceEnd) break;
      }
      const unsigned char b = *p;
      if (b < 0x80) {
        CopyAsciiRun(o, p, pieceEnd, true);
        continue;
      }
      std::uint32_t utf8 = CharacterTables::kNoCharacter;
      if (b >= 0x81 && b <= 0xFE && end - p >= 2) utf8 = tables.PairToUtf8(b, p[1]);
      if (utf8 == CharacterTables::kNoCharacter) {
        // Not a plain character: ICU converts it (or escapes its bytes).
        out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
        const std::size_t length = b >= 0x81 && b <= 0xFE && end - p >= 2 ? 2 : 1;
        converters_->Open();
        converters_->lossless = true;
        ConvertInto(converters_->utf8.get(), converters_->codePage.get(),
                    std::string_view(reinterpret_cast<const char*>(p), length), out, 4.0, SIZE_MAX, nullptr, nullptr);
        lossless = lossless && converters_->lossless;
        p += length;
        o = reinterpret_cast<unsigned char*>(
            GrowUninitialized(out, static_cast<std::size_t>(pieceEnd > p ? pieceEnd - p : 0) * 3 / 2 + 16));
        continue;
      }
      const unsigned length = utf8 & 0xFF;
      if constexpr (std::endian::native == std::endian::little) {
        // All three bytes at once (the buffer has room to spare).
        const std::uint32_t packed = utf8 >> 8;
        std::memcpy(o, &packed, 4);
        o += length;
      } else {
        for (unsigned k = 1; k <= length; ++k) *o++ = static_cast<unsigned char>(utf8 >> (8 * k));
      }
      p += 2;
    }
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
  }
  return lossless;
}

std::string InvalidUtf8Message(std::size_t byte) {
  return messages::TrFormat("The text is not valid UTF-8 from byte {1} on", {std::to_string(byte + 1)});
}

std::string FromUtf8(std::string_view text) {
  // Into a buffer of its own, with room for the vector loop's whole stores.
  std::string converted;
  auto* const at = reinterpret_cast<unsigned char*>(GrowUninitialized(converted, text.size() + 16));
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const Converted done = ConvertFromUtf8Run(at, begin, begin + text.size(), 0, true);
  if (done.p != begin + text.size()) {
    RaiseFromUtf8Error(text.substr(static_cast<std::size_t>(done.p - begin)), static_cast<std::size_t>(done.p - begin),
                       done.units);
  }
  converted.resize(static_cast<std::size_t>(done.o - at));
  return converted;
}

void SetVectorSteps(bool on) { VectorStepsWanted() = on; }

void FromUtf8InPlace(std::string& text) {
  auto* const begin = reinterpret_cast<unsigned char*>(text.data());
  const Converted done = ConvertFromUtf8Run(begin, begin, begin + text.size(), 0, false);
  if (done.p == begin + text.size()) {
    text.resize(static_cast<std::size_t>(done.o - begin));
    return;
  }
  // The text from `done.p` on is as it was.
  RaiseFromUtf8Error(std::string_view(text).substr(static_cast<std::size_t>(done.p - begin)),
                     static_cast<std::size_t>(done.p - begin), done.units);
}

std::string FromUtf16(std::u16string_view text) {
  // By the tables, as FromUtf8: a character ICU would write as nothing at
  // all (the soft hyphen, U+00AD, and others it may ignore) is refused like
  // any other it cannot hold, instead of vanishing from the text.
  const std::uint16_t* const codePoints = CharacterTables::Get().CodePoints();
  std::string out;
  out.resize(text.size() * 2);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      continue;
    }
    const std::uint16_t bytes = U16_IS_SURROGATE(c) ? 0 : codePoints[c];
    if (bytes == 0) {
      const bool pair = U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1]);
      const char32_t ch = pair ? static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, text[i + 1])) : c;
      throw UnmappableText(
          messages::TrFormat("The character {1} cannot be held by code page 936", {DescribeCharacter(ch)}), i, ch);
    }
    if (bytes >= 0x100) {
      o[0] = static_cast<unsigned char>(bytes >> 8);
      o[1] = static_cast<unsigned char>(bytes);
      o += 2;
    } else {
      *o++ = static_cast<unsigned char>(bytes);
    }
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::size_t AppendFromUtf8(std::string_view piece, std::string& out, std::size_t& units) {
  const std::size_t old = out.size();
  auto* const at = reinterpret_cast<unsigned char*>(GrowUninitialized(out, piece.size() + 8));
  const auto* const begin = reinterpret_cast<const unsigned char*>(piece.data());
  const Converted done = ConvertFromUtf8Run(at, begin, begin + piece.size(), units, true);
  units = done.units;
  out.resize(old + static_cast<std::size_t>(done.o - at));
  return static_cast<std::size_t>(done.p - begin);
}

namespace {

// ToUtf16Pieces by ICU alone, for bytes the tables do not hold.
void ConverterToUtf16Pieces(UConverter* cv, std::string_view bytes,
                            const std::function<void(std::u16string_view)>& append, bool* lossless) {
  ucnv_reset(cv);
  const char* source = bytes.data();
  const char* const sourceLimit = bytes.data() + bytes.size();
  UChar chunk[256];
  // Convert chunk by chunk; a byte sequence that is not a character becomes
  // a visible \xNN escape per byte instead of being dropped or replaced.
  while (true) {
    UChar* target = chunk;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(cv, &target, chunk + std::size(chunk), &source, sourceLimit, nullptr, true, &status);
    if (target > chunk) append({reinterpret_cast<const char16_t*>(chunk), static_cast<std::size_t>(target - chunk)});
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_SUCCESS(status)) break;
    char bad[32];
    int8_t badLength = sizeof bad;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(cv, bad, &badLength, &ignored);
    if (U_FAILURE(ignored) || badLength <= 0) {
      // Should not happen; escape the byte before `source` to make progress.
      bad[0] = source > bytes.data() ? source[-1] : *source;
      badLength = 1;
      if (source == bytes.data()) ++source;
    }
    for (int8_t k = 0; k < badLength; ++k) {
      const std::string esc = Hex2(static_cast<unsigned char>(bad[k]));
      const std::u16string wide(esc.begin(), esc.end());
      append(wide);
    }
    if (lossless) *lossless = false;
    ucnv_reset(cv);
  }
}

}  // namespace

void ToUtf16Pieces(std::string_view bytes, const std::function<void(std::u16string_view)>& append, bool* lossless) {
  if (lossless) *lossless = true;
  const CharacterTables& tables = CharacterTables::Get();
  Converter cv;  // opened when some bytes need it
  char16_t chunk[4096];
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      chunk[n++] = b;
      ++p;
    } else if (char16_t u = IsLeadByte(b) && end - p >= 2 ? tables.PairToUtf16(b, p[1]) : 0; u != 0) {
      chunk[n++] = u;
      p += 2;
    } else {
      // Not a plain character: ICU converts it (or escapes its bytes).
      if (n > 0) append({chunk, n});
      n = 0;
      if (!cv) cv = OpenStrictConverter();
      const std::size_t length = IsLeadByte(b) && end - p >= 2 ? 2 : 1;
      ConverterToUtf16Pieces(cv.get(), std::string_view(reinterpret_cast<const char*>(p), length), append, lossless);
      p += length;
    }
    if (n == std::size(chunk)) {
      append({chunk, n});
      n = 0;
    }
  }
  if (n > 0) append({chunk, n});
}

std::u16string ToUtf16(std::string_view bytes, bool* lossless) {
  std::u16string out;
  out.reserve(bytes.size());
  ToUtf16Pieces(bytes, [&out](std::u16string_view piece) { out.append(piece); }, lossless);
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
