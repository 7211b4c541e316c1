// Line breaks: CR, LF and CR LF, checked by hand-picked cases and against an
// independent reference matcher on generated patterns and subjects.
#include "regex/LineEndingRewrite.h"

#include <gtest/gtest.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "regex/RegexMatcher.h"

namespace {

// Start positions (1-based) and lengths of every match, without replacing.
std::vector<std::pair<int, int>> Matches(const std::string& pattern, const std::string& subject,
                                         TRegexOptions options = {}) {
  TRegexMatcher m;
  m.SetOptions(options);
  m.SetRegEx(pattern);
  m.SetSubjectText(subject);
  std::vector<std::pair<int, int>> found;
  while (m.FindNext()) found.emplace_back(m.GroupOffset(0), m.GroupLength(0));
  return found;
}

std::vector<int> Starts(const std::string& pattern, const std::string& subject, TRegexOptions options = {}) {
  std::vector<int> starts;
  for (auto [start, length] : Matches(pattern, subject, options)) starts.push_back(start);
  return starts;
}

using V = std::vector<int>;

struct StartsCase {
  const char* pattern;
  std::string subject;
  TRegexOptions options;
  V starts;
};

void ExpectStarts(const std::vector<StartsCase>& cases) {
  for (const StartsCase& c : cases) EXPECT_EQ(Starts(c.pattern, c.subject, c.options), c.starts) << c.pattern;
}

TEST(LineEndings, RulesOfEachConstruct) {
  const std::string crlf = "ab\r\ncd";
  ExpectStarts({
      // ^ and $ with multi-line: never between CR and LF.
      {"^c", crlf, {preMultiLine}, {5}},
      {"b$", crlf, {preMultiLine}, {2}},
      {"^\\n", crlf, {preMultiLine}, {}},
      {"\\r$", crlf, {preMultiLine}, {}},
      {"^.", "a\rb\nc\r\nd", {preMultiLine}, {1, 3, 5, 8}},
      {".$", "a\rb\nc\r\nd", {preMultiLine}, {1, 3, 5, 8}},
      {"(?m)^\\r", "\r\r\n", {}, {1, 2}},
      {"(?m)\\n^", "a\n", {}, {2}},  // ^ matches at the end behind a final line break
      // Patterns that begin with ^ are searched at line starts only.
      {"^.*$", "a\r\nb\rc\n\r\nd\n", {preMultiLine}, {1, 4, 6, 10}},
      {"^\\r", "a\r\nb\rc\n\r\nd\n", {preMultiLine}, {8}},
      {"^\\n", "a\r\nb\rc\n\r\nd\n", {preMultiLine}, {}},
      {"^\\n|^b", "\r\nb\n\n", {preMultiLine}, {3, 5}},
      {"(?m)^b|\\nd", "a\r\nb\rc\n\r\nd\n", {}, {4, 9}},
      // $ and \Z without multi-line: at the end, before a final CR or a final
      // LF not after a CR; not before a final CR LF.
      {"c$", "abc\n", {}, {3}},
      {"c$", "abc\r", {}, {3}},
      {"c$", "abc\r\n", {}, {}},
      {"c\\Z", "abc\r\n", {}, {}},
      {"c\\Z", "abc\n", {preMultiLine}, {3}},
      {"c$", "c\nc\n", {}, {3}},
      {"\\r$", "a\r\n", {}, {}},
      {"\\n$", "a\r\n", {}, {3}},
      {"c$", "abc\n", {preDollarEndOnly}, {}},
      {"c$", "abc", {preDollarEndOnly}, {3}},
      {"c$", "c\nc", {preDollarEndOnly, preMultiLine}, {1, 3}},
      {"c\\z", "abc\n", {}, {}},
      // . excludes CR and LF unless single-line.
      {"a.c", "a\rc", {}, {}},
      {"a.c", "a\nc", {}, {}},
      {"a.c", "a\rc", {preSingleLine}, {1}},
      {"a.+", "ab\rcd", {}, {1}},
      // Searches may start on the LF of a pair.
      {"\\sb", "a\r\nb", {}, {3}},
      // Comments under extended end at LF.
      {"a#x\rb\nc", "ac", {preExtended}, {1}},
  });
}

TEST(LineEndings, OnlyRealConstructsAreRewritten) {
  ExpectStarts({
      {"[.]", "a.\r", {}, {2}},
      {"[]$.^]", "a$.^\r", {preMultiLine}, {2, 3, 4}},
      {"[^]a]", "]a\r", {}, {3}},
      {"[[:punct:]$]", "$!\n", {}, {1, 2}},
      {"[\\].]+", "a].\r", {}, {2}},
      {"\\Q.$\\E", "a.$\r.$", {}, {2, 5}},
      {"\\.\\$\\^", "\r.$^", {}, {2}},
      {"\\c.", "\x6E\n", {}, {1}},  // \c. is the byte 0x6E
      {"(?#.$)a", "a", {}, {1}},
      {"(?x) a # . $ \n b", "ab", {}, {1}},
      {"(?x)[ ]", "a b", {}, {2}},
      {"a(?s:.)b", "a\rb", {}, {1}},
      {"(?s)a.b|a.c", "a\nb a\nc", {}, {1, 5}},
      {"(a(?s).|b.)", "a\rb\r", {}, {1, 3}},  // (?s) reaches the next alternative
      {"(?:(?s).)a.", "\ra\r", {}, {}},    // but not past the group
      {"(?-s:.)", "\r", {preSingleLine}, {}},
      {"x(?m:$)\\r", "x\r\n", {}, {1}},
      {"(?m)x$(?-m)", "x\ny", {}, {1}},
      {"(?P<n>.)\\k<n>", "\r\raa", {}, {3}},
      {"(*ANYCRLF)(?x)a#c\rb", "ab", {}, {1}},
      {"\\N", "\r\na", {}, {3}},
      // A quantifier behind a rewritten item repeats the whole item.
      {"a\\N{2}", "a\rb abb", {}, {5}},
      {"a\\N{1,}b", "a\rb axb", {}, {5}},
      {"a.{2}", "a\nb abb", {}, {5}},
      {"(?m)(?:^a){2}", "aa", {}, {}},
      {"(?:a$)+", "a\r\n", {preMultiLine}, {1}},
      {"(?:a\\Z){1,3}", "a\n", {}, {1}},
  });
}

TEST(LineEndings, RewriteCountsLookBehinds) {
  regex_internal::LineEndingFlags multi;
  multi.multiLine = true;
  EXPECT_EQ(regex_internal::RewriteLineEndings("(?<=(?<=ab)c)d", {}).lookBehindCount, 2);
  EXPECT_EQ(regex_internal::RewriteLineEndings("^a$", multi).lookBehindCount, 3);
  EXPECT_EQ(regex_internal::RewriteLineEndings("[(?<=]", {}).lookBehindCount, 0);
}

TEST(LineEndings, VerticalTabIsPosixSpaceButNotBackslashS) {
  const std::string vt = "\x0B";
  ExpectStarts({
      {"[[:space:]]", "a" + vt + " ", {}, {2, 3}},
      {"[a[:space:]]", vt + "a", {}, {1, 2}},
      {"[^[:space:]]", vt + "a ", {}, {2}},
      {"[[:^space:]]", vt + "a\xD6 ", {}, {2, 3}},
      {"[^[:^space:]]", vt + "a\t", {}, {1, 3}},
      {"[[:^space:]-]", vt + "-", {}, {2}},  // "-" behind a POSIX class is literal
      {"[[:space:]-]", vt + "-", {}, {1, 2}},
      {"(?i)[[:^space:]]", vt + "K", {}, {2}},
      {"\\s", "a" + vt + " ", {}, {3}},
      {"[\\s]", vt + "\t", {}, {2}},
      {"\\S", vt, {}, {1}},
      {"[^\\s]", vt, {}, {1}},
      {"[[:space:]\\s]+", vt + " " + vt, {}, {1}},
  });
}

// Whether the engine compiles the pattern as typed (LF line ends).
bool EngineTakes(const std::string& pattern, std::uint32_t flags) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, context);
  pcre2_code_free(code);
  pcre2_compile_context_free(context);
  return code != nullptr;
}

// The largest n for which the engine takes before + n + after as typed.
int LargestTaken(const std::string& before, const std::string& after, std::uint32_t flags) {
  int low = 1, high = 200'000;
  while (low < high) {
    const int n = low + (high - low + 1) / 2;
    const std::string pattern = before + std::to_string(n) + after;
    if (EngineTakes(pattern, flags)) low = n;
    else high = n - 1;
  }
  return low;
}

TEST(LineEndings, PatternsAtTheEnginesLimitsAreTaken) {
  // Repeats at the largest count the engine takes as typed.
  struct SizeCase {
    const char* before;  // before + n + after is the pattern
    const char* after;
    const char* unit;    // n units match; with the last unit's first byte a CR, nothing does
  } sizes[] = {
      {"(?:.){", "}", "a"},
      {"(?:..){", "}", "ab"},
      {"(?:\\N){", "}", "a"},
      {"(?:a+b){", "}", "ab"},  // at this size without stop points
  };
  for (const SizeCase& c : sizes) {
    const int n = LargestTaken(c.before, c.after, 0);
    const std::string pattern = c.before + std::to_string(n) + c.after;
    std::string subject;
    for (int i = 0; i < n; ++i) subject += c.unit;
    EXPECT_EQ(Starts(pattern, subject), V{1}) << pattern;
    subject[subject.size() - std::strlen(c.unit)] = '\r';
    EXPECT_EQ(Starts(pattern, subject), V{}) << pattern;
  }
  EXPECT_EQ(Starts("(?:.){1986}", std::string(1986, 'a')), V{1});
  {
    // No room to mark the pattern as one that matches line breaks: a start
    // between CR and LF is still tried.
    const int n = LargestTaken("(?:\\sb){", "}", 0);
    std::string subject = "\r";
    for (int i = 0; i < n; ++i) subject += "\nb";
    EXPECT_EQ(Starts("(?:\\sb){" + std::to_string(n) + "}", subject), V{2});
    EXPECT_EQ(Starts("(?:\\sb){" + std::to_string(n) + "}", subject.substr(0, subject.size() - 1)), V{});
  }

  // Anchors inside the deepest nesting the engine takes.
  const int deepest = LargestTaken("(?:a){", "}", 0) > 0 ? [] {
    std::string p = "a";
    int depth = 0;
    for (;;) {
      const std::string deeper = "(?:" + p + ")";
      if (!EngineTakes(deeper, 0)) return depth;
      p = deeper;
      ++depth;
    }
  }() : 0;
  EXPECT_GE(deepest, 249);
  for (int depth : {249, deepest}) {
    const std::string open = [&] {
      std::string o;
      for (int i = 0; i < depth; ++i) o += "(?:";
      return o;
    }();
    const std::string close(static_cast<std::size_t>(depth), ')');
    ExpectStarts({
        {(open + "a$" + close).c_str(), "a\r", {}, {1}},
        {(open + "a$" + close).c_str(), "a\r\n", {}, {}},
        {(open + "a$" + close).c_str(), "a\r\na\r\n", {preMultiLine}, {1, 4}},
        {(open + "^a" + close).c_str(), "a\r\na\ra", {preMultiLine}, {1, 4, 6}},
        {(open + "\\na\\Z" + close).c_str(), "\na\n", {}, {1}},
    });
  }
}

TEST(LineEndings, StopPointsStandWhereBacktrackingCanRepeatWork) {
  regex_internal::LineEndingFlags stops;
  stops.stopPoints = true;
  struct Case {
    const char* pattern;
    const char* rewritten;
  } cases[] = {
      {"\\d+", "\\d+"},  // a repeat that ends the pattern needs none
      {"a*|b+?", "(?C255)a*|b+?"},  // alternatives: one at every start position
      {"(a)\\1", "(?C255)(a)\\1"},
      {"(?:x(?1))", "(?C255)(?:x(?1))"},
      {"[|]\\|", "[|]\\|"},
      {"a+b", "a+(?C255)b"},
      {"a{2,}?b{3}c{1,2}+", "a{2,}?(?C255)b{3}(?C255)c{1,2}+"},
      {"(?:a|b)*[cd]", "(?C255)(?:a|b)*(?C255)[cd]"},
      {"(?=a*)b", "(?=a*(?C255))b"},
      {"(a+)", "(a+(?C255))"},
      // braces that are no quantifier; "{,2}" spelt out, since later engine releases read it as one
      {"x{a}x{,2}x{1", "x{a}x\\{,2}x{1"},
      {"[*+?]\\*\\Q+\\E(?#*)", "[*+?]\\*\\Q+\\E(?#*)"},
      {"(?(1)a|b)(?=c)(?C1)", "(?C255)(?(1)a|b)(?=c)(?C1)"},
      {"(*CR)(?x)a #*\rb", "(?x)a \rb"},  // the comment and the newline verb go
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regex_internal::RewriteLineEndings(c.pattern, stops).pattern, c.rewritten) << c.pattern;
  }
}

// ---------------------------------------------------------------------------
// Reference: a small backtracking matcher over a tiny pattern language, written
// straight from the line-break rules, sharing no code with the rewrite.

struct Node;
using NodePtr = std::shared_ptr<Node>;
struct Node {
  enum Kind { Char, Dot, Circumflex, Dollar, BigZ, SmallZ, BigA, WordBoundary, LookBehind, Group, Repeat } kind;
  char32_t c = 0;
  bool multiLine = false, singleLine = false, dollarEndOnly = false, negative = false;
  std::vector<std::vector<NodePtr>> alternatives;  // Group
  NodePtr body;                                    // Repeat
  int min = 0, max = -1;                           // Repeat; -1 = no limit
};

struct Flags {
  bool m, s, d;
};

// The characters of code page 936 the generated tests use, with their code
// points: the reference's own small table, independent of the matcher's
// decoding. A byte that is no character stands for itself above the
// Unicode range, where nothing else can be.
struct Piece {
  const char* bytes;
  char32_t c;
};
constexpr char32_t kLoneByte80 = 0x110080;
constexpr Piece kPieces[] = {{"\xD6\xD0", U'\u4E2D'},   // 中
                             {"\x81\x5C", U'\u4E57'},   // 乗, second byte a backslash
                             {"\x83\x61", U'\u50E1'},   // 僡, second byte "a"
                             {"\xA1\xF4", U'\u25C6'},   // ◆
                             {"\x80", kLoneByte80}};

class ReferenceParser {
 public:
  // With `characters`, the pattern's double-byte characters and \x{...} are
  // characters; otherwise every byte is one.
  ReferenceParser(const std::string& p, Flags f, bool characters = false) : p_(p), characters_(characters) {
    flags_.push_back(f);
  }
  std::vector<std::vector<NodePtr>> Parse() { return Alternatives(); }

 private:
  std::vector<std::vector<NodePtr>> Alternatives() {
    std::vector<std::vector<NodePtr>> alts(1);
    while (i_ < p_.size() && p_[i_] != ')') {
      if (p_[i_] == '|') {
        ++i_;
        alts.emplace_back();
        continue;
      }
      if (p_.compare(i_, 2, "(?") == 0 && (p_[i_ + 2] == 'm' || p_[i_ + 2] == 's' || p_[i_ + 2] == '-')) {
        // (?m) (?s) (?-m) (?-s): change the rest of the enclosing group.
        bool on = p_[i_ + 2] != '-';
        char o = on ? p_[i_ + 2] : p_[i_ + 3];
        (o == 'm' ? flags_.back().m : flags_.back().s) = on;
        i_ = p_.find(')', i_) + 1;
        continue;
      }
      NodePtr atom = Atom();
      if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) {
        auto r = std::make_shared<Node>();
        r->kind = Node::Repeat;
        r->body = atom;
        r->min = p_[i_] == '+' ? 1 : 0;
        r->max = p_[i_] == '?' ? 1 : -1;
        ++i_;
        atom = r;
      }
      alts.back().push_back(atom);
    }
    return alts;
  }

  NodePtr Atom() {
    auto n = std::make_shared<Node>();
    const Flags f = flags_.back();
    n->multiLine = f.m;
    n->singleLine = f.s;
    n->dollarEndOnly = f.d;
    const char c = p_[i_++];
    if (c == '.') n->kind = Node::Dot;
    else if (c == '^') n->kind = Node::Circumflex;
    else if (c == '$') n->kind = Node::Dollar;
    else if (c == '\\') {
      const char e = p_[i_++];
      if (e == 'Z') n->kind = Node::BigZ;
      else if (e == 'z') n->kind = Node::SmallZ;
      else if (e == 'A') n->kind = Node::BigA;
      else if (e == 'b') n->kind = Node::WordBoundary;
      else if (e == 'r') { n->kind = Node::Char; n->c = '\r'; }
      else if (e == 'n') { n->kind = Node::Char; n->c = '\n'; }
      else if (e == '\\') { n->kind = Node::Char; n->c = '\\'; }
      else if (e == 'x') {
        const std::size_t close = p_.find('}', i_);
        n->kind = Node::Char;
        n->c = static_cast<char32_t>(std::stoul(p_.substr(i_ + 1, close - i_ - 1), nullptr, 16));
        i_ = close + 1;
      }
    } else if (c == '(') {
      // (?:...) (?<=x) (?<!x)
      if (p_.compare(i_, 3, "?<=") == 0 || p_.compare(i_, 3, "?<!") == 0) {
        n->kind = Node::LookBehind;
        n->negative = p_[i_ + 2] == '!';
        i_ += 3;
        n->body = Atom();
        ++i_;  // )
        return n;
      }
      i_ += 2;  // ?:
      n->kind = Node::Group;
      flags_.push_back(flags_.back());
      n->alternatives = Alternatives();
      flags_.pop_back();
      ++i_;  // )
    } else {
      n->kind = Node::Char;
      n->c = static_cast<unsigned char>(c);
      for (const Piece& piece : kPieces) {
        if (characters_ && std::string_view(piece.bytes).size() == 2 && p_.compare(i_ - 1, 2, piece.bytes) == 0) {
          n->c = piece.c;
          ++i_;
        }
      }
    }
    return n;
  }

  std::string p_;
  bool characters_;
  std::size_t i_ = 0;
  std::vector<Flags> flags_;
};

class Reference {
 public:
  using Cont = std::function<bool(int)>;
  Reference(const std::vector<std::vector<NodePtr>>& root, const std::u32string& s) : root_(root), s_(s) {}

  // The first non-empty match starting at or after `from`: {start, end}.
  std::pair<int, int> Find(int from) {
    for (int start = from; start <= static_cast<int>(s_.size()); ++start) {
      int end = -1;
      if (Alts(root_, start, [&](int e) {
            if (e == start) return false;
            end = e;
            return true;
          }))
        return {start, end};
    }
    return {-1, -1};
  }

 private:
  int n() const { return static_cast<int>(s_.size()); }
  bool Is(int p, char32_t c) const { return p >= 0 && p < n() && s_[p] == c; }
  // Word characters: the letters and, by characters, the Chinese ones.
  bool Word(int p) const {
    return p >= 0 && p < n() && (s_[p] == 'a' || s_[p] == 'b' || (s_[p] >= 0x4E00 && s_[p] <= 0x9FA5));
  }

  bool Alts(const std::vector<std::vector<NodePtr>>& alts, int p, const Cont& k) {
    for (const auto& seq : alts)
      if (Seq(seq, 0, p, k)) return true;
    return false;
  }
  bool Seq(const std::vector<NodePtr>& seq, std::size_t i, int p, const Cont& k) {
    if (i == seq.size()) return k(p);
    return One(*seq[i], p, [&](int q) { return Seq(seq, i + 1, q, k); });
  }
  bool Star(const Node& r, int count, int p, const Cont& k) {
    if (r.max < 0 || count < r.max) {
      // An iteration that matched nothing ends the repetition.
      if (One(*r.body, p, [&](int q) { return q == p ? (count + 1 >= r.min && k(q)) : Star(r, count + 1, q, k); }))
        return true;
    }
    return count >= r.min && k(p);
  }
  bool One(const Node& x, int p, const Cont& k) {
    switch (x.kind) {
      case Node::Char: return Is(p, x.c) && k(p + 1);
      case Node::Dot: return p < n() && (x.singleLine || (s_[p] != '\r' && s_[p] != '\n')) && k(p + 1);
      case Node::Circumflex:
        if (!x.multiLine) return p == 0 && k(p);
        return (p == 0 || Is(p - 1, '\n') || (Is(p - 1, '\r') && !Is(p, '\n'))) && k(p);
      case Node::Dollar:
        if (x.multiLine) return (p == n() || Is(p, '\r') || (Is(p, '\n') && !Is(p - 1, '\r'))) && k(p);
        if (x.dollarEndOnly) return p == n() && k(p);
        [[fallthrough]];
      case Node::BigZ:
        return (p == n() || (p == n() - 1 && (Is(p, '\r') || (Is(p, '\n') && !Is(p - 1, '\r'))))) && k(p);
      case Node::SmallZ: return p == n() && k(p);
      case Node::BigA: return p == 0 && k(p);
      case Node::WordBoundary: return Word(p - 1) != Word(p) && k(p);
      case Node::LookBehind: {
        bool hit = p >= 1 && One(*x.body, p - 1, [&](int q) { return q == p; });
        return hit != x.negative && k(p);
      }
      case Node::Group: return Alts(x.alternatives, p, k);
      case Node::Repeat: return Star(x, 0, p, k);
    }
    return false;
  }

  const std::vector<std::vector<NodePtr>>& root_;
  const std::u32string& s_;
};

// Bytes as characters, one each (the byte mode), or by the pieces.
std::u32string Characters(const std::string& bytes, bool characters) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    bool found = false;
    for (const Piece& piece : kPieces) {
      const std::string_view b = piece.bytes;
      if (characters && bytes.compare(i, b.size(), b) == 0) {
        out += piece.c;
        i += b.size();
        found = true;
        break;
      }
    }
    if (!found) out += static_cast<unsigned char>(bytes[i++]);
  }
  return out;
}

std::string Bytes(const std::u32string& characters) {
  std::string out;
  for (char32_t c : characters) {
    if (c < 0x100) {
      out += static_cast<char>(c);
      continue;
    }
    for (const Piece& piece : kPieces) {
      if (piece.c == c) out += piece.bytes;
    }
  }
  return out;
}

// The reference's in-place replace-all: the same road as the test run. By
// characters it decodes, matches by characters and encodes.
std::string ReferenceReplaceAll(const std::string& pattern, Flags f, const std::string& subjectBytes,
                                const std::string& withBytes, bool characters = false) {
  std::u32string subject = Characters(subjectBytes, characters);
  const std::u32string with = Characters(withBytes, characters);
  auto root = ReferenceParser(pattern, f, characters).Parse();
  int from = 0;
  while (true) {
    Reference r(root, subject);
    auto [start, end] = r.Find(from);
    if (start < 0) return Bytes(subject);
    subject.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), with);
    from = start + static_cast<int>(with.size());
  }
}

// `pattern` inside `depth` non-capturing groups: the same matches.
std::string Nested(const std::string& pattern, int depth) {
  std::string p;
  for (int i = 0; i < depth; ++i) p += "(?:";
  p += pattern;
  p.append(static_cast<std::size_t>(depth), ')');
  return p;
}

// A generated pattern with every ^, $ and \Z inside as many non-capturing
// groups as the engine allows: the same matches, but no room for the
// look-around form of the line-break tests.
std::string DeepAnchors(const std::string& pattern) {
  constexpr int kDeepest = 249;  // the anchor's own level; the engine allows 250
  std::string p;
  int depth = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 3, "(?<") == 0 || pattern.compare(i, 3, "(?m") == 0 ||
        pattern.compare(i, 3, "(?s") == 0 || pattern.compare(i, 3, "(?-") == 0) {
      const std::size_t end = pattern.find(')', i) + 1;
      p += pattern.substr(i, end - i);
      i = end;
    } else if (pattern.compare(i, 3, "(?:") == 0) {
      ++depth;
      p += "(?:";
      i += 3;
    } else if (pattern[i] == ')') {
      --depth;
      p += ')';
      ++i;
    } else if (pattern[i] == '^' || pattern[i] == '$' || pattern.compare(i, 2, "\\Z") == 0) {
      const std::size_t length = pattern[i] == '\\' ? 2 : 1;
      p += Nested(pattern.substr(i, length), kDeepest - depth);
      i += length;
    } else {
      const std::size_t length = pattern[i] == '\\' ? 2 : 1;
      p += pattern.substr(i, length);
      i += length;
    }
  }
  return p;
}

class PatternGenerator {
 public:
  // With `characters`, patterns and subjects also hold Chinese characters,
  // two whose second byte is ASCII, and a byte that is no character.
  explicit PatternGenerator(unsigned seed, bool characters = false) : rng_(seed), characters_(characters) {}

  std::string Pattern() {
    std::string p;
    Sequence(p, 0);
    return p;
  }
  std::string Subject() {
    static const char* pieces[] = {"a", "\r", "\n", "\r\n", "b", "\xD6\xD0", "\x81\x5C", "\x83\x61", "\\", "\x80"};
    std::string s;
    for (int i = Pick(9); i > 0; --i) s += pieces[Pick(characters_ ? 10 : 5)];
    return s;
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  void Sequence(std::string& p, int depth) {
    for (int i = 1 + Pick(4); i > 0; --i) Item(p, depth);
  }
  void Item(std::string& p, int depth) {
    static const char* assertions[] = {"^",      "$",        "\\Z",      "\\z",          "\\A",
                                       "\\b",    "(?<=a)",   "(?<!\\r)", "(?<=\\n)",     "(?<=\xD6\xD0)",
                                       "(?<!\\\\)"};
    static const char* options[] = {"(?m)", "(?s)", "(?-m)", "(?-s)"};
    static const char* atoms[] = {"a", ".", "\\r", "\\n", "b", "\xD6\xD0", "\x81\x5C", "\\x{50E1}", "\\\\"};
    switch (Pick(depth < 2 ? 6 : 5)) {
      case 0: p += assertions[Pick(characters_ ? 11 : 9)]; return;
      case 1: p += options[Pick(4)]; return;
      case 5: {
        p += "(?:";
        Sequence(p, depth + 1);
        if (Pick(2) == 0) {
          p += "|";
          Sequence(p, depth + 1);
        }
        p += ")";
        Quantifier(p);
        return;
      }
      default:
        p += atoms[Pick(characters_ ? 9 : 5)];
        Quantifier(p);
        return;
    }
  }
  void Quantifier(std::string& p) {
    static const char* q[] = {"", "", "*", "+", "?"};
    p += q[Pick(5)];
  }
  std::mt19937 rng_;
  bool characters_;
};

TEST(LineEndings, GeneratedPatternsAgreeWithTheReference) {
  PatternGenerator gen(20261215);
  static const char* templates[] = {"", "a", "\n", "\r\n", "-"};
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = gen.Pattern();
    const Flags f{gen.Pick(2) == 1, gen.Pick(2) == 1, gen.Pick(2) == 1};
    TRegexOptions options;
    if (f.m) options = options.With(preMultiLine);
    if (f.s) options = options.With(preSingleLine);
    if (f.d) options = options.With(preDollarEndOnly);
    // The same pattern with each ^, $ and \Z at the engine's deepest nesting
    // takes the line-break tests in their other form, as callouts.
    const std::string deep = DeepAnchors(pattern);
    for (int k = 0; k < 4; ++k) {
      const std::string subject = gen.Subject();
      const std::string with = templates[gen.Pick(5)];
      const std::string expected = ReferenceReplaceAll(pattern, f, subject, with);
      for (const std::string* p : {&pattern, &deep}) {
        TRegexMatcher m;
        m.SetOptions(options);
        m.SetRegEx(*p);
        m.SetReplacement(with);
        m.SetSubjectText(subject);
        while (m.FindNext()) m.ReplaceMatch();
        // Nested repeats can exhaust the engine's match limit; the reference
        // has none, so such a case says nothing about line breaks.
        if (m.LastSearchEnd() == TRegexMatcher::SearchEnd::GaveUp) continue;
        ASSERT_EQ(m.SubjectText(), expected)
            << "pattern " << testing::PrintToString(pattern) << (p == &deep ? " nested" : "") << " options "
            << int(options.Bits()) << " subject " << testing::PrintToString(subject) << " template "
            << testing::PrintToString(with);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 22000);
}

// By characters: the same rules over Chinese text, where a character's
// second byte may be a backslash or a letter, and a byte that is no character
// is one character of its own. The reference decodes by its own table,
// matches by characters and encodes.
TEST(LineEndings, GeneratedPatternsAgreeWithTheReferenceByCharacters) {
  PatternGenerator gen(20261216, true);
  static const char* templates[] = {"", "a", "\n", "\r\n", "\xA1\xF4"};
  int compared = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string pattern = gen.Pattern();
    const Flags f{gen.Pick(2) == 1, gen.Pick(2) == 1, gen.Pick(2) == 1};
    TRegexOptions options{preCharacters};
    if (f.m) options = options.With(preMultiLine);
    if (f.s) options = options.With(preSingleLine);
    if (f.d) options = options.With(preDollarEndOnly);
    for (int k = 0; k < 4; ++k) {
      const std::string subject = gen.Subject();
      const std::string with = templates[gen.Pick(5)];
      const std::string expected = ReferenceReplaceAll(pattern, f, subject, with, true);
      TRegexMatcher m;
      m.SetOptions(options);
      m.SetRegEx(pattern);
      m.SetReplacement(with);
      m.SetSubjectText(subject);
      while (m.FindNext()) m.ReplaceMatch();
      if (m.LastSearchEnd() == TRegexMatcher::SearchEnd::GaveUp) continue;
      ASSERT_EQ(m.SubjectText(), expected)
          << "pattern " << testing::PrintToString(pattern) << " options " << int(options.Bits()) << " subject "
          << testing::PrintToString(subject) << " template " << testing::PrintToString(with);
      ++compared;
    }
  }
  EXPECT_GT(compared, 7500);
}

}  // namespace
