#include "regex/CharTables.h"

namespace regex_internal {
namespace {

// Offsets and sizes of the engine's table layout (fixed by the 8-bit
// library's binary interface, PCRE2_TABLES_LENGTH bytes).
constexpr int kLowerCaseOffset = 0;
constexpr int kFlipCaseOffset = 256;
constexpr int kClassBitsOffset = 512;
constexpr int kClassBitsLength = 320;
constexpr int kTypesOffset = kClassBitsOffset + kClassBitsLength;
constexpr int kTablesLength = kTypesOffset + 256;

// Class bitmaps, each 32 bytes, inside the class-bits block.
enum ClassBitmap { kSpace = 0, kXDigit = 32, kDigit = 64, kUpper = 96, kLower = 128,
                   kWord = 160, kGraph = 192, kPrint = 224, kPunct = 256, kCntrl = 288 };

// Bits of the type table.
enum TypeBit { kTypeSpace = 0x01, kTypeLetter = 0x02, kTypeLowerLetter = 0x04, kTypeDigit = 0x08,
               kTypeWord = 0x10 };

}  // namespace

std::vector<unsigned char> LayOutCharTables(const std::function<codepage::ByteClass(unsigned char)>& classify) {
  std::vector<unsigned char> t(kTablesLength, 0);
  unsigned char* bits = t.data() + kClassBitsOffset;
  for (int i = 0; i < 256; ++i) {
    const codepage::ByteClass c = classify(static_cast<unsigned char>(i));
    t[kLowerCaseOffset + i] = c.lower;
    t[kFlipCaseOffset + i] = c.isLower ? c.upper : c.lower;
    auto set = [&](ClassBitmap map) { bits[map + i / 8] |= static_cast<unsigned char>(1u << (i & 7)); };
    if (c.digit) set(kDigit);
    if (c.isUpper) set(kUpper);
    if (c.isLower) set(kLower);
    if (c.alnum || i == '_') set(kWord);
    // \s leaves out the vertical tab. The engine uses this one bitmap for
    // \s and for [:space:], so the line-ending stage adds the vertical tab
    // back to every [:space:] class.
    const bool spaceEscape = c.space && i != 0x0B;
    if (spaceEscape) set(kSpace);
    if (c.xdigit) set(kXDigit);
    if (c.graph) set(kGraph);
    if (c.print) set(kPrint);
    if (c.punct) set(kPunct);
    if (c.cntrl) set(kCntrl);
    unsigned char type = 0;
    if (spaceEscape) type |= kTypeSpace;
    if (c.alpha) type |= kTypeLetter;
    if (c.isLower) type |= kTypeLowerLetter;
    if (c.digit) type |= kTypeDigit;
    if (c.alnum || i == '_') type |= kTypeWord;
    t[kTypesOffset + i] = type;
  }
  return t;
}

std::vector<unsigned char> CodePageCharTables() { return LayOutCharTables(codepage::Classify); }

}  // namespace regex_internal
