// How the engine is told to read a pattern, and the texts of its compile
// errors. The matcher has always read patterns by the rules, and reported
// refusals in the words, of the classic 8-bit engine; the current engine
// (PCRE2) differs in a few defaults and numbers its errors anew, so both are
// settled here, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_compile_context_8;

namespace regex_internal {

// Sets the engine's extra compile rules for the matcher's reading of a
// pattern: \K is allowed inside look-around assertions; look-behind
// assertions have a fixed length (or alternatives of fixed lengths), on
// every engine release.
void SetCompileRules(pcre2_real_compile_context_8* context);

// The typed pattern as the engine must be given it to read it as the
// classic engine did, or why it is refused. The engine refuses a few things
// the classic engine read as plain characters; they are spelt out for it:
//   \j (a letter without meaning, unless `strictEscapes`, the option
//   preExtra), also inside a class      -> j
//   [\B] [\R] [\X] (unless strictEscapes) -> the letter
//   \8 \9 with the digits behind them    -> the digits
//   [\d-z] [[:alpha:]-z] (a hyphen behind a class) -> a literal hyphen
// The engine itself finds each of them (by its refusal), so nothing inside
// \Q...\E, comments or names is touched.
struct ClassicReading {
  std::string pattern;     // for the engine, when error is 0
  int error = 0;           // the engine's compile error code, or 0
  std::size_t offset = 0;  // of the error, in the typed pattern
};
// Compiles with `flags` and `context` (its newline convention as set).
ClassicReading ReadAsClassic(const std::string& typed, std::uint32_t flags, pcre2_real_compile_context_8* context,
                             bool strictEscapes);

// The text of compile error `code` of the engine at `offset` in the typed
// pattern: the classic engine's text for the same refusal, or the engine's
// own text where the classic engine had no such error.
std::string CompileErrorText(int code, std::string_view typed, std::size_t offset);

}  // namespace regex_internal
