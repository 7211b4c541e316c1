// Services of the system code page, fixed to 936 (GBK).
//
// Everything here is decided once, when the program starts, and never depends
// on the process's C locale: other libraries may call setlocale() without
// changing how text is classified, case-mapped or converted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/Error.h"

namespace codepage {

// True for the lead bytes of a double-byte character of code page 936
// (0x81 to 0xFE). Inline: byte scans over whole texts ask it per byte.
inline bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// The longest start of `text` of at most `maxBytes` bytes that ends between
// characters: a lead byte and the trail byte after it (0x40-0x7E,
// 0x80-0xFE) are kept or dropped together; any other byte stands alone.
std::string_view CharacterPrefix(std::string_view text, std::size_t maxBytes);

// Whole-text case conversion, character by character: ASCII letters and the
// double-byte characters that have case (full-width Latin, Greek, Cyrillic).
// A lead byte and the byte after it always travel together, so a trail byte
// that happens to be an ASCII letter is never changed. Bytes that do not form
// a character stay as they are. The length in bytes never changes.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

// Upper case of one byte taken as a one-byte text (only ASCII letters change).
unsigned char UpperByte(unsigned char b);

// The thirteen answers, for one byte, from which the regex engine's
// character tables are built. For 0x00-0x7F they are the C locale's (the
// vertical tab 0x0B is a space). For 0x80-0xFF (lead bytes, and
// the single bytes 0x80 and 0xFF) a lone byte is no letter, digit, space,
// punctuation or control character; it is printable and graphic, and has no
// case.
struct ByteClass {
  unsigned char lower;
  unsigned char upper;
  bool alnum, alpha, isLower, isUpper, digit, space, punct, cntrl, xdigit, print, graph;
};
ByteClass Classify(unsigned char b);

// Raised when text cannot be held by code page 936. `position` counts
// characters (UTF-16 code units) from the start of the text.
class UnmappableText : public QuorvelError {
 public:
  UnmappableText(const std::string& message, std::size_t position, char32_t character)
      : QuorvelError(message), position(position), character(character) {}
  std::size_t position;
  char32_t character;
};

// Raised when text given as UTF-8 is not valid UTF-8. `byte` counts bytes
// from the start of the text to the first sequence that is not UTF-8.
class InvalidUtf8 : public QuorvelError {
 public:
  InvalidUtf8(const std::string& message, std::size_t byte) : QuorvelError(message), byte(byte) {}
  std::size_t byte;
};
// The message of InvalidUtf8 for a first bad sequence at `byte` (counted
// from 0; the message counts from 1).
std::string InvalidUtf8Message(std::size_t byte);

// Unicode -> code page. Raises UnmappableText naming the first character
// that code page 936 cannot hold; nothing is substituted.
std::string FromUtf16(std::u16string_view text);
std::string FromUtf8(std::string_view text);
// FromUtf8 in the text's own memory (the code page form is never longer); on
// an error, which is the same, the text is left in an unspecified state.
void FromUtf8InPlace(std::string& text);
// FromUtf8 for a text read piece by piece: appends the code page form of the
// longest start of `piece` it can convert to `out`, adds its UTF-16 code
// units to `units`, and returns how many bytes of `piece` that took. What is
// left is a character cut by the piece's end (when fewer than four bytes are
// left), to go before the next piece, or the place of an error: FromUtf8 of
// the text from there on then raises that error.
std::size_t AppendFromUtf8(std::string_view piece, std::string& out, std::size_t& units);

// Turns the vector loops of FromUtf8, AppendFromUtf8 and Utf8Writer (used
// where the processor has them) off or on, for tests that check the scalar
// loops against them on the same machine. The results are the same either
// way.
void SetVectorSteps(bool on);

// Code page -> Unicode. Bytes that do not form a character of code page 936
// cannot be shown as themselves; each becomes the escape "\xNN" and
// `*lossless` (when given) is set to false, so callers can say so.
std::u16string ToUtf16(std::string_view bytes, bool* lossless = nullptr);
// ToUtf16 handed over piece by piece (a few thousand characters at a time),
// so that a caller can build its own string without a copy of the whole.
void ToUtf16Pieces(std::string_view bytes, const std::function<void(std::u16string_view)>& append,
                   bool* lossless = nullptr);
std::string ToUtf8(std::string_view bytes, bool* lossless = nullptr);

// ToUtf8 for many texts in a row, straight into the caller's buffer without
// a UTF-16 copy of the text; the converters stay open from call to call.
class Utf8Writer {
 public:
  Utf8Writer();
  ~Utf8Writer();
  Utf8Writer(const Utf8Writer&) = delete;
  Utf8Writer& operator=(const Utf8Writer&) = delete;

  // Appends the UTF-8 form of `bytes` (a whole text: no character is split
  // from the next call's) to `out`, as ToUtf8 would give it. Whenever `out`
  // holds `flushAt` bytes or more, calls `flush`, which is to empty `out`, so
  // a long text needs no buffer of its size. Returns false when some bytes
  // became "\xNN" escapes.
  template <typename Flush>
  bool Append(std::string_view bytes, std::string& out, Flush flush, std::size_t flushAt) {
    return AppendImpl(bytes, out, flushAt, [](void* f) { (*static_cast<Flush*>(f))(); }, &flush);
  }

 private:
  bool AppendImpl(std::string_view bytes, std::string& out, std::size_t flushAt, void (*flush)(void*),
                  void* context);
  struct Converters;
  Converters* converters_;  // owned
};

}  // namespace codepage
