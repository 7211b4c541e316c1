// The conversion and case tables of code page 936, inside the code page
// module only.
//
// They are made from ICU's own converter when the program is built
// (write_tables.cpp writes them out as constant arrays), so a process that
// converts text pays nothing to make them and they cost no memory of its
// own. TablesFromIcu() makes the same tables at run time, for the tool that
// writes them and for the test that compares the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codepage::tables {

// Entries by double-byte character: index (lead - 0x81) * 256 + trail.
inline constexpr std::size_t kPairCount = 126 * 256;
// Entries by BMP code point, with one to spare behind U+FFFF: a vector loop
// reads four bytes per entry.
inline constexpr std::size_t kCodePointCount = 0x10000 + 1;
// A double-byte character's UTF-8 form that is no character.
inline constexpr std::uint32_t kNoCharacter = 0xFF;

// The UTF-16 code unit of each double-byte character (a code point of 0x80
// or more, no surrogate), or 0 where the pair is no such character.
extern const char16_t kPairUnits[kPairCount];
// The same character's UTF-8 bytes, packed as
// length | byte1 << 8 | byte2 << 16 | byte3 << 24, or kNoCharacter.
extern const std::uint32_t kPairUtf8[kPairCount];
// The code page bytes of each BMP code point of 0x80 or more: a single byte
// (below 0x100), a lead and trail byte (lead << 8 | trail), or 0 when the
// code page cannot hold it.
extern const std::uint16_t kCodePoints[kCodePointCount];
// The lower and upper case of each double-byte character as lead << 8 |
// trail, or 0 for "no change": characters whose case is no double-byte
// character are left as they are, so a text keeps its length.
extern const std::uint16_t kPairLower[kPairCount];
extern const std::uint16_t kPairUpper[kPairCount];

struct Contents {
  std::vector<char16_t> pairUnits;
  std::vector<std::uint32_t> pairUtf8;
  std::vector<std::uint16_t> codePoints;
  std::vector<std::uint16_t> pairLower, pairUpper;
};

// The tables as ICU's "windows-936" converter and case mapping give them
// now. Raises QuorvelError when ICU has no such converter.
Contents TablesFromIcu();

}  // namespace codepage::tables
