// How the engine is told to read a pattern, and the texts of its compile
// errors. The matcher has always read patterns by the rules, and reported
// refusals in the words, of the classic 8-bit engine; the current engine
// (PCRE2) differs in a few defaults and numbers its errors anew, so both are
// settled here, in one place.
#pragma once

#include <string>

struct pcre2_real_compile_context_8;

namespace regex_internal {

// Sets the engine's extra compile rules for the matcher's reading of a
// pattern: a backslash before a letter without meaning is that letter,
// unless `strictEscapes` (the option preExtra); \K is allowed inside
// look-around assertions; look-behind assertions have a fixed length (or
// alternatives of fixed lengths), on every engine release.
void SetCompileRules(pcre2_real_compile_context_8* context, bool strictEscapes);

// The text of compile error `code` of the engine: the classic engine's text
// for the same refusal, or the engine's own text where the classic engine
// had no such error.
std::string CompileErrorText(int code);

}  // namespace regex_internal
