#include "regex/LineEndingRewrite.h"

#include <utility>
#include <vector>

namespace regex_internal {
namespace {

// The engine's own multi-line ^ (compiled to match behind a final line break
// too) matches at the start and on either side of CR, LF and CR LF; only the
// place between CR and LF is taken out: not an LF next, or else no CR before
// (told in that order, since a break is usually CR LF; atomic, since either
// test leaves the same place). Kept as the engine's ^, a pattern that begins
// with it is searched at line starts only. Multi-line $: before CR, before
// an LF with no CR before it, or at the end, in one look ahead.
constexpr std::string_view kMultiLineCircumflex = "(?:(?m:^)(?>(?!\\n)|(?<!\\r)))";
constexpr std::string_view kMultiLineDollar = "(?:(?=\\r|(?<!\\r)\\n|\\z))";
constexpr std::string_view kFinalLineEnd = "(?:\\z|(?=\\r\\z)|(?<!\\r)(?=\\n\\z))";

// The newline conventions a pattern can pick with a leading verb; they decide
// only where a "#" comment ends.
enum class Newline { LF, CR, CRLF, AnyCRLF, Any };

class Rewriter {
 public:
  Rewriter(std::string_view p, LineEndingFlags flags)
      : p_(p),
        stopPoints_(flags.stopPoints),
        anchorCallouts_(flags.anchorCallouts),
        mark_(flags.lineBreakMark),
        noLineStartScan_(flags.noLineStartScan),
        sourceMap_(flags.sourceMap) {
    frames_.push_back(flags);
  }

  RewrittenPattern Run() {
    CopyLeadingVerbs();
    if (noLineStartScan_) out_.append("(?:)");
    const std::size_t start = out_.size();
    MapAdded(0);
    while (i_ < p_.size()) {
      const std::size_t from = i_;
      const std::size_t at = out_.size();
      Step();
      MapStep(from, at);
    }
    if (stopPoints_ && branches_) {
      // Alternatives and back references can take exponential work at one
      // start position without passing a repeat's stop point; the engine's
      // match limit bounds that work per start position, so a stop point at
      // every start position bounds the wait for a stop. (Patterns without
      // them go without: \d+ pays nothing.)
      out_.insert(start, kStopPointText);
      if (sourceMap_) source_.insert(source_.begin() + static_cast<std::ptrdiff_t>(start), kStopPointText.size(), {0, 0});
      for (InsertedCallout& c : callouts_) c.position += kStopPointText.size();
      callouts_.insert(callouts_.begin(), {start + kStopPointText.size(), CalloutKind::StopPoint});
    }
    if (mark_) {
      if (quoteOpen_) out_.append("\\E");
      out_.append("\\n{0}");
    }
    MapAdded(static_cast<std::uint32_t>(p_.size()));
    if (sourceMap_) source_.push_back({static_cast<std::uint32_t>(p_.size()), static_cast<std::uint32_t>(p_.size())});
    return {std::move(out_), lookBehinds_, std::move(callouts_), std::move(source_)};
  }

 private:
  LineEndingFlags& Flags() { return frames_.back(); }
  bool At(std::size_t k, char c) const { return k < p_.size() && p_[k] == c; }
  bool StartsWith(std::size_t k, std::string_view s) const { return p_.substr(k, s.size()) == s; }

  void Copy(std::size_t n) {
    n = std::min(n, p_.size() - i_);
    out_.append(p_.substr(i_, n));
    i_ += n;
  }
  void CopyThrough(char terminator) {
    std::size_t end = p_.find(terminator, i_);
    Copy(end == std::string_view::npos ? p_.size() - i_ : end - i_ + 1);
  }
  void Emit(std::string_view s, int lookBehinds) {
    out_.append(s);
    lookBehinds_ += lookBehinds;
  }

  static constexpr std::string_view kStopPointText = "(?C255)";

  void EmitCallout(CalloutKind kind) {
    out_.append(kStopPointText);
    callouts_.push_back({out_.size(), kind});
  }

  // Copies the verbs at the pattern's start (they must stay first), except
  // the newline verbs: the compile-time convention must rule. They only say
  // where a "#" comment ends.
  void CopyLeadingVerbs() {
    static constexpr std::pair<std::string_view, Newline> kNewlineVerbs[] = {
        {"(*CR)", Newline::CR},           {"(*LF)", Newline::LF},   {"(*CRLF)", Newline::CRLF},
        {"(*ANYCRLF)", Newline::AnyCRLF}, {"(*ANY)", Newline::Any}};
    while (StartsWith(i_, "(*")) {
      const std::size_t end = p_.find(')', i_);
      if (end == std::string_view::npos) return;
      const std::string_view verb = p_.substr(i_, end + 1 - i_);
      bool newlineVerb = false;
      for (const auto& [name, newline] : kNewlineVerbs) {
        if (verb == name) {
          newline_ = newline;
          newlineVerb = true;
        }
      }
      if (newlineVerb) i_ = end + 1;
      else Copy(verb.size());
    }
  }

  // Length of the line break at k under the pattern's newline convention, or 0.
  std::size_t NewlineAt(std::size_t k) const {
    if (k >= p_.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(p_[k]);
    switch (newline_) {
      case Newline::LF: return c == '\n';
      case Newline::CR: return c == '\r';
      case Newline::CRLF: return (c == '\r' && At(k + 1, '\n')) ? 2 : 0;
      case Newline::AnyCRLF:
        if (c == '\r') return At(k + 1, '\n') ? 2 : 1;
        return c == '\n';
      case Newline::Any:
        if (c == '\r') return At(k + 1, '\n') ? 2 : 1;
        return c == '\n' || c == 0x0B || c == 0x0C || c == 0x85;
    }
    return 0;
  }

  void Step() {
    const char c = p_[i_];
    switch (c) {
      case '\\': Escape(); return;
      case '[': CharacterClass(); return;
      case '(': OpenGroup(); return;
      case ')':
        if (frames_.size() > 1) frames_.pop_back();
        Copy(1);
        return;
      case '#':
        if (Flags().extended) { Comment(); return; }
        break;
      case '^':
        if (Flags().multiLine) { Anchor(CalloutKind::MultiLineCircumflex); ++i_; return; }
        break;
      case '$':
        ++i_;
        if (Flags().multiLine) Anchor(CalloutKind::MultiLineDollar);
        else if (Flags().dollarEndOnly) Emit("\\z", 0);
        else Anchor(CalloutKind::FinalLineEnd);
        return;
      case '*': case '+': case '?':
        Quantifier(1);
        return;
      case '|':
        branches_ = true;
        break;
      case '{':
        if (std::size_t n = BracedQuantifierLength(); n > 0) { Quantifier(n); return; }
        // Engine releases from 10.43 on also read "{,n}" and "{ n }" as
        // repeats; to the matcher they are text, spelt out as such.
        if (LaterReleasesRepeat()) { Emit("\\{", 0); ++i_; return; }
        break;
      default:
        break;
    }
    Copy(1);
  }

  // The length of "{n}", "{n,}" or "{n,m}" at i_, or 0 when the brace is a
  // literal byte.
  std::size_t BracedQuantifierLength() const {
    std::size_t k = i_ + 1;
    auto digits = [&] {
      const std::size_t from = k;
      while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') ++k;
      return k > from;
    };
    if (!digits()) return 0;
    if (At(k, ',')) {
      ++k;
      digits();
    }
    return At(k, '}') ? k + 1 - i_ : 0;
  }

  // Whether the brace at i_ opens "{,n}" or a repeat with blanks inside
  // ("{ n }", "{n, m}"), which engine releases from 10.43 on take as repeats.
  bool LaterReleasesRepeat() const {
    std::size_t k = i_ + 1;
    bool digit = false;
    auto blanks = [&] { while (k < p_.size() && (p_[k] == ' ' || p_[k] == '\t')) ++k; };
    auto digits = [&] { while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') { ++k; digit = true; } };
    blanks();
    digits();
    blanks();
    if (At(k, ',')) {
      ++k;
      blanks();
      digits();
      blanks();
    }
    return digit && At(k, '}');
  }

  // Copies a quantifier of `length` bytes and its lazy or possessive mark,
  // and puts a stop point behind it. The pattern compiled as typed, so a
  // quantifier stands only where it repeats the item before it.
  //
  // A repeat that ends its top-level alternative gets none: the engine never
  // backtracks into it except to refuse an empty match, so it cannot multiply
  // work, and the common one-item patterns (\d+) run without any callout.
  void Quantifier(std::size_t length) {
    Copy(length);
    if (At(i_, '+') || At(i_, '?')) Copy(1);
    const bool endsAlternative = frames_.size() == 1 && (i_ == p_.size() || At(i_, '|'));
    if (stopPoints_ && !endsAlternative) EmitCallout(CalloutKind::StopPoint);
  }

  // A line-break test in the chosen form. Either form looks one byte back,
  // so it counts as a look-behind.
  void Anchor(CalloutKind kind) {
    if (anchorCallouts_) {
      EmitCallout(kind);
      ++lookBehinds_;
      return;
    }
    switch (kind) {
      // The engine's ^ looks one byte back too.
      case CalloutKind::MultiLineCircumflex: Emit(kMultiLineCircumflex, 2); return;
      case CalloutKind::MultiLineDollar: Emit(kMultiLineDollar, 1); return;
      default: Emit(kFinalLineEnd, 1); return;
    }
  }

  // Drops a "#" comment up to its line break under the pattern's own
  // convention; the line break stays (white space here) so that the items
  // on either side stay apart.
  void Comment() {
    while (i_ < p_.size()) {
      const std::size_t n = NewlineAt(i_);
      if (n > 0) { Copy(n); return; }
      ++i_;
    }
  }

  // Copies an escape outside a class, rewriting \Z and \N.
  void Escape() {
    if (i_ + 1 >= p_.size()) { Copy(1); return; }
    const char d = p_[i_ + 1];
    switch (d) {
      case 'Q': Quoted(); return;
      case 'Z': Anchor(CalloutKind::FinalLineEnd); i_ += 2; return;
      default: break;
    }
    // Back references can make the work at one start position grow beyond
    // what the repeats account for.
    if ((d >= '1' && d <= '9') || d == 'g' || d == 'k') branches_ = true;
    CopyEscapeBody();
  }

  // Copies an escape whose body may hold bytes that are special elsewhere:
  // \cX, \p{...}, \x{...}, \g<...>, \k'...'.
  void CopyEscapeBody() {
    const char d = p_[i_ + 1];
    if (d == 'c') { Copy(3); return; }
    if ((d == 'p' || d == 'P' || d == 'x' || d == 'o' || d == 'g' || d == 'k') && At(i_ + 2, '{')) {
      Copy(2);
      CopyThrough('}');
      return;
    }
    if ((d == 'g' || d == 'k') && (At(i_ + 2, '<') || At(i_ + 2, '\''))) {
      const char close = At(i_ + 2, '<') ? '>' : '\'';
      Copy(3);
      CopyThrough(close);
      return;
    }
    Copy(2);
  }

  // \Q ... \E: literal text, copied unchanged.
  void Quoted() {
    std::size_t end = p_.find("\\E", i_ + 2);
    if (end == std::string_view::npos) quoteOpen_ = true;
    Copy(end == std::string_view::npos ? p_.size() - i_ : end + 2 - i_);
  }

  void CharacterClass() {
    Copy(1);  // [
    // A leading ^, and \E or \Q\E before or after it, do not start the body;
    // the first byte of the body is literal even when it is "]".
    bool negated = false;
    for (;;) {
      if (StartsWith(i_, "\\E")) Copy(2);
      else if (StartsWith(i_, "\\Q\\E")) Copy(4);
      else if (!negated && At(i_, '^')) { negated = true; Copy(1); }
      else break;
    }
    bool first = true;
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == ']' && !first) { Copy(1); return; }
      first = false;
      if (c == '\\') {
        if (At(i_ + 1, 'Q')) Quoted();
        else if (i_ + 1 < p_.size()) CopyEscapeBody();
        else Copy(1);
      } else if (c == '[' && (At(i_ + 1, ':') || At(i_ + 1, '.') || At(i_ + 1, '='))) {
        const std::size_t end = PosixClassEnd(i_ + 1);
        if (end == std::string_view::npos) {
          Copy(1);
          continue;
        }
        // The engine's [:space:] shares its bitmap with \s, which leaves the
        // vertical tab out; POSIX white space holds it. (A range cannot end
        // at a POSIX class, so nothing before these runs into them, and they
        // end in a POSIX class, so a "-" behind stays literal as typed.)
        const std::string_view name = p_.substr(i_, end - i_);
        if (name == "[:space:]") {
          out_.append("\\x0b");
          Copy(end - i_);
        } else if (name == "[:^space:]") {
          out_.append("\\x00-\\x08\\x0e-\\x1f\\x21-\\xff[:graph:]");
          i_ = end;
        } else {
          Copy(end - i_);
        }
      } else {
        Copy(1);
      }
    }
  }

  // The engine's rule for a POSIX class "[:name:]" inside a class: `k` is at
  // the ":" (or "." or "="); returns the index behind the closing "]", or npos
  // when this is no POSIX class.
  std::size_t PosixClassEnd(std::size_t k) const {
    const char terminator = p_[k];
    for (++k; k < p_.size(); ++k) {
      if (p_[k] == '\\' && (At(k + 1, ']') || At(k + 1, '\\'))) {
        ++k;
      } else if ((p_[k] == '[' && At(k + 1, terminator)) || p_[k] == ']') {
        return std::string_view::npos;
      } else if (p_[k] == terminator && At(k + 1, ']')) {
        return k + 2;
      }
    }
    return std::string_view::npos;
  }

  void OpenGroup() {
    LineEndingFlags inner = Flags();
    if (StartsWith(i_, "(*")) {
      // A lower-case name before a colon opens an assertion or an atomic
      // group written out in words ("(*pla:", "(*atomic:", "(*nlb:" ...);
      // anything else is a verb, never a group.
      std::size_t k = i_ + 2;
      while (k < p_.size() && ((p_[k] >= 'a' && p_[k] <= 'z') || p_[k] == '_')) ++k;
      if (k > i_ + 2 && At(k, ':')) {
        const std::string_view name = p_.substr(i_ + 2, k - i_ - 2);
        if (name == "plb" || name == "nlb" || name == "naplb" || name == "positive_lookbehind" ||
            name == "negative_lookbehind" || name == "non_atomic_positive_lookbehind")
          ++lookBehinds_;
        frames_.push_back(inner);
        Copy(k + 1 - i_);
        return;
      }
      CopyThrough(')');
      return;
    }
    if (StartsWith(i_, "(?#")) { CopyThrough(')'); return; }  // comment
    if (StartsWith(i_, "(?C") && i_ + 3 < p_.size() && std::string_view("`'\"^%#${").find(p_[i_ + 3]) != std::string_view::npos) {
      // A callout with a text argument: the text is no pattern. A doubled
      // delimiter stands for itself; "{" closes with "}".
      const char close = p_[i_ + 3] == '{' ? '}' : p_[i_ + 3];
      std::size_t k = i_ + 4;
      while (k < p_.size()) {
        if (p_[k] == close) {
          if (close != '}' && At(k + 1, close)) {
            k += 2;
            continue;
          }
          break;
        }
        ++k;
      }
      Copy(k + 1 - i_);
      CopyThrough(')');
      return;
    }
    if (At(i_ + 1, '?')) {
      // Option letters: "(?ims-x)" changes the rest of the enclosing group,
      // "(?ims-x:" opens a group with the changed options.
      std::size_t k = i_ + 2;
      bool on = true;
      LineEndingFlags changed = Flags();
      while (k < p_.size()) {
        const char o = p_[k];
        if (o == '-') on = false;
        else if (o == '^') {
          // Back to no options, then the letters that follow.
          changed.multiLine = changed.singleLine = changed.extended = false;
        } else if (o == 'm') changed.multiLine = on;
        else if (o == 's') changed.singleLine = on;
        else if (o == 'x') changed.extended = on;
        else if (o != 'i' && o != 'J' && o != 'U' && o != 'X' && o != 'n') break;
        ++k;
      }
      if (At(k, ')')) {
        Flags() = changed;
        Copy(k + 1 - i_);
        return;
      }
      if (At(k, ':')) {
        frames_.push_back(changed);
        Copy(k + 1 - i_);
        return;
      }
      if (StartsWith(i_, "(?<=") || StartsWith(i_, "(?<!") || StartsWith(i_, "(?<*")) {
        ++lookBehinds_;
        frames_.push_back(inner);
        Copy(4);
        return;
      }
      if (StartsWith(i_, "(?*")) {  // a non-atomic look-ahead
        frames_.push_back(inner);
        Copy(3);
        return;
      }
      // Named groups and references: copy the name so that nothing in it is
      // read as pattern.
      if (StartsWith(i_, "(?P<") || StartsWith(i_, "(?<") || StartsWith(i_, "(?'")) {
        const bool quote = StartsWith(i_, "(?'");
        const std::size_t head = StartsWith(i_, "(?P<") ? 4 : 3;
        frames_.push_back(inner);
        Copy(head);
        CopyThrough(quote ? '\'' : '>');
        return;
      }
    }
    // Recursion and subroutine calls: (?R) (?1) (?+1) (?-1) (?&name) (?P>name).
    if (At(i_ + 1, '?') && i_ + 2 < p_.size()) {
      const char c = p_[i_ + 2];
      if (c == 'R' || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '&' || StartsWith(i_, "(?P>") ||
          StartsWith(i_, "(?P="))
        branches_ = true;
    }
    frames_.push_back(inner);
    // "(?" opens an assertion, a conditional, a reference or a callout; the
    // "?" is no quantifier.
    Copy(At(i_ + 1, '?') ? 2 : 1);
  }

  // Maps the bytes Step wrote since `at` to what it read since `from`: one
  // to one where it copied them (a stop point behind maps to nothing), else
  // all of them to all it read.
  void MapStep(std::size_t from, std::size_t at) {
    if (!sourceMap_) return;
    const std::string_view read = p_.substr(from, i_ - from);
    const std::string_view written = std::string_view(out_).substr(at);
    if (written.substr(0, read.size()) == read) {
      for (std::size_t k = 0; k < read.size(); ++k) {
        source_.push_back({static_cast<std::uint32_t>(from + k), static_cast<std::uint32_t>(from + k + 1)});
      }
      MapAdded(static_cast<std::uint32_t>(i_));
    } else {
      source_.resize(out_.size(), {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(i_)});
    }
  }
  // Maps the bytes written but not yet mapped to the empty range at `at`.
  void MapAdded(std::uint32_t at) {
    if (sourceMap_) source_.resize(out_.size(), {at, at});
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  int lookBehinds_ = 0;
  bool stopPoints_;
  bool anchorCallouts_;
  bool mark_;
  bool noLineStartScan_;
  bool sourceMap_;
  std::vector<RewrittenPattern::SourceRange> source_;
  bool quoteOpen_ = false;  // a \Q runs to the pattern's end
  bool branches_ = false;   // alternatives, back references or recursion seen
  std::vector<InsertedCallout> callouts_;
  Newline newline_ = Newline::LF;
  std::vector<LineEndingFlags> frames_;  // options in force, one per open group
};

}  // namespace

RewrittenPattern RewriteLineEndings(std::string_view pattern, LineEndingFlags flags) {
  return Rewriter(pattern, flags).Run();
}

}  // namespace regex_internal
