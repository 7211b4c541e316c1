/*
 * Makes PCRE2 read patterns, and refuse them, the way the classic engine did. ReadAsClassic
 * compiles a pattern on trial, rewrites the spot an error points at when the classic engine read
 * it differently, and tries again until the pattern compiles or no rewrite applies. Error offsets
 * are carried back to the pattern as typed, because CompileErrorText looks at the typed text
 * around the offset to choose its wording. SetCompileRules prepares a compile context, which has
 * to be done before compiling with it. Nothing is kept between calls.
 */
#include "regex/CompileErrors.h"

// Has to come before pcre2.h, which maps its generic function and type names to the 8-bit library
// by this value.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace regex_internal {
namespace {

// One row of the table that CompileErrorText searches by halving, so a new row has to go in at its
// place by code. Codes without a row get the engine's own message.
struct ClassicText {
  int code;          // the engine's compile error code
  const char* text;  // the classic engine's text for that refusal
};

// Sorted by code.
constexpr ClassicText kClassicTexts[] = {
    {101, "\\ at end of pattern"},
    {102, "\\c at end of pattern"},
    {103, "unrecognized character follows \\"},
    {104, "numbers out of order in {} quantifier"},
    {105, "number too big in {} quantifier"},
    {106, "missing terminating ] for character class"},
    {107, "invalid escape sequence in character class"},
    {108, "range out of order in character class"},
    {109, "nothing to repeat"},
    {110, "internal error: unexpected repeat"},
    {111, "unrecognized character after (? or (?-"},
    {112, "POSIX named classes are supported only within a class"},
    {113, "POSIX collating elements are not supported"},
    {114, "missing )"},
    {115, "reference to non-existent subpattern"},
    {117, "unknown option bit(s) set"},
    {118, "missing ) after comment"},
    {119, "parentheses are too deeply nested"},
    {120, "regular expression is too large"},
    {121, "failed to get memory"},
    {122, "unmatched parentheses"},
    {123, "internal error: code overflow"},
    {124, "malformed number or name after (?("},
    {125, "lookbehind assertion is not fixed length"},
    {126, "a numbered reference must not be zero"},
    {127, "conditional group contains more than two branches"},
    {128, "assertion expected after (?( or (?(?C)"},
    {129, "digit expected after (?+"},
    {130, "unknown POSIX class name"},
    {132, "this version of PCRE is compiled without UTF support"},
    {133, "parentheses are too deeply nested (stack check)"},
    {134, "character value in \\x{} or \\o{} is too large"},
    {135, "lookbehind assertion is not fixed length"},
    {136, "\\C not allowed in lookbehind assertion"},
    {137, "PCRE does not support \\L, \\l, \\N{name}, \\U, or \\u"},
    {138, "number after (?C is > 255"},
    {139, "closing ) for (?C expected"},
    {141, "unrecognized character after (?P"},
    {142, "syntax error in subpattern name (missing terminator)"},
    {143, "two named subpatterns have the same name"},
    {144, "group name must start with a non-digit"},
    {145, "support for \\P, \\p, and \\X has not been compiled"},
    {146, "malformed \\P or \\p sequence"},
    {147, "unknown property name after \\P or \\p"},
    {148, "subpattern name is too long (maximum 32 characters)"},
    {149, "too many named subpatterns (maximum 10000)"},
    {150, "invalid range in character class"},
    {151, "octal value is greater than \\377 in 8-bit non-UTF-8 mode"},
    {152, "internal error: overran compiling workspace"},
    {153, "internal error: previously-checked referenced subpattern not found"},
    {154, "DEFINE group contains more than one branch"},
    {155, "missing opening brace after \\o"},
    {157, "\\g is not followed by a braced, angle-bracketed, or quoted name/number or by a plain number"},
    {158, "(?R or (?[+-]digits must be followed by )"},
    {160, "(*VERB) not recognized or malformed"},
    {161, "number is too big"},
    {162, "subpattern name expected"},
    {164, "non-octal character in \\o{} (closing brace missing?)"},
    {165, "different names for subpatterns of the same number are not allowed"},
    {166, "(*MARK) must have an argument"},
    {167, "non-hex character in \\x{} (closing brace missing?)"},
    {168, "\\c must be followed by an ASCII character"},
    {169, "\\k is not followed by a braced, angle-bracketed, or quoted name"},
    {171, "\\N is not supported in a class"},
    {173, "disallowed Unicode code point (>= 0xd800 && <= 0xdfff)"},
    {174, "setting UTF is disabled by the application"},
    {176, "name is too long in (*MARK), (*PRUNE), (*SKIP), or (*THEN)"},
    {177, "character value in \\u.... sequence is too large"},
    {178, "digits missing in \\x{} or \\o{}"},
    {181, "closing ) for (?C expected"},
    {182, "closing ) for (?C expected"},
    {184, "parentheses are too deeply nested"},
    {186, "regular expression is too complicated"},
    {193, "PCRE does not support \\L, \\l, \\N{name}, \\U, or \\u"},
    {194, "unrecognized character after (? or (?-"},
    {195, "(*VERB) not recognized or malformed"},
    {198, "assertion expected after (?( or (?(?C)"},
};

// "{n}", "{n,}" or "{n,m}": a repeat to the classic engine.
bool IsClassicQuantifier(std::string_view braced) {
  // Starts behind the opening brace, which the caller guarantees to be the first byte. {2,5} and
  // {2,} pass; {,5} and { 2 } fail at the first digit.
  std::size_t k = 1;
  auto digits = [&] {
    const std::size_t from = k;
    while (k < braced.size() && std::isdigit(static_cast<unsigned char>(braced[k])) != 0) ++k;
    // True only if at least one digit was taken.
    return k > from;
  };
  if (!digits()) return false;
  if (k < braced.size() && braced[k] == ',') {
    ++k;
    // The result is ignored on purpose, since the upper bound may be absent.
    digits();
  }
  // The closing brace has to be the last byte, so nothing may stand between the numbers and it.
  return k + 1 == braced.size() && braced[k] == '}';
}

// Sub-expression names have at most this many bytes, on every release
// (later ones allow longer names).
constexpr std::size_t kMaxNameLength = 32;

// Where the first name longer than kMaxNameLength ends in the typed
// pattern, or npos when there is none.
std::size_t LongNameEnd(const pcre2_code* code, std::string_view typed) {
  std::uint32_t count = 0, entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  // All entries have the same size, that of the longest name plus 3 bytes. A size of 35 or less
  // therefore proves that no name exceeds 32 bytes, and the scan is skipped.
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  // An entry is the group's number (2 bytes), the name and a zero byte.
  if (count == 0 || entrySize <= kMaxNameLength + 3) return std::string::npos;
  std::size_t first = std::string::npos;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The view is built up to the zero byte that ends the name, since shorter names do not fill
    // their entry.
    const char* name = reinterpret_cast<const char*>(table + static_cast<std::size_t>(entrySize) * i + 2);
    const std::string_view n(name);
    if (n.size() <= kMaxNameLength) continue;
    // The table does not say where a name stands, so each of the three ways to open a named group
    // is looked up in the typed text.
    for (const char* open : {"(?<", "(?P<", "(?'"}) {
      const std::size_t at = typed.find(std::string(open) + std::string(n));
      // Entries are ordered by name, not by position, so the smallest end is kept. npos is the
      // largest value and gives way to the first hit. A 33-letter name opened by (?< at 0 ends at
      // 36.
      if (at != std::string_view::npos) first = std::min(first, at + std::strlen(open) + n.size());
    }
  }
  return first;
}

}  // namespace

void SetCompileRules(pcre2_compile_context* context) {
  std::uint32_t extra = 0;
#ifdef PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK
  // Releases that define this option refuse \K inside look-arounds unless it is set. Older headers
  // lack the name, hence the guard.
  extra |= PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK;
#endif
  // This replaces the whole set of extra options, so any set on the context earlier are lost.
  pcre2_set_compile_extra_options(context, extra);
#if PCRE2_MAJOR > 10 || (PCRE2_MAJOR == 10 && PCRE2_MINOR >= 43)
  // Releases from 10.43 on also take look-behinds of varying length up to
  // this many characters; the matcher's look-behinds stay fixed.
  pcre2_set_max_varlookbehind(context, 0);
#endif
}

// Each pass mends one spot and compiles again, since the engine reports just one error at a time.
// With strictEscapes, unknown escapes stay errors, while the other rewrites still apply. On
// success the result holds the rewritten pattern, the one that compiles.
ClassicReading ReadAsClassic(const std::string& typed, std::uint32_t flags, pcre2_compile_context* context,
                             bool strictEscapes) {
  ClassicReading r;
  r.pattern = typed;
  // Each change replaced `removed` bytes at `at` by `inserted` bytes.
  struct Edit {
    // `at` counts in the pattern as it stood when this change was made, with the earlier changes
    // already in it.
    std::size_t at, removed, inserted;
  };
  std::vector<Edit> edits;
  auto typedOffset = [&](std::size_t offset) {
    // Changes are undone from the newest to the oldest, because each position is valid only in the
    // text its own change was applied to.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      // An offset behind the inserted text shifts by the difference in length; one inside it falls
      // back to the start of the change. With \8 at 0 rewritten as the four bytes \x38, offset 5
      // becomes 3 and offset 2 becomes 0.
      if (offset >= it->at + it->inserted) offset = offset - it->inserted + it->removed;
      else if (offset > it->at) offset = it->at;
    }
    return offset;
  };
  for (;;) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(r.pattern.data()), r.pattern.size(), flags, &error,
                                     &offset, context);
    if (code != nullptr) {
      // The check reads the name table inside the compiled code, so it has to run before the code
      // is freed.
      const std::size_t longName = LongNameEnd(code, typed);
      pcre2_code_free(code);
      if (longName != std::string::npos) {
        r.error = PCRE2_ERROR_SUBPATTERN_NAME_TOO_LONG;
        // Needs no translation, since the name was looked up in the typed pattern.
        r.offset = longName;
        return r;
      }
      r.error = 0;
      return r;
    }
    const std::string& p = r.pattern;
    // The backslash of the escape the engine stopped at: right before the
    // offset, or before the character there.
    auto backslashBefore = [&](std::size_t at) -> std::size_t {
      if (at >= 1 && at <= p.size() && p[at - 1] == '\\') return at - 1;
      if (at >= 2 && at <= p.size() && p[at - 2] == '\\') return at - 2;
      return std::string::npos;
    };
    // The change to make: `with` for `removed` bytes at `at`.
    std::size_t at = std::string::npos, removed = 0;
    std::string with;
    if (!strictEscapes &&
        (error == PCRE2_ERROR_UNKNOWN_ESCAPE || error == PCRE2_ERROR_ESCAPE_INVALID_IN_CLASS)) {
      const std::size_t b = backslashBefore(offset);
      // Only a letter can lose its backslash, so \y becomes y. Before anything else, or at the end
      // of the pattern, the error stands.
      if (b != std::string::npos && b + 1 < p.size() && std::isalpha(static_cast<unsigned char>(p[b + 1])) != 0) {
        at = b;  // the backslash goes, the letter stays
        removed = 1;
      }
    } else if (error == PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE) {
      // \8 and \9 name no group to the classic engine: they are digits
      // (written in hexadecimal, so that they join no escape before them).
      // A number too big for it was refused all the same.
      std::size_t k = offset;
      while (k > 0 && k <= p.size() && std::isdigit(static_cast<unsigned char>(p[k - 1])) != 0) --k;
      // k is now at the first digit of the number that ends at the offset. The backslash before it
      // must not itself follow a backslash, and at most five digits are accepted. With offset 4 in
      // a\81, k is 2 and the pattern becomes a\x381; \x takes two digits at most, so the 1 stays a
      // character of its own.
      if (k >= 1 && k < p.size() && p[k - 1] == '\\' && (p[k] == '8' || p[k] == '9') &&
          (k < 2 || p[k - 2] != '\\') && offset - k <= 5) {
        at = k - 1;
        removed = 2;
        with = p[k] == '8' ? "\\x38" : "\\x39";
      }
    } else if (error == PCRE2_ERROR_QUANTIFIER_INVALID) {
      // Releases from 10.43 on read "{,n}" and "{ n }" as repeats; to the
      // classic engine they were plain text, which needs nothing to repeat.
      const std::size_t brace = p.rfind('{', std::min(offset, p.size() - 1));
      const std::size_t close = brace == std::string::npos ? brace : p.find('}', brace);
      // The braces have to reach up to the offset, or they belong to an earlier part of the
      // pattern. An escaped brace is left alone, and a true repeat such as {2} with nothing before
      // it remains an error. {,3} at the start becomes \{,3}.
      if (close != std::string::npos && close + 1 >= offset && (brace == 0 || p[brace - 1] != '\\') &&
          !IsClassicQuantifier(std::string_view(p).substr(brace, close + 1 - brace))) {
        at = brace;
        with = "\\";
      }
    } else if (error == PCRE2_ERROR_CLASS_INVALID_RANGE) {
      // The engine points at the hyphen or just behind it (by release).
      const std::size_t hyphen = offset < p.size() && p[offset] == '-'           ? offset
                                 : offset >= 1 && offset <= p.size() && p[offset - 1] == '-' ? offset - 1
                                                                                : std::string::npos;
      // In [\d-z] the hyphen at 3 cannot form a range, so the class becomes [\d\-z], with the
      // hyphen as a plain member.
      if (hyphen != std::string::npos) {
        at = hyphen;  // the hyphen is escaped
        with = "\\";
      }
    }
    if (at != std::string::npos) {
      r.pattern.replace(at, removed, with);
      // Recorded in the order made, which typedOffset relies on.
      edits.push_back({at, removed, with.size()});
    } else {
      r.error = error;
      r.offset = typedOffset(offset);
      return r;
    }
  }
}

// `offset` has to count in the typed pattern, as ReadAsClassic returns it. The special cases come
// before the table because one PCRE2 code can stand for refusals that the classic engine worded
// differently.
std::string CompileErrorText(int code, std::string_view typed, std::size_t offset) {
  const std::string_view before = typed.substr(0, std::min(offset, typed.size()));
  auto endsWith = [&](std::string_view s) { return before.size() >= s.size() && before.substr(before.size() - s.size()) == s; };
  // Refusals the classic engine named by what came before.
  if (code == PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS && offset == typed.size()) {
    if (endsWith("(?P")) return "unrecognized character after (?P";
    // If nothing but option letters follows the last (?, the pattern broke off inside an option
    // setting, as in a(?im. In (?i)(a the closing parenthesis rules this out, and the text stays
    // "missing )".
    const std::size_t open = before.rfind("(?");
    if (open != std::string_view::npos &&
        before.find_first_not_of("imnsxJUX-^", open + 2) == std::string_view::npos)
      return "unrecognized character after (? or (?-";
  }
  if (code == PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED && (endsWith("(?<") || endsWith("(?P<")))
    return "unrecognized character after (?<";
  if (code == PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED && endsWith("\\g{"))
    return "\\g is not followed by a braced, angle-bracketed, or quoted name/number or by a plain number";
  // Covers \g followed by none of the three openers, or by the end of the pattern, where no next
  // byte is read, and also the explicit zero forms.
  if ((code == PCRE2_ERROR_BACKSLASH_G_SYNTAX && endsWith("\\g") &&
       (offset >= typed.size() || std::string_view("{<'").find(typed[offset]) == std::string_view::npos)) ||
      (code == PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE && (endsWith("\\g0") || endsWith("\\g{0}"))))
    return "a numbered reference must not be zero";
  if (code == PCRE2_ERROR_MISSING_NAME_TERMINATOR) {
    const std::size_t condition = before.rfind("(?(");
    // No closing parenthesis since (?( means the broken name belongs to the condition, as in
    // (?(<n. In (?(1)(?<n the condition is complete, so the table's text is used.
    if (condition != std::string_view::npos && before.find(')', condition) == std::string_view::npos)
      return "malformed number or name after (?(";
  }
  // Takes one byte more than `before`, because the offset may stand at the closing parenthesis:
  // with offset 4, the first five bytes are (?(0).
  if (code == PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE && typed.substr(0, offset + 1).ends_with("(?(0)"))
    return "invalid condition (?(0)";
  const auto* it = std::lower_bound(std::begin(kClassicTexts), std::end(kClassicTexts), code,
                                    [](const ClassicText& t, int c) { return t.code < c; });
  // The search yields the first row whose code is not smaller, so equality has to be checked: 116
  // has no row and lands on 117.
  if (it != std::end(kClassicTexts) && it->code == code) return it->text;
  PCRE2_UCHAR buffer[256];
  // A negative result means that no message could be delivered, so the bare number is returned
  // instead.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  std::string text = reinterpret_cast<const char*>(buffer);
  // Later releases word the look-behinds they refuse anew.
  if (text.find("lookbehind") != std::string::npos) return "lookbehind assertion is not fixed length";
  return text;
}

}  // namespace regex_internal
