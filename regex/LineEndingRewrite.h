// The line-ending stage of the pipeline. The engine is compiled with its
// single-LF line convention; this stage rewrites the pattern's ".", "^", "$",
// "\Z" and "\N" into equivalent assertions so that CR, LF and the pair CR LF
// all act as line breaks:
//   .  (without dot-all)  any byte but CR and LF
//   ^  (multi-line)       at the start, after LF, after a CR not followed by LF
//   $  (multi-line)       at the end, before CR, before an LF not after a CR
//   $ and \Z (otherwise)  at the end, before a final CR, before a final LF not
//                         after a CR ($ with dollar-end-only: only at the end)
// Inline option changes ((?m), (?s:...), (?x) ...) are followed with their
// scope, and nothing inside character classes, \Q...\E, escapes, comments or
// verbs is touched. The input must already have been accepted by the engine.
// Callouts the rewrite inserts match the empty string and never change what
// the pattern matches.
#pragma once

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
};

RewrittenPattern RewriteLineEndings(std::string_view pattern, LineEndingFlags flags);

}  // namespace regex_internal
