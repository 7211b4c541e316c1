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
#pragma once

#include <string>
#include <string_view>

namespace regex_internal {

struct LineEndingFlags {
  bool multiLine = false;
  bool singleLine = false;
  bool extended = false;
  bool dollarEndOnly = false;
};

struct RewrittenPattern {
  std::string pattern;
  // Look-behind assertions in `pattern` (the user's and the inserted ones).
  // Nested look-behinds add up, so this bounds how far back a search can look.
  int lookBehindCount = 0;
};

RewrittenPattern RewriteLineEndings(std::string_view pattern, LineEndingFlags flags);

}  // namespace regex_internal
