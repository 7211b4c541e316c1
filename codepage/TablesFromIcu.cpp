#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codepage/CharacterTables.h"
#include "common/Error.h"

namespace codepage::tables {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

bool IsLead(unsigned b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
std::size_t PairIndex(unsigned lead, unsigned trail) { return (lead - 0x81) * 256 + trail; }

// A converter that never substitutes and never takes a fallback; with
// `skip`, what it cannot convert is left out instead of stopping it.
Converter OpenConverter(bool skip) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open("windows-936", &status));
  if (U_FAILURE(status)) {
    throw QuorvelError(std::string("Code page 936 converter unavailable: ") + u_errorName(status));
  }
  ucnv_setFallback(c.get(), false);
  const auto to = skip ? UCNV_TO_U_CALLBACK_SKIP : UCNV_TO_U_CALLBACK_STOP;
  const auto from = skip ? UCNV_FROM_U_CALLBACK_SKIP : UCNV_FROM_U_CALLBACK_STOP;
  ucnv_setToUCallBack(c.get(), to, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), from, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) throw QuorvelError(std::string("Code page 936 converter: ") + u_errorName(status));
  return c;
}

// Every double-byte sequence in one bulk conversion: the code page is
// stateless, so each converts exactly as it would alone, and the offsets
// say which input each output came from.
void FillPairs(UConverter* cv, Contents& t) {
  std::vector<char> in;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrail(trail)) continue;
      in.push_back(static_cast<char>(lead));
      in.push_back(static_cast<char>(trail));
    }
  }
  std::vector<UChar> out(in.size() * 2);
  std::vector<int32_t> offsets(out.size());
  UChar* target = out.data();
  const char* source = in.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(cv);
  ucnv_toUnicode(cv, &target, out.data() + out.size(), &source, in.data() + in.size(), offsets.data(), true,
                 &status);
  if (U_FAILURE(status)) throw QuorvelError(std::string("Code page 936 table: ") + u_errorName(status));
  const std::size_t n = static_cast<std::size_t>(target - out.data());
  // A pair is a character when exactly one code unit came from its first
  // byte and none from its second (which would mean the lead byte was
  // refused on its own and the second byte read afresh).
  std::vector<unsigned char> fromFirst(in.size() / 2, 0), fromSecond(in.size() / 2, 0);
  std::vector<UChar> unit(in.size() / 2, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (offsets[k] < 0) continue;
    const auto at = static_cast<std::size_t>(offsets[k]);
    if (at % 2 == 0) {
      ++fromFirst[at / 2];
      unit[at / 2] = out[k];
    } else {
      ++fromSecond[at / 2];
    }
  }
  for (std::size_t i = 0; i < in.size() / 2; ++i) {
    const UChar u = unit[i];
    if (fromFirst[i] != 1 || fromSecond[i] != 0 || u < 0x80 || U16_IS_SURROGATE(u)) continue;
    const std::size_t index = PairIndex(static_cast<unsigned char>(in[2 * i]), static_cast<unsigned char>(in[2 * i + 1]));
    t.pairUnits[index] = u;
    const std::uint32_t c = u;
    t.pairUtf8[index] = c < 0x800 ? (2 | (0xC0 | c >> 6) << 8 | (0x80 | (c & 0x3F)) << 16)
                                  : (3 | (0xE0 | c >> 12) << 8 | (0x80 | ((c >> 6) & 0x3F)) << 16 |
                                     (0x80 | (c & 0x3F)) << 24);
  }
}

// Every BMP code point of 0x80 or more in one bulk conversion, as above.
void FillCodePoints(UConverter* cv, Contents& t) {
  std::vector<UChar> in;
  for (std::uint32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (!U16_IS_SURROGATE(c)) in.push_back(static_cast<UChar>(c));
  }
  std::vector<char> out(in.size() * 4);
  std::vector<int32_t> offsets(out.size());
  char* target = out.data();
  const UChar* source = in.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(cv);
  ucnv_fromUnicode(cv, &target, out.data() + out.size(), &source, in.data() + in.size(), offsets.data(), true,
                   &status);
  if (U_FAILURE(status)) throw QuorvelError(std::string("Code page 936 table: ") + u_errorName(status));
  const std::size_t n = static_cast<std::size_t>(target - out.data());
  // Bytes of one code point are consecutive and share its offset.
  for (std::size_t k = 0; k < n;) {
    std::size_t length = 1;
    while (k + length < n && offsets[k + length] == offsets[k]) ++length;
    if (offsets[k] >= 0) {
      const UChar c = in[static_cast<std::size_t>(offsets[k])];
      const auto first = static_cast<unsigned char>(out[k]);
      if (length == 1 && first != 0) t.codePoints[c] = first;
      if (length == 2 && IsLead(first)) {
        t.codePoints[c] = static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(out[k + 1]));
      }
    }
    k += length;
  }
}

// The case of one double-byte character as a double-byte character, or 0.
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
  if (U_FAILURE(status) || len != 2 || !IsLead(static_cast<unsigned char>(out[0]))) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
}

void FillCase(UConverter* cv, Contents& t) {
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrail(trail)) continue;
      const std::size_t i = PairIndex(lead, trail);
      t.pairLower[i] = MapPair(cv, static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), true);
      t.pairUpper[i] = MapPair(cv, static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), false);
    }
  }
}

}  // namespace

Contents TablesFromIcu() {
  Contents t;
  t.pairUnits.assign(kPairCount, 0);
  t.pairUtf8.assign(kPairCount, kNoCharacter);
  t.codePoints.assign(kCodePointCount, 0);
  t.pairLower.assign(kPairCount, 0);
  t.pairUpper.assign(kPairCount, 0);
  const Converter skipping = OpenConverter(true);
  FillPairs(skipping.get(), t);
  FillCodePoints(skipping.get(), t);
  const Converter strict = OpenConverter(false);
  FillCase(strict.get(), t);
  return t;
}

}  // namespace codepage::tables
