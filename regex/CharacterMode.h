// Character mode (the option preCharacters): the matcher reads pattern and
// subject as characters of code page 936 instead of bytes. The engine then
// works in its UTF-8 mode on a decoded copy of the text, and everything the
// matcher hands out (positions, sub-expression texts, the modified subject)
// is translated back into code page 936.
//
// Nothing is lost on the way: a byte that forms no character of the code page
// (a lone lead byte, a lead byte whose pair the code page does not map, 0x80,
// 0xFF) reads as one private-use code point of its own, kLoneByteBase + byte,
// which no character of the code page decodes to, and encoding gives the
// byte back. Such a code point is one character to the engine: "." and
// negated classes take it; no character of a pattern is one (only an escape
// such as \x{10FE80} names it).
//
// Byte mode keeps a CutTracker, which tells whether a match began or ended
// between the two bytes of a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace regex_internal {

inline constexpr char32_t kLoneByteBase = 0x10FE00;

// Appends the UTF-8 form of code page 936 `text` to `out`.
void DecodeAppend(std::string_view text, std::string& out);
std::string Decode(std::string_view text);

// The code page 936 form of UTF-8 text as Decode writes it (characters of
// the code page and lone-byte code points); Encode(Decode(t)) == t.
void EncodeAppend(std::string_view utf8, std::string& out);
std::string Encode(std::string_view utf8);

// The offset of the first byte of `text` that forms no character, or npos.
std::size_t FirstLoneByte(std::string_view text);

// The code page 936 length of the UTF-8 text [from, to) as Decode writes it.
std::size_t CodePageLength(const char* from, const char* to);

// The start of the character after the one at `p` (UTF-8, p < end).
inline const char* NextCharacter(const char* p, const char* end) {
  ++p;
  while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

// The template's case conversions F and I by characters: a double-byte
// character with case is changed like a one-byte letter. With I, white space
// and punctuation (the byte separators of the byte mode and, of the
// double-byte characters, those Unicode calls space or punctuation) start a
// new word; every other character, a Chinese one too, belongs to a word.
std::string CapitalizeFirstCharacter(std::string_view text);
std::string CapitalizeWordsByCharacter(std::string_view text);

// The bytes that cannot be the second byte of a character (below 0x40, 0x7F
// and 0xFF): a character begins wherever one stands.
// The lead bytes (0x81 to 0xFE) begin a double-byte character when a second
// byte follows.
inline constexpr struct ByteTable {
  static constexpr unsigned char kBegins = 1, kLead = 2;
  unsigned char at[256];
  constexpr ByteTable() : at{} {
    for (int b = 0; b < 256; ++b) {
      at[b] = static_cast<unsigned char>(((b < 0x40 || b == 0x7F || b == 0xFF) ? kBegins : 0) |
                                         ((b >= 0x81 && b <= 0xFE) ? kLead : 0));
    }
  }
} kByteKinds{};

// The first lead byte in [p, end), or end. Goes through blocks of 64 bytes
// eight at a time: a block of bytes below 0x80 holds no lead byte.
inline const char* FindLeadByte(const char* p, const char* end) {
  constexpr std::ptrdiff_t kBlock = 64;
  auto isLead = [](char c) { return static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x81u) < 0x7Eu; };
  while (end - p >= kBlock) {
    std::uint64_t any = 0;
    for (std::ptrdiff_t k = 0; k < kBlock; k += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p + k, 8);
      any |= eight;
    }
    if ((any & 0x8080808080808080u) != 0) {
      for (std::ptrdiff_t k = 0; k < kBlock; ++k) {
        if (isLead(p[k])) return p + k;
      }
    }
    p += kBlock;
  }
  for (; p < end; ++p) {
    if (isLead(*p)) return p;
  }
  return end;
}

// Counts the matches that begin or end between the lead byte and the trail
// byte of a double-byte character, following one subject from its start.
// Each position handed in must lie at or after the last one (positions
// before it are not counted) and inside `data`.
class CutTracker {
 public:
  // Starts again at position 0 of a new subject.
  void Reset() {
    boundary_ = 0;
    inside_ = -1;
    lastEndCut_ = false;
    cutMatches_ = 0;
  }
  // A match [start, end) of the subject whose bytes from position `base` on
  // are `data` (0-based positions).
  [[gnu::always_inline]] void Match(const char* data, std::int64_t base, std::int64_t length, std::int64_t start,
                                    std::int64_t end) {
    if (start == boundary_ && end == start + 2 && inside_ < 0 && start >= base &&
        IsPair(data[start - base], data[start + 1 - base])) {
      // One double-byte character right behind the last match.
      boundary_ = end;
      lastEndCut_ = false;
      return;
    }
    if (inside_ < 0 && start >= boundary_ && boundary_ >= base && end >= start &&
        Follows(data, base, length, boundary_, start) && Follows(data, base, length, start, end)) {
      // The usual match: both ends at character boundaries, told by the
      // bytes around them.
      boundary_ = end;
      lastEndCut_ = false;
      return;
    }
    MatchByWalking(data, base, length, start, end);
  }
  // Text took the place of the last match, which began at `start`. Bytes
  // behind it are judged as in the text before the replacement: when the
  // match ended inside a character, the byte behind the inserted text is
  // that character's second byte.
  void Replaced(std::int64_t start, std::int64_t insertedLength) {
    const std::int64_t end = start + insertedLength;
    inside_ = lastEndCut_ ? end : -1;
    boundary_ = lastEndCut_ ? end + 1 : end;
  }
  std::int64_t CutMatches() const { return cutMatches_; }
  // Whether the last match ended at a character boundary: then, after
  // Replaced, the end of the inserted text is one, and a match of one
  // double-byte character that starts there (IsPair) leaves the tracker as
  // Replaced(end of that match's inserted text, 0) does, without Match.
  bool LastEndAtBoundary() const { return !lastEndCut_; }
  // A lead byte and a second byte: one double-byte character.
  static bool IsPair(char lead, char trail) { return IsLead(lead) && !BeginsCharacter(trail); }
  // A byte that cannot be the second byte of a character: wherever it
  // stands, it is a one-byte character, and a character boundary follows.
  // A match at or behind the last known boundary whose bytes before its
  // start and before its end are such bytes is cut nowhere either.
  static bool BeginsCharacter(char b) { return (kByteKinds.at[static_cast<unsigned char>(b)] & ByteTable::kBegins) != 0; }
  // As after Reset (nothing looked at yet).
  bool AtStart() const { return boundary_ == 0 && inside_ < 0 && !lastEndCut_ && cutMatches_ == 0; }

 private:
  static bool IsLead(char b) { return (kByteKinds.at[static_cast<unsigned char>(b)] & ByteTable::kLead) != 0; }
  // Whether the bytes around `p` tell that it is a character boundary, given
  // the boundary `known` (base <= known <= p): the byte before p is a
  // one-byte character (no lead byte, and either no second byte either, or
  // at `known`, or behind a byte that is no lead byte), or a character
  // begins at p, or p is one double-byte character behind `known`.
  static bool Follows(const char* data, std::int64_t base, std::int64_t length, std::int64_t known, std::int64_t p) {
    if (p == known) return true;
    const char* at = data + (p - base);
    if (!IsLead(at[-1])) {
      if (BeginsCharacter(at[-1]) || p - 1 == known || !IsLead(at[-2])) return true;
    } else if (p == known + 2 && IsPair(at[-2], at[-1])) {
      return true;
    }
    return p < base + length && BeginsCharacter(at[0]);
  }
  // Match for the other matches.
  void MatchByWalking(const char* data, std::int64_t base, std::int64_t length, std::int64_t start, std::int64_t end);
  // Whether `p` is a character boundary; leaves boundary_ at the last
  // boundary at or before p. Usually Follows tells at once, without a walk
  // from boundary_.
  bool IsBoundary(const char* data, std::int64_t base, std::int64_t length, std::int64_t p) {
    if (p == inside_) return false;
    if (p >= boundary_ && boundary_ >= base && Follows(data, base, length, boundary_, p)) {
      boundary_ = p;
      return true;
    }
    return WalkToBoundary(data, base, length, p);
  }
  // IsBoundary by walking the characters from the last byte before p that
  // begins one (or from boundary_).
  bool WalkToBoundary(const char* data, std::int64_t base, std::int64_t length, std::int64_t p);

  std::int64_t boundary_ = 0;  // a known character boundary
  std::int64_t inside_ = -1;   // a position known to be inside a character, or -1
  bool lastEndCut_ = false;    // the last match ended inside a character
  std::int64_t cutMatches_ = 0;
};

}  // namespace regex_internal
