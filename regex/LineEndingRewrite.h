// The line-ending stage of the pipeline. The engine is compiled with its
// CR/LF/CRLF line convention (PCRE_NEWLINE_ANYCRLF), under which "." and "\N"
// already leave out CR and LF, at their typed size. Its "^" and "$" would
// also match between the CR and the LF of a pair, so this stage rewrites "^",
// "$" and "\Z" into equivalent tests so that CR, LF and the pair CR LF all act
// as line breaks:
//   ^  (multi-line)       at the start, after LF, after a CR not followed by LF
//   $  (multi-line)       at the end, before CR, before an LF not after a CR
//   $ and \Z (otherwise)  at the end, before a final CR, before a final LF not
//                         after a CR ($ with dollar-end-only: only at the end)
// The tests are either look-around groups (fast) or callouts the matcher
// answers (no added group level, a few bytes each), for patterns at the
// engine's nesting or size limits.
//
// The typed pattern's own line convention decided only where a "#" comment
// ends; comments are dropped and leading newline verbs removed, so that the
// compile-time convention rules. A zero-width "\n{0}" at the end marks the
// pattern as one that matches line breaks itself: otherwise the engine would
// skip a start between CR and LF after a failed start at the CR.
//
// It also gives the POSIX class [:space:] the vertical tab, which the
// character tables keep out of \s (the engine builds both from one bitmap).
// Inline option changes ((?m), (?s:...), (?x) ...) are followed with their
// scope, and nothing inside character classes, \Q...\E, escapes, comments or
// verbs is touched. The input must already have been accepted by the engine.
// Callouts the rewrite inserts for stop points match the empty string and
// never change what the pattern matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace regex_internal {

struct LineEndingFlags {
  bool multiLine = false;
  bool singleLine = false;
  bool extended = false;
  bool dollarEndOnly = false;
  // Also insert stop points (see CalloutKind::StopPoint).
  bool stopPoints = false;
  // Rewrite ^, $ and \Z into callouts instead of look-around groups.
  bool anchorCallouts = false;
  // Append the zero-width "\n{0}" mark (see above).
  bool lineBreakMark = false;
  // Begin with an empty group "(?:)", which keeps the engine from searching
  // line starts only for a pattern that begins with ".*" (it would never try
  // a start between CR and LF).
  bool noLineStartScan = false;
  // Also fill RewrittenPattern::source (for tracing the engine's work).
  bool sourceMap = false;
};

// What a callout the rewrite inserted is for. The engine reports a callout
// with the position of the pattern item behind it, which tells the inserted
// ones from the pattern's own.
enum class CalloutKind : unsigned char {
  Pattern,    // written in the pattern by the user: has no effect
  // Inserted behind quantifiers (reached again whenever the engine backtracks
  // into a repeat and goes forward), so that a search that runs long passes
  // one often; the matcher checks for a stop request there. Between two stop
  // points the engine does at most about one pass over the text per
  // pattern item.
  StopPoint,
  // Line-break tests: the match goes on only where the rule holds.
  MultiLineCircumflex,  // ^ with multi-line
  MultiLineDollar,      // $ with multi-line
  FinalLineEnd,         // $ and \Z otherwise
};

struct InsertedCallout {
  std::size_t position;  // offset in the rewritten pattern of the item behind it
  CalloutKind kind;
};

struct RewrittenPattern {
  std::string pattern;
  // Look-behind assertions in `pattern` (the user's and the inserted ones).
  // Nested look-behinds add up, so this bounds how far back a search can look.
  int lookBehindCount = 0;
  std::vector<InsertedCallout> callouts;  // in pattern order
  // With LineEndingFlags::sourceMap: for each byte of `pattern`, and one
  // more for its end, the bytes [begin, end) of the input it came from. A
  // byte copied as it stood maps to itself; bytes written in place of an
  // item (an anchor's test, a spelt-out brace) map to the whole item; bytes
  // added around the pattern map to an empty range.
  struct SourceRange {
    std::uint32_t begin;
    std::uint32_t end;
  };
  std::vector<SourceRange> source;
};

RewrittenPattern RewriteLineEndings(std::string_view pattern, LineEndingFlags flags);

}  // namespace regex_internal
