// Following the engine's work item by item, for the profiler and the step
// debugger. A traced pattern is compiled with a callout before every item
// (PCRE2_AUTO_CALLOUT) and searched by the interpreter, which reports at each
// one where it is in the pattern and in the subject, and whether it has just
// started a new attempt or backtracked. Tracing is chosen per matcher
// (TRegexMatcher::SetTrace); a matcher without one pays nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "regex/LineEndingRewrite.h"

// One step of the engine: it is about to match the item at
// `patternPosition` of the compiled pattern at `position` of the subject.
// Valid during the call only.
struct EngineStep {
  std::uint32_t patternPosition;  // in TracedPattern::Compiled()
  std::uint32_t itemLength;       // bytes of the item there; 0 at the pattern's end (a match)
  const char* subject;            // the bytes searched
  std::size_t subjectLength;
  std::size_t position;           // 0-based, in `subject`
  std::size_t start;              // where the current attempt started, in `subject`
  // Added to a position in `subject`, gives an offset into the subject as
  // last set (replacements made since taken out).
  std::int64_t origin;
  bool newAttempt;   // the first step of an attempt at a new start position
  bool backtracked;  // the engine backtracked since the step before
};

// The typed pattern as a traced engine runs it: the compiled text, its items
// and the way back from compiled positions to typed ones. Constant once built.
class TracedPattern {
 public:
  // `typed` is the pattern as the user typed it, `accepted` as the engine was
  // given it to read it as the classic engine did (a backslash dropped or
  // added here and there), `rewritten` the line-ending stage's output for
  // `accepted` with its source map.
  TracedPattern(std::string typed, const std::string& accepted, regex_internal::RewrittenPattern rewritten);

  const std::string& Typed() const { return typed_; }
  const std::string& Compiled() const { return compiled_.pattern; }

  struct Item {
    std::uint32_t position;  // in Compiled()
    std::uint32_t length;    // 0 for the pattern's end
  };
  // The places the engine reports, in pattern order; filled by the matcher.
  std::vector<Item> items;

  // The bytes [first, second) of the typed pattern that the compiled bytes
  // [position, position + length) came from. An item the rewrite wrote in
  // place of a typed one (an anchor's test) maps to that whole typed item.
  std::pair<std::size_t, std::size_t> TypedRange(std::size_t position, std::size_t length) const;

 private:
  std::string typed_;
  regex_internal::RewrittenPattern compiled_;
  // For each byte of `accepted` and its end: the typed offset it came from
  // (a dropped backslash counts with the byte behind it).
  std::vector<std::uint32_t> acceptedToTyped_;
};
