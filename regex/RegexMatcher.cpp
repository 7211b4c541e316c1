#include "regex/RegexMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "common/Messages.h"
#include "regex/CharTables.h"
#include "regex/CharacterMode.h"
#include "regex/CompileErrors.h"
#include "regex/EngineTrace.h"
#include "regex/LargePages.h"
#include "regex/LineEndingRewrite.h"
#include "regex/OutputBuffer.h"

namespace {

constexpr const char* kCompilePrefix = "TRegexMatcher.Compile() - ";
// Start/end pairs in the result vector of 300 integers: the engine used the
// first two thirds (the whole match and sub-expressions 1 to 99) and the
// rest as working space, so a match in which sub-expression 100 or higher
// takes part is reported as too big for the vector.
constexpr int kResultPairs = 100;

// The engine's own limit on internal match calls.
constexpr std::uint32_t kMatchLimit = 10'000'000;
// The interpreter (used where the JIT cannot be) keeps its backtracking
// frames on the heap; bound them so that a runaway search gives up instead
// of taking the machine's memory. In KiB.
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

// Searches first run in a quick form without stop points (see Compile),
// under a small match limit per start position and over a stretch of start
// positions at a time, so that a stop request waits at most for one
// stretch: about the limit's work for each of its start positions (a few
// microseconds each), a tenth of a second at the most. A stretch that needs
// more is searched again in the stoppable form.
constexpr std::uint32_t kQuickMatchLimit = 100;
constexpr PCRE2_SIZE kQuickStretch = 64 * 1024;

// How far ahead of a match replace-all looks for lead bytes at a time.
constexpr std::ptrdiff_t kLeadScanAhead = 64 * 1024;

// The JIT runs on a stack of its own, so a deep search ends with an error
// instead of overflowing the thread's stack.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 64 * 1024 * 1024;

// The engine's answer for a name no sub-expression has, as the matcher's
// callers have always seen it.
constexpr int kNoSuchName = -7;

std::uint32_t EngineCompileFlags(TRegexOptions options) {
  static constexpr std::uint32_t kFlagOfBit[8] = {PCRE2_CASELESS, PCRE2_MULTILINE, PCRE2_DOTALL,
                                                  PCRE2_EXTENDED, PCRE2_ANCHORED,  PCRE2_DOLLAR_ENDONLY,
                                                  0,              PCRE2_UNGREEDY};
  std::uint32_t flags = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (options.Has(static_cast<TRegexOption>(bit))) flags |= kFlagOfBit[bit];
  }
  return flags;
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CompiledPattern = std::unique_ptr<pcre2_code, CodeFree>;

std::uint32_t Info(const pcre2_code* code, std::uint32_t what) {
  std::uint32_t value = 0;
  pcre2_pattern_info(code, what, &value);
  return value;
}

// Whether the pattern matches CR or LF by itself, so that the engine tries
// every start position between CR and LF.
bool MatchesLineBreaks(const pcre2_code* code) { return Info(code, PCRE2_INFO_HASCRORLF) != 0; }

// Whether the engine looks for a match only at line starts.
bool ScansForLineStarts(const pcre2_code* code) { return Info(code, PCRE2_INFO_FIRSTCODETYPE) == 2; }

bool NeverStartsWithLineFeed(const pcre2_code* code) {
  if ((Info(code, PCRE2_INFO_ALLOPTIONS) & PCRE2_ANCHORED) != 0) return true;
  return Info(code, PCRE2_INFO_FIRSTCODETYPE) == 1 && Info(code, PCRE2_INFO_FIRSTCODEUNIT) != '\n';
}

// A callout's answer that ends the search; pcre2_match returns it.
constexpr int kStopResult = PCRE2_ERROR_CALLOUT;
// A callout's answer that fails the match at this point (the engine
// backtracks, as after a failed assertion).
constexpr int kFailHere = 1;

// What the engine's callouts of one matcher need; handed to every callout
// through the match context.
struct CalloutState {
  const std::atomic<bool>* stop = nullptr;
  std::atomic<std::int64_t>* searched = nullptr;
  // Under ReplaceAll, which publishes its count of matches only now and
  // then: where it goes, and the count so far, published with `searched`
  // while a search runs long.
  std::atomic<std::int64_t>* found = nullptr;
  std::int64_t foundSoFar = 0;
  // Added to a position in the searched window, gives an offset into the
  // subject as last set.
  std::int64_t originOffset = 0;
  // Whether the searched window begins at the subject's first byte.
  bool windowAtStart = true;
  // What each inserted callout is for, by the pattern position the engine
  // reports; the pattern's own callouts are CalloutKind::Pattern.
  std::vector<regex_internal::CalloutKind> kindAt;
  // The trace of SetTrace, or null.
  const std::function<bool(const EngineStep&)>* trace = nullptr;
};

// The line-break tests of the rules for ^ and $ at `p` in `s` (length n).
bool LineBreakTestHolds(regex_internal::CalloutKind kind, const char* s, std::size_t n, std::size_t p,
                        bool atSubjectStart) {
  using regex_internal::CalloutKind;
  const bool atStart = p == 0 && atSubjectStart;
  const char before = p > 0 ? s[p - 1] : '\0';
  const char here = p < n ? s[p] : '\0';
  switch (kind) {
    case CalloutKind::MultiLineCircumflex:
      return atStart || (p > 0 && (before == '\n' || (before == '\r' && here != '\n')));
    case CalloutKind::MultiLineDollar:
      return p == n || here == '\r' || (here == '\n' && !(p > 0 && before == '\r'));
    case CalloutKind::FinalLineEnd:
      return p == n || (p + 1 == n && (here == '\r' || (here == '\n' && !(p > 0 && before == '\r'))));
    default:
      return true;
  }
}

// The callout function of every search. The pattern's own callouts do
// nothing, as without a callout function; every callout is a chance to stop
// a search.
int OnCallout(pcre2_callout_block* block, void* data) {
  const auto* state = static_cast<const CalloutState*>(data);
  if (state == nullptr) return 0;
  if (state->stop != nullptr && state->stop->load(std::memory_order_relaxed)) return kStopResult;
  if (state->trace != nullptr) {
    const EngineStep step{static_cast<std::uint32_t>(block->pattern_position),
                          static_cast<std::uint32_t>(block->next_item_length),
                          reinterpret_cast<const char*>(block->subject),
                          block->subject_length,
                          block->current_position,
                          block->start_match,
                          state->originOffset,
                          (block->callout_flags & PCRE2_CALLOUT_STARTMATCH) != 0,
                          (block->callout_flags & PCRE2_CALLOUT_BACKTRACK) != 0};
    if (!(*state->trace)(step)) return kStopResult;
  }
  const auto position = static_cast<std::size_t>(block->pattern_position);
  const regex_internal::CalloutKind kind =
      position < state->kindAt.size() ? state->kindAt[position] : regex_internal::CalloutKind::Pattern;
  if (kind == regex_internal::CalloutKind::Pattern || kind == regex_internal::CalloutKind::StopPoint) {
    if (state->searched != nullptr) {
      state->searched->store(state->originOffset + static_cast<std::int64_t>(block->start_match),
                             std::memory_order_relaxed);
    }
    if (state->found != nullptr) state->found->store(state->foundSoFar, std::memory_order_relaxed);
    return 0;
  }
  return LineBreakTestHolds(kind, reinterpret_cast<const char*>(block->subject), block->subject_length,
                            block->current_position, state->windowAtStart)
             ? 0
             : kFailHere;
}

}  // namespace

// The engine's handles for one matcher. Tables, contexts, the match data and
// the JIT stack live as long as the matcher; the compiled pattern lives until
// the pattern is dropped.
struct TRegexMatcher::Engine {
  std::vector<unsigned char> tables;
  pcre2_compile_context* compileContext = nullptr;
  pcre2_match_context* matchContext = nullptr;
  pcre2_match_data* matchData = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  pcre2_code* code = nullptr;
  // The same pattern without stop points, JIT-compiled, or null (see
  // Compile); only used with the JIT.
  pcre2_code* quickCode = nullptr;
  // The quick form may search a stretch of start positions at a time and go
  // on behind it: none of them can end the whole search early.
  bool quickInStretches = false;
  // Bytes before the search start that a search may examine, plus one.
  int context = 2;
  // Whether a search examines bytes before its start at all (look-behind,
  // \b, \B); otherwise only their number counts, not what they are.
  bool looksBack = true;
  // Whether a callout may read the search window's place (the pattern's
  // own callouts, inserted ones, stretches of the quick form).
  bool readsWindowPlace = true;
  // Whether a callout of the quick form itself may (the pattern's own).
  bool quickReadsWindowPlace = true;
  // The engine's options of every search (character mode: the text is
  // valid UTF-8 by construction, so it is not checked at every search).
  std::uint32_t searchOptions = PCRE2_NOTEMPTY;
  CalloutState callouts;
  // The engine may skip a start between CR and LF (see Compile); the search
  // then tries those starts itself.
  bool tryLineFeedStarts = false;
  // The compiled pattern has JIT code.
  bool jit = false;
  // The limits set in the match context.
  std::uint32_t matchLimit = kMatchLimit;
  PCRE2_SIZE offsetLimit = PCRE2_UNSET;
  // SetTrace's trace, and the pattern it traces once compiled.
  std::function<bool(const EngineStep&)> trace;
  std::unique_ptr<TracedPattern> traced;

  Engine() : tables(regex_internal::CodePageCharTables()) {
    compileContext = pcre2_compile_context_create(nullptr);
    matchContext = pcre2_match_context_create(nullptr);
    matchData = pcre2_match_data_create(kResultPairs, nullptr);
    if (compileContext == nullptr || matchContext == nullptr || matchData == nullptr) {
      Free();
      throw std::bad_alloc();
    }
    pcre2_set_character_tables(compileContext, tables.data());
    pcre2_set_match_limit(matchContext, kMatchLimit);
    pcre2_set_heap_limit(matchContext, kHeapLimitKiB);
    pcre2_set_callout(matchContext, &OnCallout, &callouts);
  }
  ~Engine() { Free(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void ReleaseCode() {
    if (code != nullptr) pcre2_code_free(code);
    if (quickCode != nullptr) pcre2_code_free(quickCode);
    code = nullptr;
    quickCode = nullptr;
    quickInStretches = false;
    jit = false;
    traced.reset();
  }

  // Compiles the quick form of a pattern whose stoppable form came from
  // `rewritten` with `flags`: the same rewrite without stop points. Stop
  // points match the empty string, so both forms find the same matches; the
  // quick form is only kept where the engine reads both alike (the same
  // line-break properties) and has JIT code for it.
  void PrepareQuickForm(const std::string& accepted, regex_internal::LineEndingFlags flags,
                        const regex_internal::RewrittenPattern& rewritten, std::uint32_t baseFlags,
                        pcre2_compile_context* context) {
    using regex_internal::CalloutKind;
    const bool hasStopPoints =
        std::any_of(rewritten.callouts.begin(), rewritten.callouts.end(),
                    [](const regex_internal::InsertedCallout& c) { return c.kind == CalloutKind::StopPoint; });
    // Only the look-around form of the line-break tests: then every
    // inserted callout is a stop point, and the quick form has none.
    if (!hasStopPoints || flags.anchorCallouts || !flags.stopPoints) return;
    if (regex_internal::RewriteLineEndings(accepted, flags).pattern != rewritten.pattern) return;
    flags.stopPoints = false;
    const std::string quick = regex_internal::RewriteLineEndings(accepted, flags).pattern;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    CompiledPattern q(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(quick.data()), quick.size(),
                                    baseFlags | PCRE2_USE_OFFSET_LIMIT, &error, &errorOffset, context));
    if (q == nullptr || pcre2_jit_compile(q.get(), PCRE2_JIT_COMPLETE) != 0) return;
    if (MatchesLineBreaks(q.get()) != MatchesLineBreaks(code) ||
        ScansForLineStarts(q.get()) != ScansForLineStarts(code) ||
        Info(q.get(), PCRE2_INFO_ALLOPTIONS) != Info(code, PCRE2_INFO_ALLOPTIONS)) {
      return;
    }
    // A search that may end early at one start position (\G, or a verb
    // such as (*COMMIT) or (*SKIP)) is searched whole; an anchored one tries
    // one start position only.
    const bool anchored = (Info(code, PCRE2_INFO_ALLOPTIONS) & PCRE2_ANCHORED) != 0;
    const bool endsEarly = accepted.find("\\G") != std::string::npos || accepted.find("(*") != std::string::npos;
    if (endsEarly && !anchored) return;
    quickCode = q.release();
    quickInStretches = !anchored;
  }

  // One search from `start` in the form that suits the watch: the quick
  // form where there is one, a stretch at a time when a stop may be
  // requested (the stop request is looked at between stretches, and a
  // stretch in which some start position needs more than the quick limit
  // is searched again in the stoppable form).
  int Find(PCRE2_SPTR data, PCRE2_SIZE length, PCRE2_SIZE start) {
    if (quickCode == nullptr) return Search(code, data, length, start, kMatchLimit, PCRE2_UNSET);
    // Nothing can ask for a stop.
    if (callouts.stop == nullptr) return Search(quickCode, data, length, start, kMatchLimit, PCRE2_UNSET);
    const PCRE2_SIZE lastStart = StretchEnd(length, start);
    return GoOnInStretches(data, length, start, lastStart,
                           Search(quickCode, data, length, start, kQuickMatchLimit, lastStart));
  }

  // The last start position of the stretch from `from` (PCRE2_UNSET: the
  // stretch goes to the end). The stretch ends where the last one did while
  // that leaves at least half a stretch (searches from match to match then
  // keep the engine's offset limit as it is), else a whole stretch on.
  // Either way no stretch is longer than kQuickStretch, and the matches are
  // the same.
  PCRE2_SIZE StretchEnd(PCRE2_SIZE length, PCRE2_SIZE from) const {
    if (!quickInStretches || length - from <= kQuickStretch) return PCRE2_UNSET;
    // (Unsigned: an offset limit behind `from`, or none, is far ahead.)
    const PCRE2_SIZE ahead = offsetLimit - from;
    return ahead - kQuickStretch / 2 <= kQuickStretch / 2 ? offsetLimit : from + kQuickStretch;
  }

  // Whether the next search from `from` in stretches is the quick form's on
  // the stretch the match context is already set for (see StretchEnd): one
  // engine call, with GoOnInStretches behind it should it find nothing there.
  // Only for a quick form searched in stretches (quickInStretches).
  bool InStretchAsSet(PCRE2_SIZE length, PCRE2_SIZE from) const {
    return matchLimit == kQuickMatchLimit && length - from > kQuickStretch &&
           offsetLimit - from - kQuickStretch / 2 <= kQuickStretch / 2;
  }

  // Goes on from `rc`, the quick form's answer on the stretch from `from`
  // to `lastStart`: a start position that needed more than the quick limit
  // is searched again in the stoppable form, and a stretch without a match
  // is followed by the next one, with the progress published and the stop
  // request looked at between them.
  int GoOnInStretches(PCRE2_SPTR data, PCRE2_SIZE length, PCRE2_SIZE from, PCRE2_SIZE lastStart, int rc) {
    for (;;) {
      if (rc == PCRE2_ERROR_MATCHLIMIT) rc = Search(code, data, length, from, kMatchLimit, lastStart);
      if (rc != PCRE2_ERROR_NOMATCH || lastStart == PCRE2_UNSET) return rc;
      from = lastStart + 1;
      if (callouts.searched != nullptr) {
        callouts.searched->store(callouts.originOffset + static_cast<std::int64_t>(from), std::memory_order_relaxed);
      }
      if (callouts.found != nullptr) callouts.found->store(callouts.foundSoFar, std::memory_order_relaxed);
      if (callouts.stop->load(std::memory_order_relaxed)) return kStopResult;
      lastStart = StretchEnd(length, from);
      rc = Search(quickCode, data, length, from, kQuickMatchLimit, lastStart);
    }
  }

  // One engine call on `c` from `start`; matches must start at or before
  // `lastStart` (PCRE2_UNSET: anywhere).
  int Search(const pcre2_code* c, PCRE2_SPTR data, PCRE2_SIZE length, PCRE2_SIZE start, std::uint32_t limit,
             PCRE2_SIZE lastStart) {
    // The limits change seldom; setting them costs a library call each.
    if (limit != matchLimit) pcre2_set_match_limit(matchContext, matchLimit = limit);
    if (lastStart != offsetLimit) pcre2_set_offset_limit(matchContext, offsetLimit = lastStart);
    return jit ? pcre2_jit_match(c, data, length, start, searchOptions, matchData, matchContext)
               : pcre2_match(c, data, length, start, searchOptions, matchData, matchContext);
  }

 private:
  void Free() {
    ReleaseCode();
    pcre2_jit_stack_free(jitStack);
    pcre2_match_data_free(matchData);
    pcre2_match_context_free(matchContext);
    pcre2_compile_context_free(compileContext);
  }
};

// The subject, kept so that replacing match after match costs time in
// proportion to the text, not to the text times the matches.
//
// Everything before `frozen_.Size()` is final (replacements only happen at or
// behind the search position), so it is collected in `frozen_`, the output
// written once; the rest is the untouched remainder of the text as set, at
// `buffer_[tailStart_..]`. A search needs one contiguous run of bytes: the
// last few frozen bytes (as far back as the pattern can look) are copied in
// front of the remainder, into the room that consumed bytes left there.
class TRegexMatcher::Subject {
 public:
  struct Window {
    const char* data;
    int length;
    int base;  // 0-based subject position of data[0]
  };

  void Set(std::string text) {
    frozen_.Release();
    buffer_ = std::move(text);
    tailStart_ = 0;
  }

  int Length() const { return static_cast<int>(frozen_.Size() + TailLength()); }

  // The remainder of the text as set, in place, as a window for a search
  // that never reads the bytes before its start (they are the text as set,
  // not as replaced).
  bool NothingFrozen() const { return frozen_.Empty(); }
  Window Remainder() const {
    return {buffer_.data(), static_cast<int>(buffer_.size()), static_cast<int>(frozen_.Size()) - static_cast<int>(tailStart_)};
  }


  // The whole subject as one string: in place when nothing was replaced,
  // else a copy, which then becomes the subject as set.
  const std::string& Text() {
    if (frozen_.Empty()) {
      buffer_.erase(0, tailStart_);
      tailStart_ = 0;
      return buffer_;
    }
    Set(TakeText());
    return buffer_;
  }

  // The whole subject without a copy of the frozen part: the remainder is
  // appended to it. Valid until the subject changes.
  std::string_view View() {
    if (frozen_.Empty()) return std::string_view(buffer_).substr(tailStart_);
    if (TailLength() > 0) {
      frozen_.Append(buffer_.data() + tailStart_, TailLength());
      tailStart_ = buffer_.size();
    }
    return frozen_.View();
  }

  // The bytes [pos, pos + length) of the subject; 0-based.
  std::string Range(int pos, int length) const {
    std::string out;
    const std::size_t end = static_cast<std::size_t>(pos) + static_cast<std::size_t>(length);
    for (std::size_t p = static_cast<std::size_t>(pos); p < end;) {
      if (p < frozen_.Size()) {
        std::size_t n = std::min(end, frozen_.Size()) - p;
        out.append(frozen_.Data() + p, n);
        p += n;
      } else {
        out.append(buffer_, tailStart_ + (p - frozen_.Size()), end - p);
        p = end;
      }
    }
    return out;
  }

  // A contiguous view of the subject from at least `context` bytes before
  // `from` (or from the very start) to the end.
  // With `looksBack` false the bytes before `from` are only counted (they
  // keep \A and ^ from matching there), never read.
  [[gnu::always_inline]] Window MakeWindow(int from, int context, bool looksBack) {
    const std::size_t c = std::min(frozen_.Size(), static_cast<std::size_t>(context));
    if (static_cast<std::size_t>(from) >= frozen_.Size() && tailStart_ >= c) {
      // The usual case, once per match: a few bytes to copy, if any.
      char* at = buffer_.data() + tailStart_ - c;
      if (looksBack && c > 0) regex_internal::CopyShort(at, frozen_.Data() + frozen_.Size() - c, c);
      return {at, static_cast<int>(c + TailLength()), static_cast<int>(frozen_.Size() - c)};
    }
    return LayOutWindow(from, context);
  }

 private:
  Window LayOutWindow(int from, int context) {
    if (static_cast<std::size_t>(from) < frozen_.Size()) {
      // The text was read whole before this search; lay it out again.
      Set(TakeText());
    }
    const std::size_t c = std::min(frozen_.Size(), static_cast<std::size_t>(context));
    if (tailStart_ < c) {
      // Too little room in front of the remainder (the first matches were
      // short): make room once.
      std::string roomier(c + kRoomToMake, '\0');
      roomier.append(buffer_, tailStart_, std::string::npos);
      buffer_.swap(roomier);
      tailStart_ = c + kRoomToMake;
    }
    std::copy(frozen_.Data() + frozen_.Size() - c, frozen_.Data() + frozen_.Size(),
              buffer_.begin() + static_cast<std::ptrdiff_t>(tailStart_ - c));
    return {buffer_.data() + tailStart_ - c, static_cast<int>(c + TailLength()),
            static_cast<int>(frozen_.Size() - c)};
  }

 public:
  // Replaces [pos, pos + length) by `with`; 0-based.
  // As Replace; `padded` holds the bytes of `with` (at most
  // OutputBuffer::kPadded) and room up to that size.
  void ReplacePadded(int pos, int length, std::string_view with, const char* padded) {
    const std::size_t p = static_cast<std::size_t>(pos);
    if (p < frozen_.Size() || frozen_.Empty()) {
      Replace(pos, length, with);
      return;
    }
    const std::size_t unchanged = p - frozen_.Size();
    // A short run of kept bytes with as many more behind it moves the same
    // way.
    constexpr std::size_t kPadded = regex_internal::OutputBuffer::kPadded;
    if (unchanged == 0) {
      // (Matches often follow one another.)
    } else if (unchanged <= kPadded && buffer_.size() - tailStart_ >= kPadded) {
      frozen_.AppendPadded(buffer_.data() + tailStart_, unchanged);
    } else {
      frozen_.Append(buffer_.data() + tailStart_, unchanged);
    }
    frozen_.AppendPadded(padded, with.size());
    tailStart_ += unchanged + static_cast<std::size_t>(length);
  }
  void Replace(int pos, int length, std::string_view with) {
    const std::size_t p = static_cast<std::size_t>(pos);
    if (p < frozen_.Size()) {
      // Only a match reported before its search start (\K in a look-behind)
      // reaches back into the frozen part: start over from the whole text.
      Set(TakeText());
    }
    const std::size_t unchanged = p - frozen_.Size();
    // The frozen part ends up about as long as the text; its reservation
    // takes it in one piece, and more.
    if (frozen_.Empty()) frozen_.Reserve(TailLength() + with.size() + kRoomToMake);
    // (Matches often follow one another, or are replaced by nothing.)
    if (unchanged > 0) frozen_.Append(buffer_.data() + tailStart_, unchanged);
    if (!with.empty()) frozen_.Append(with);
    tailStart_ += unchanged + static_cast<std::size_t>(length);
  }

 private:
  static constexpr std::size_t kRoomToMake = 64;
  std::size_t TailLength() const { return buffer_.size() - tailStart_; }
  std::string TakeText() {
    if (frozen_.Empty()) {
      buffer_.erase(0, tailStart_);
      tailStart_ = 0;
      return std::move(buffer_);
    }
    std::string whole;
    whole.reserve(frozen_.Size() + TailLength());
    whole.append(frozen_.Data(), frozen_.Size());
    whole.append(buffer_, tailStart_, std::string::npos);
    return whole;
  }

  regex_internal::OutputBuffer frozen_;
  std::string buffer_;
  std::size_t tailStart_ = 0;
};

// Character mode: the subject is held in UTF-8 (as CharacterMode.h decodes
// it) while every position the matcher hands out stays a code page position.
// The search start is known in both forms; the positions of a match are
// counted from there.
struct TRegexMatcher::Characters {
  Characters() {
    compileContext = pcre2_compile_context_create(nullptr);
    if (compileContext == nullptr) throw std::bad_alloc();
  }
  ~Characters() { pcre2_compile_context_free(compileContext); }
  Characters(const Characters&) = delete;
  Characters& operator=(const Characters&) = delete;

  // The engine's own tables: with Unicode properties they decide only for
  // ASCII, which they answer as the code page does.
  pcre2_compile_context* compileContext;
  bool active = false;  // subject_ holds UTF-8
  // The search start: 0-based UTF-8 offset, and code page offset
  // (SearchFrom() - 1).
  std::int64_t fromUtf8 = 0;
  std::int64_t fromCodePage = 0;
  std::int64_t codePageLength = 0;
  std::array<int, 300> utf8Vector{};  // the current match, as resultVector_ in UTF-8
  // GroupView's texts in the code page, made on demand until the next search.
  std::array<std::string, kResultPairs> views;
  std::array<bool, kResultPairs> viewMade{};
  // The decoded template when it holds no reference.
  std::string plainReplacement;
  bool plainDecoded = false;
  // The whole subject in the code page, made on demand until it changes.
  std::string text;
  bool textMade = false;
  regex_internal::CutTracker cuts;  // byte mode
};

TRegexMatcher::TRegexMatcher()
    : engine_(std::make_unique<Engine>()), subject_(std::make_unique<Subject>()),
      characters_(std::make_unique<Characters>()) {
  subject_->Set("");
}

TRegexMatcher::~TRegexMatcher() { ReleasePattern(); }

void TRegexMatcher::SetOptions(TRegexOptions options) {
  if (options == options_) return;
  options_ = options;
  ReleasePattern();
  UseSubjectForm(options_.Has(preCharacters));
}

void TRegexMatcher::UseSubjectForm(bool characters) {
  Characters& c = *characters_;
  if (c.active == characters) return;
  std::string text = subject_->Text();
  c.textMade = false;
  c.active = characters;
  bytesView_ = !characters;
  c.cuts.Reset();
  if (!characters) {
    subject_->Set(regex_internal::Encode(text));
    return;
  }
  std::string utf8 = regex_internal::Decode(text);
  c.codePageLength = static_cast<std::int64_t>(text.size());
  // The search start in UTF-8; a start inside a character moves behind it.
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  std::int64_t codePage = 0;
  while (p < end && codePage < searchFrom_ - 1) {
    const char* next = regex_internal::NextCharacter(p, end);
    codePage += static_cast<std::int64_t>(regex_internal::CodePageLength(p, next));
    p = next;
  }
  c.fromUtf8 = p - utf8.data();
  c.fromCodePage = std::max<std::int64_t>(codePage, searchFrom_ - 1);
  searchFrom_ = static_cast<int>(c.fromCodePage + 1);
  subject_->Set(std::move(utf8));
}

std::int64_t TRegexMatcher::CutCharacterMatches() const { return characters_->cuts.CutMatches(); }

void TRegexMatcher::SetRegEx(std::string_view pattern) {
  if (pattern == regex_) return;
  regex_ = pattern;
  ReleasePattern();
}

// Out of line: inlined with a literal argument, GCC 12 warns of a copy that
// overlaps itself (-Wrestrict) in the string assignment, a known false
// positive of that compiler.
void TRegexMatcher::SetReplacement(std::string_view text) {
  replacement_ = text;
  characters_->plainDecoded = false;
  const std::string_view examined = text.substr(0, text.empty() ? 0 : text.size() - 1);
  replacementIsPlain_ = examined.find_first_of("\\$") == std::string_view::npos;
}

const std::string& TRegexMatcher::SubjectText() const {
  Characters& c = *characters_;
  if (!c.active) return subject_->Text();
  if (!c.textMade) {
    c.text.clear();
    regex_internal::EncodeAppend(subject_->Text(), c.text);
    c.textMade = true;
  }
  return c.text;
}
std::string_view TRegexMatcher::SubjectView() const {
  return characters_->active ? std::string_view(SubjectText()) : subject_->View();
}
int TRegexMatcher::SubjectLength() const {
  return characters_->active ? static_cast<int>(characters_->codePageLength) : subject_->Length();
}

void TRegexMatcher::SetSubjectText(std::string text) {
  Characters& c = *characters_;
  c.cuts.Reset();
  c.textMade = false;
  c.fromUtf8 = c.fromCodePage = 0;
  if (c.active) {
    c.codePageLength = static_cast<std::int64_t>(text.size());
    subject_->Set(regex_internal::Decode(text));
  } else {
    subject_->Set(std::move(text));
  }
  shift_ = 0;
  searchFrom_ = 1;
  searchTo_ = SubjectLength();
  resultCount_ = 0;
}

void TRegexMatcher::ReleasePattern() {
  isCompiled_ = false;
  engine_->ReleaseCode();
  resultCount_ = 0;
}

void TRegexMatcher::Compile() {
  if (regex_.empty()) {
    throw QuorvelError(std::string(kCompilePrefix) + "Please specify a regular expression in RegEx first");
  }
  ReleasePattern();

  // The engine reads the pattern up to its first zero byte.
  std::string typed = regex_.substr(0, regex_.find('\0'));
  // In byte mode, UTF-8 mode would read code page 936 text as broken UTF-8;
  // the engine works on bytes. In character mode it reads the decoded
  // pattern in UTF-8 with Unicode properties; \C, which would take one byte
  // of a character, is refused.
  const bool characters = options_.Has(preCharacters);
  const bool tracing = static_cast<bool>(engine_->trace);
  if (characters && tracing) {
    // A trace maps the engine's items back to the typed bytes, which the
    // decoding for character mode would not keep.
    throw QuorvelError(std::string(kCompilePrefix) +
                       "Profiling and stepping work on bytes; turn preCharacters off to trace this pattern");
  }
  if (characters) {
    if (const std::size_t lone = regex_internal::FirstLoneByte(typed); lone != std::string::npos) {
      char message[512];
      std::snprintf(message, sizeof message,
                    "%sError in regex at offset %d: byte 0x%02X is no character of code page 936 and cannot be "
                    "matched by characters (preCharacters)",
                    kCompilePrefix, static_cast<int>(lone), static_cast<unsigned char>(typed[lone]));
      throw QuorvelError(message);
    }
    typed = regex_internal::Decode(typed);
  }
  pcre2_compile_context* const context = characters ? characters_->compileContext : engine_->compileContext;
  // An offset in the pattern as the engine reads it, in the pattern as typed.
  auto typedOffset = [&](std::size_t offset) {
    if (!characters) return offset;
    return regex_internal::CodePageLength(typed.data(), typed.data() + std::min(offset, typed.size()));
  };
  const std::uint32_t baseFlags =
      EngineCompileFlags(options_) |
      (characters ? PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C : PCRE2_NEVER_UTF);
  regex_internal::SetCompileRules(context);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  auto compile = [&](const std::string& pattern, std::uint32_t flags, std::uint32_t newline) {
    pcre2_set_newline(context, newline);
    return CompiledPattern(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                         &errorOffset, context));
  };

  // Compile the pattern as typed first, so that errors and their offsets are
  // for what the user wrote ("#" comments end at LF), in the words of the
  // classic engine.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  const regex_internal::ClassicReading reading =
      regex_internal::ReadAsClassic(typed, baseFlags, context, options_.Has(preExtra));
  if (reading.error != 0) {
    if (reading.error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    char message[512];
    std::snprintf(message, sizeof message, "%sError in regex at offset %d: %s", kCompilePrefix,
                  static_cast<int>(typedOffset(reading.offset)), regex_internal::CompileErrorText(reading.error, typed, reading.offset).c_str());
    throw QuorvelError(message);
  }
  const std::string& accepted = reading.pattern;

  regex_internal::LineEndingFlags lineFlags;
  lineFlags.multiLine = options_.Has(preMultiLine);
  lineFlags.singleLine = options_.Has(preSingleLine);
  lineFlags.extended = options_.Has(preExtended);
  lineFlags.dollarEndOnly = options_.Has(preDollarEndOnly);
  // The rewritten multi-line ^ is the engine's, taken to match behind a
  // final line break too (see LineEndingRewrite.cpp).
  const std::uint32_t rewrittenFlags = baseFlags | PCRE2_ALT_CIRCUMFLEX;
  auto compileRewritten = [&](const regex_internal::RewrittenPattern& r, std::uint32_t extra = 0) {
    // A callout that fails the match is no empty item to the engine's
    // automatic possessive repeats, which skip over callouts.
    // Searches in stretches need the offset limit, which costs a little on
    // every start position; only a pattern with stop points has a quick
    // form to search in stretches.
    const bool stretches =
        std::any_of(r.callouts.begin(), r.callouts.end(), [](const regex_internal::InsertedCallout& c) {
          return c.kind == regex_internal::CalloutKind::StopPoint;
        });
    return compile(r.pattern,
                   rewrittenFlags | extra | (stretches ? PCRE2_USE_OFFSET_LIMIT : 0) |
                       (lineFlags.anchorCallouts ? PCRE2_NO_AUTO_POSSESS : 0) |
                       (tracing ? PCRE2_AUTO_CALLOUT : 0),
                   PCRE2_NEWLINE_ANYCRLF);
  };
  // From the fastest form to the smallest, so that every pattern the engine
  // takes as typed is taken: line-break tests as look-around groups with stop
  // points; as callouts (no added group level) with stop points; as callouts
  // alone (a stop then waits for the next search).
  struct Form {
    bool anchorCallouts;
    bool stopPoints;
  };
  static constexpr Form kForms[] = {{false, true}, {true, true}, {true, false}};
  regex_internal::RewrittenPattern rewritten;
  CompiledPattern code;
  bool tryLineFeedStarts = false;
  for (const Form form : kForms) {
    lineFlags.anchorCallouts = form.anchorCallouts;
    lineFlags.stopPoints = form.stopPoints;
    lineFlags.lineBreakMark = false;
    lineFlags.noLineStartScan = false;
    lineFlags.sourceMap = tracing;
    rewritten = regex_internal::RewriteLineEndings(accepted, lineFlags);
    code = compileRewritten(rewritten);
    if (code == nullptr) continue;
    // Under its CR/LF convention the engine skips a start between CR and LF
    // in two cases, which the line-break rules do not allow: after a failed
    // start at the CR, unless the pattern matches CR or LF itself (the mark
    // says it does); and when it scans for line starts only, for a pattern
    // that begins with ".*" (a scan because of ^ alone is right: ^ never
    // matches between CR and LF).
    lineFlags.lineBreakMark = !MatchesLineBreaks(code.get());
    lineFlags.noLineStartScan =
        ScansForLineStarts(code.get()) && [&] {
          CompiledPattern withoutDotStar = compileRewritten(rewritten, PCRE2_NO_DOTSTAR_ANCHOR);
          return withoutDotStar == nullptr || !ScansForLineStarts(withoutDotStar.get());
        }();
    if (!lineFlags.lineBreakMark && !lineFlags.noLineStartScan) break;
    regex_internal::RewrittenPattern marked = regex_internal::RewriteLineEndings(accepted, lineFlags);
    if (CompiledPattern withMark = compileRewritten(marked); withMark != nullptr) {
      code = std::move(withMark);
      rewritten = std::move(marked);
      break;
    }
    // Only at the engine's size limit: there is no room for the mark, so
    // the search tries the skipped starts itself (slower, but the same
    // matches); that is needless for a pattern that never starts with LF.
    tryLineFeedStarts = lineFlags.noLineStartScan || !NeverStartsWithLineFeed(code.get());
    break;
  }
  if (code == nullptr) {
    if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    char message[512];
    std::snprintf(message, sizeof message, "%sThe pattern could not be prepared for line breaks (%s)",
                  kCompilePrefix, regex_internal::CompileErrorText(error, {}, 0).c_str());
    throw QuorvelError(message);
  }
  const int lookBehindCount = rewritten.lookBehindCount;
  engine_->callouts.kindAt.assign(rewritten.pattern.size() + 1, regex_internal::CalloutKind::Pattern);
  for (const regex_internal::InsertedCallout& c : rewritten.callouts) engine_->callouts.kindAt[c.position] = c.kind;
  engine_->code = code.release();
  engine_->tryLineFeedStarts = tryLineFeedStarts;
  engine_->searchOptions = PCRE2_NOTEMPTY | (characters ? PCRE2_NO_UTF_CHECK : 0);
  if (tracing) {
    engine_->traced = std::make_unique<TracedPattern>(typed, accepted, std::move(rewritten));
    pcre2_callout_enumerate(
        engine_->code,
        [](pcre2_callout_enumerate_block* block, void* items) {
          static_cast<std::vector<TracedPattern::Item>*>(items)->push_back(
              {static_cast<std::uint32_t>(block->pattern_position), static_cast<std::uint32_t>(block->next_item_length)});
          return 0;
        },
        &engine_->traced->items);
  }

  // JIT-compile where possible; it only speeds the search up, and the
  // interpreter takes over where it cannot be used. A trace needs the
  // interpreter's reports of starts and backtracks.
  if (!tracing && pcre2_jit_compile(engine_->code, PCRE2_JIT_COMPLETE) == 0) {
    if (engine_->jitStack == nullptr) {
      engine_->jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (engine_->jitStack == nullptr) {
        ReleasePattern();
        throw std::bad_alloc();
      }
      pcre2_jit_stack_assign(engine_->matchContext, nullptr, engine_->jitStack);
    }
    engine_->jit = true;
    if (!tryLineFeedStarts) engine_->PrepareQuickForm(accepted, lineFlags, rewritten, rewrittenFlags, context);
  }

  // How far back a search may look: nested look-behinds add up (the engine's
  // own figure is the largest single one), \b looks one byte further, and one
  // more byte keeps the subject's true start out of reach of \A and ^.
  const int maxLookBehind = static_cast<int>(Info(engine_->code, PCRE2_INFO_MAXLOOKBEHIND));
  engine_->context = std::max(1, lookBehindCount) * std::max(1, maxLookBehind) + 2;
  // (A search for line starts only looks at the byte before each start.)
  engine_->looksBack = maxLookBehind > 0 || lookBehindCount > 0 || ScansForLineStarts(engine_->code);
  // The pattern's own callouts (every one is written "(?C"), or the tracer.
  engine_->quickReadsWindowPlace = accepted.find("(?C") != std::string::npos || tracing;
  engine_->readsWindowPlace =
      engine_->quickCode != nullptr || !rewritten.callouts.empty() || engine_->quickReadsWindowPlace;
  // In character mode the engine counts characters of up to four bytes, and
  // a search starts at a character boundary (up to three bytes later).
  if (characters) engine_->context = engine_->context * 4 + 3;

  isCompiled_ = true;
}

bool TRegexMatcher::FindNext() {
  if (!isCompiled_) Compile();
  if (searchTo_ < searchFrom_) {
    resultCount_ = -1;
    lastSearchEnd_ = SearchEnd::NoMatch;
    return false;
  }
  CalloutState& watch = engine_->callouts;
  if (watch.stop != nullptr && watch.stop->load(std::memory_order_relaxed)) {
    resultCount_ = -1;
    lastSearchEnd_ = SearchEnd::Stopped;
    return false;
  }
  Characters& chars = *characters_;
  const int from = chars.active ? static_cast<int>(chars.fromUtf8) : searchFrom_ - 1;
  Subject::Window w = subject_->MakeWindow(from, engine_->context, engine_->looksBack || chars.active);
  // The engine's UTF-8 mode needs the window to begin with a whole character.
  while (chars.active && w.base < from && (static_cast<unsigned char>(*w.data) & 0xC0) == 0x80) {
    ++w.data;
    --w.length;
    ++w.base;
  }
  const int startOffset = from - w.base;
  // In character mode exact at the search start, a little ahead behind it.
  watch.originOffset = chars.active ? chars.fromCodePage - startOffset - shift_ : w.base - shift_;
  watch.windowAtStart = w.base == 0;
  const auto* data = reinterpret_cast<PCRE2_SPTR>(w.data);
  const auto length = static_cast<PCRE2_SIZE>(w.length);
  const std::uint32_t execFlags = engine_->searchOptions;
  const auto start = static_cast<PCRE2_SIZE>(startOffset);
  int rc = engine_->Find(data, length, start);
  if (engine_->tryLineFeedStarts && (rc > 0 || rc == PCRE2_ERROR_NOMATCH)) {
    // Starts between CR and LF before the match (or anywhere, without one),
    // leftmost first.
    const int end = rc > 0 ? static_cast<int>(pcre2_get_ovector_pointer(engine_->matchData)[0]) : w.length;
    pcre2_match_data* at = pcre2_match_data_create(kResultPairs, nullptr);
    if (at == nullptr) throw std::bad_alloc();
    for (int p = startOffset + 1; p < end; ++p) {
      if (w.data[p] != '\n' || w.data[p - 1] != '\r') continue;
      const int found = pcre2_match(engine_->code, data, length, static_cast<PCRE2_SIZE>(p), execFlags | PCRE2_ANCHORED,
                                    at, engine_->matchContext);
      if (found == PCRE2_ERROR_NOMATCH) continue;
      rc = found;
      std::swap(at, engine_->matchData);
      break;
    }
    pcre2_match_data_free(at);
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(engine_->matchData);
  lastEngineResult_ = rc;
  // A match that ends at or before the search start (possible only with \K
  // inside a look-behind) would never let the search move on.
  if (rc > 0 && ov[1] <= static_cast<PCRE2_SIZE>(startOffset)) rc = lastEngineResult_ = kNoProgress;
  resultCount_ = rc;
  if (rc <= 0) {
    if (rc == PCRE2_ERROR_NOMATCH) lastSearchEnd_ = SearchEnd::NoMatch;
    else if (rc == kStopResult && watch.stop != nullptr && watch.stop->load(std::memory_order_relaxed))
      lastSearchEnd_ = SearchEnd::Stopped;
    else lastSearchEnd_ = SearchEnd::GaveUp;
    return false;
  }
  for (int k = 0; k < 2 * rc; ++k) {
    resultVector_[k] = ov[k] == PCRE2_UNSET ? 0 : static_cast<int>(ov[k]) + w.base + 1;
  }
  windowData_ = w.data;
  windowBase_ = w.base;
  if (chars.active) {
    // Code page positions, counted from the search start to the match start
    // and from there to the other ends.
    chars.utf8Vector = resultVector_;
    chars.viewMade.fill(false);
    auto codePageAt = [&](std::int64_t known, std::int64_t knownCodePage, std::int64_t p) {
      const char* a = w.data + std::min(known, p);
      const char* b = w.data + std::max(known, p);
      const auto n = static_cast<std::int64_t>(regex_internal::CodePageLength(a, b));
      return static_cast<int>(p >= known ? knownCodePage + n : knownCodePage - n);
    };
    const auto start = static_cast<std::int64_t>(ov[0]);
    const int startCodePage = codePageAt(startOffset, chars.fromCodePage, start);
    for (int k = 0; k < 2 * rc; ++k) {
      if (ov[k] != PCRE2_UNSET) resultVector_[k] = codePageAt(start, startCodePage, static_cast<std::int64_t>(ov[k])) + 1;
    }
    searchFrom_ = resultVector_[1];
    chars.fromUtf8 = chars.utf8Vector[1] - 1;
    chars.fromCodePage = searchFrom_ - 1;
    if (resultVector_[0] == resultVector_[1]) {
      // One character on (one byte past the end).
      const char* const end = w.data + w.length;
      const char* at = w.data + (chars.fromUtf8 - w.base);
      const char* next = at < end ? regex_internal::NextCharacter(at, end) : at + 1;
      chars.fromCodePage += at < end ? static_cast<std::int64_t>(regex_internal::CodePageLength(at, next)) : 1;
      chars.fromUtf8 += next - at;
      searchFrom_ = static_cast<int>(chars.fromCodePage + 1);
    }
  } else {
    chars.cuts.Match(w.data, w.base, w.length, resultVector_[0] - 1, resultVector_[1] - 1);
    searchFrom_ = resultVector_[1];
    if (resultVector_[0] == resultVector_[1]) ++searchFrom_;
  }
  lastSearchEnd_ = SearchEnd::Match;
  if (OnMatch) OnMatch(*this);
  return true;
}

void TRegexMatcher::SetTrace(std::function<bool(const EngineStep&)> trace) {
  ReleasePattern();
  engine_->trace = std::move(trace);
  engine_->callouts.trace = engine_->trace ? &engine_->trace : nullptr;
}

const TracedPattern* TRegexMatcher::Traced() const { return engine_->traced.get(); }

void TRegexMatcher::Watch(const std::atomic<bool>* stop, std::atomic<std::int64_t>* searched) {
  engine_->callouts.stop = stop;
  engine_->callouts.searched = searched;
}

std::string TRegexMatcher::GaveUpReason() const {
  switch (lastEngineResult_) {
    case 0: return messages::Tr("more than 99 sub-expressions took part in a match");
    case PCRE2_ERROR_MATCHLIMIT: return messages::Tr("the search reached the engine's match limit");
    case PCRE2_ERROR_DEPTHLIMIT: return messages::Tr("the search reached the engine's recursion limit");
    case PCRE2_ERROR_HEAPLIMIT: return messages::Tr("the search reached the engine's memory limit");
    case PCRE2_ERROR_JIT_STACKLIMIT: return messages::Tr("the search ran out of the engine's stack");
    case PCRE2_ERROR_NOMEMORY: return messages::Tr("the engine ran out of memory");
    case kNoProgress: return messages::Tr("a match ended before its search start (\\K in a look-behind)");
    default: return messages::TrFormat("the engine stopped with error {1}", {std::to_string(lastEngineResult_)});
  }
}

std::string TRegexMatcher::GroupText(int index) const {
  if (index < 0 || index > GroupCount()) return {};
  const std::array<int, 300>& vector = characters_->active ? characters_->utf8Vector : resultVector_;
  const int offset = vector[2 * index];
  const int length = vector[2 * index + 1] - offset;
  if (offset <= 0 || length <= 0) return {};
  if (characters_->active) return regex_internal::Encode(subject_->Range(offset - 1, length));
  return subject_->Range(offset - 1, length);
}

int TRegexMatcher::GroupNumber(std::string_view name) const {
  if (engine_->code == nullptr) return kNoSuchName;
  // A binary search of the engine's name table (sorted by name), which finds
  // one of several sub-expressions of the same name ((?J)) as before, where
  // the engine's own look-up refuses an ambiguous name.
  std::uint32_t count = 0, entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(engine_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(engine_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(engine_->code, PCRE2_INFO_NAMETABLE, &table);
  // Names end at their first zero byte, as C strings do.
  const std::string key(name.substr(0, name.find('\0')));
  std::uint32_t bottom = 0, top = count;
  while (top > bottom) {
    const std::uint32_t middle = (top + bottom) / 2;
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(entrySize) * middle;
    const int c = std::strcmp(key.c_str(), reinterpret_cast<const char*>(entry + 2));
    if (c == 0) return (entry[0] << 8) | entry[1];
    if (c > 0) bottom = middle + 1;
    else top = middle;
  }
  return kNoSuchName;
}

int TRegexMatcher::CaptureCount() const {
  return engine_->code == nullptr ? 0 : static_cast<int>(Info(engine_->code, PCRE2_INFO_CAPTURECOUNT));
}

std::vector<std::string> TRegexMatcher::GroupNames() const {
  std::vector<std::string> names(static_cast<std::size_t>(CaptureCount()) + 1);
  if (engine_->code == nullptr) return names;
  const std::uint32_t count = Info(engine_->code, PCRE2_INFO_NAMECOUNT);
  const std::uint32_t entrySize = Info(engine_->code, PCRE2_INFO_NAMEENTRYSIZE);
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(engine_->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(entrySize) * i;
    const std::size_t number = static_cast<std::size_t>((entry[0] << 8) | entry[1]);
    // Several names for one number ((?J) or a duplicate): the first is kept.
    if (number < names.size() && names[number].empty()) names[number] = reinterpret_cast<const char*>(entry + 2);
  }
  return names;
}

std::string_view TRegexMatcher::CharacterGroupView(int index) const {
  if (index < 0 || index > GroupCount()) return {};
  if (Characters& c = *characters_; c.active) {
    if (!c.viewMade[index]) {
      c.views[index] = GroupText(index);
      c.viewMade[index] = true;
    }
    return c.views[index];
  }
  const int offset = resultVector_[2 * index];
  const int length = resultVector_[2 * index + 1] - offset;
  if (offset <= 0 || length <= 0) return {};
  // Every sub-expression lies inside the bytes the search examined.
  return {windowData_ + (offset - 1 - windowBase_), static_cast<std::size_t>(length)};
}

std::string TRegexMatcher::ReplaceMatch() { return ReplaceMatchInPlace(); }

const std::string& TRegexMatcher::ReplaceMatchInPlace() {
  if (resultCount_ <= 0) {
    inserted_.clear();
    return inserted_;
  }
  // A template without references needs no expansion and, with no handler
  // to change it, no copy.
  const bool asIs = replacementIsPlain_ && !OnReplace;
  if (!asIs) {
    inserted_ = replacementIsPlain_ ? replacement_ : ExpandTemplate();
    if (OnReplace) OnReplace(*this, inserted_);
  }
  const std::string& replaceWith = asIs ? replacement_ : inserted_;
  const int position = GroupOffset(0);
  const int length = GroupLength(0);
  Characters& chars = *characters_;
  if (chars.active) {
    // The same arithmetic on the UTF-8 form.
    std::string decoded;
    if (asIs && !chars.plainDecoded) {
      chars.plainReplacement = regex_internal::Decode(replacement_);
      chars.plainDecoded = true;
    }
    if (!asIs) decoded = regex_internal::Decode(replaceWith);
    const std::string& with = asIs ? chars.plainReplacement : decoded;
    const int utf8Length = chars.utf8Vector[1] - chars.utf8Vector[0];
    subject_->Replace(chars.utf8Vector[0] - 1, std::max(utf8Length, 0), with);
    chars.fromUtf8 += static_cast<std::int64_t>(with.size()) - utf8Length;
    chars.codePageLength += static_cast<std::int64_t>(replaceWith.size()) - std::max(length, 0);
    chars.textMade = false;
  } else {
    // A match reported backwards (\K inside a look-ahead) deletes nothing.
    subject_->Replace(position - 1, std::max(length, 0), replaceWith);
    chars.cuts.Replaced(position - 1, static_cast<std::int64_t>(replaceWith.size()));
  }
  searchFrom_ = searchFrom_ + static_cast<int>(replaceWith.size()) - length;
  chars.fromCodePage = searchFrom_ - 1;
  shift_ += static_cast<std::int64_t>(replaceWith.size()) - std::max(length, 0);
  searchTo_ = SubjectLength();
  resultCount_ = 0;
  return replaceWith;
}

TRegexMatcher::SearchEnd TRegexMatcher::ReplaceAll(MatchHandler* handler, std::atomic<std::int64_t>* found) {
  if (!isCompiled_) Compile();
  Engine& e = *engine_;
  Characters& chars = *characters_;
  CalloutState& watch = e.callouts;
  std::int64_t count = found != nullptr ? found->load(std::memory_order_relaxed) : 0;
  // The length of the subject as set.
  const std::int64_t setLength = SubjectLength() - shift_;
  // After each replacement: how many, and how far.
  auto report = [&] {
    if (found != nullptr) found->store(++count, std::memory_order_relaxed);
    if (watch.searched != nullptr) {
      watch.searched->store(std::min(OriginalSearchFrom(), setLength), std::memory_order_relaxed);
    }
  };
  if (chars.active || e.trace || e.tryLineFeedStarts || OnMatch || OnReplace) {
    // Character mode, traces, events and the slow line-break path: match by
    // match.
    while (FindNext()) {
      if (handler != nullptr) handler->Found(*this);
      ReplaceMatchInPlace();
      report();
    }
    return lastSearchEnd_;
  }
  // FindNext and ReplaceMatchInPlace in byte mode, in one loop, with what
  // stays the same from match to match looked up once, and the search
  // position kept here; the members are brought up to date before the
  // handler or the template expansion sees the match, and at the end.
  const std::atomic<bool>* const stop = watch.stop;
  pcre2_match_data* const matchData = e.matchData;
  const PCRE2_SIZE* const ov = pcre2_get_ovector_pointer(matchData);
  regex_internal::CutTracker& cuts = chars.cuts;
  Subject& subject = *subject_;
  const bool plain = replacementIsPlain_;
  // A short plain template, padded for one fixed move into the output.
  char padded[regex_internal::OutputBuffer::kPadded] = {};
  const bool padPlain = plain && replacement_.size() <= sizeof padded;
  if (padPlain) std::memcpy(padded, replacement_.data(), replacement_.size());
  // Text of one-byte characters needs no count of cut characters: from a
  // fresh start, the count waits for the first lead byte. The text as set
  // is looked through ahead of the matches, a stretch at a time, up to
  // `leadFree` (a position in the text as set).
  bool countCuts = !(searchFrom_ == 1 && shift_ == 0 && cuts.AtStart());
  std::int64_t leadFree = 0;
  const int context = e.context;
  const bool looksBack = e.looksBack;
  const bool readsWindowPlace = e.readsWindowPlace;
  // One engine call per search, unless the quick form goes a stretch at a
  // time (see Engine::Find).
  const bool stretches = e.quickCode != nullptr && stop != nullptr;
  const pcre2_code* const code = e.quickCode != nullptr ? e.quickCode : e.code;
  if (!stretches) {
    if (e.matchLimit != kMatchLimit) pcre2_set_match_limit(e.matchContext, e.matchLimit = kMatchLimit);
    if (e.offsetLimit != PCRE2_UNSET) pcre2_set_offset_limit(e.matchContext, e.offsetLimit = PCRE2_UNSET);
  }
  const bool jit = e.jit;
  const std::uint32_t options = e.searchOptions;
  pcre2_match_context* const matchContext = e.matchContext;
  int searchFrom = searchFrom_;
  int searchTo = searchTo_;
  std::int64_t shift = shift_;
  // When not -1, the end of the last inserted text, a character boundary,
  // and the count is behind: it goes on as after cuts.Replaced(insertedEnd,
  // 0). Without the count, that is where a count taken up later starts;
  // with it, a match of one double-byte character starting there needs no
  // look by the count at all (see CutTracker::LastEndAtBoundary).
  int insertedEnd = -1;
  // Whether the text as set up to `end` (a subject position) holds a lead
  // byte behind insertedEnd; looks further ahead while it holds none.
  auto leadByteBefore = [&](const Subject::Window& w, int end) {
    if (end - shift <= leadFree) return false;
    const char* const windowEnd = w.data + w.length;
    const char* const from = w.data + (leadFree + shift - w.base);
    const char* const to = std::min(windowEnd, std::max(w.data + (end - w.base), from + kLeadScanAhead));
    const char* const lead = regex_internal::FindLeadByte(from, to);
    leadFree = (lead - w.data) + w.base - shift;
    return lead < w.data + (end - w.base);
  };
  std::int64_t published = count;
  auto publish = [&] {
    published = count;
    if (found != nullptr) found->store(count, std::memory_order_relaxed);
    if (watch.searched != nullptr) {
      watch.searched->store(std::min(searchFrom - 1 - shift, setLength), std::memory_order_relaxed);
    }
  };
  // Searches that run long publish the count (see CalloutState), until the
  // loop ends in any way.
  watch.found = found;
  watch.foundSoFar = count;
  struct EndOfCount {
    CalloutState& watch;
    ~EndOfCount() { watch.found = nullptr; }
  } endOfCount{watch};
  auto keep = [&] {
    searchFrom_ = searchFrom;
    searchTo_ = searchTo;
    shift_ = shift;
    chars.fromCodePage = searchFrom - 1;
    if (insertedEnd >= 0) cuts.Replaced(insertedEnd, 0);
  };
  // The loop is made three times: for any setup, and for the usual one (the
  // JIT, a short plain template, no handler, no callout that reads the
  // window's place) with one engine call per search or with the quick form
  // searched in stretches, in which the tests of what stays the same from
  // match to match drop out and the registers they took hold the loop's own
  // figures.
  auto loop = [&](auto usualSetup, auto stretchedSetup) __attribute__((noinline)) -> SearchEnd {
    constexpr bool kUsual = decltype(usualSetup)::value;
    // In stretches, the usual search is the quick form's on the stretch the
    // match context is set for; the place of the window is handed to the
    // callouts (the stoppable form's stop points) and to the progress
    // between stretches only when a search goes beyond that call.
    constexpr bool kStretched = decltype(stretchedSetup)::value;
    const bool inStretches = !kUsual && stretches;
    const bool byJit = kUsual || jit;
    const bool placeRead = !kUsual && readsWindowPlace;
    const bool perMatch = !kUsual && (handler != nullptr || !plain);
    const bool plainHere = kUsual || plain;
    const bool paddedHere = kUsual || padPlain;
    for (;;) {
      if (searchTo < searchFrom) {
        if (count != published) publish();
        keep();
        resultCount_ = -1;
        return lastSearchEnd_ = SearchEnd::NoMatch;
      }
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        if (count != published) publish();
        keep();
        resultCount_ = -1;
        return lastSearchEnd_ = SearchEnd::Stopped;
      }
      const int from = searchFrom - 1;
      // Without look-back, the engine reads the remainder in place: the same
      // bytes from the search start on, and \A and ^ cannot match at a start
      // behind the first byte either way. (While nothing is frozen, the
      // search may start at the subject's first byte, where they match.)
      const Subject::Window w =
          looksBack || subject.NothingFrozen() ? subject.MakeWindow(from, context, looksBack) : subject.Remainder();
      const int startOffset = from - w.base;
      if (placeRead) {
        watch.originOffset = w.base - shift;
        watch.windowAtStart = w.base == 0;
      }
      const auto* data = reinterpret_cast<PCRE2_SPTR>(w.data);
      const auto length = static_cast<PCRE2_SIZE>(w.length);
      const auto start = static_cast<PCRE2_SIZE>(startOffset);
      auto handPlace = [&] {
        watch.originOffset = w.base - shift;
        watch.windowAtStart = w.base == 0;
        watch.foundSoFar = count;
      };
      int rc;
      if constexpr (kStretched) {
        if (e.InStretchAsSet(length, start)) [[likely]] {
          rc = pcre2_jit_match(code, data, length, start, options, matchData, matchContext);
          if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_MATCHLIMIT) [[unlikely]] {
            handPlace();
            rc = e.GoOnInStretches(data, length, start, e.offsetLimit, rc);
          }
        } else {
          handPlace();
          rc = e.Find(data, length, start);
        }
      } else {
        rc = inStretches ? e.Find(data, length, start)
             : byJit     ? pcre2_jit_match(code, data, length, start, options, matchData, matchContext)
                         : pcre2_match(code, data, length, start, options, matchData, matchContext);
      }
      if (rc <= 0 || ov[1] <= start) {
        if (count != published) publish();
        keep();
        // A match that ends at or before the search start (possible only
        // with \K inside a look-behind) would never let the search move on.
        lastEngineResult_ = rc = rc > 0 ? kNoProgress : rc;
        resultCount_ = rc;
        if (rc == PCRE2_ERROR_NOMATCH) lastSearchEnd_ = SearchEnd::NoMatch;
        else if (rc == kStopResult && stop != nullptr && stop->load(std::memory_order_relaxed))
          lastSearchEnd_ = SearchEnd::Stopped;
        else lastSearchEnd_ = SearchEnd::GaveUp;
        return lastSearchEnd_;
      }
      // 0-based subject positions of the match.
      const int matchStart = static_cast<int>(ov[0]) + w.base;
      const int matchEnd = static_cast<int>(ov[1]) + w.base;
      const int matched = matchEnd - matchStart;
      if (!countCuts && leadByteBefore(w, matchEnd)) {
        // Counted from here on, from behind the last inserted text.
        countCuts = true;
        if (insertedEnd >= 0) cuts.Replaced(insertedEnd, 0);
        insertedEnd = -1;
      }
      // A double-byte character right behind the last inserted text, or a
      // match further on in the untouched text with a one-byte character
      // before its start and at its end: cut nowhere, the count stays behind.
      using regex_internal::CutTracker;
      const bool pairBehind =
          countCuts && insertedEnd >= 0 &&
          (matchStart == insertedEnd ? matched == 2 && CutTracker::IsPair(w.data[ov[0]], w.data[ov[0] + 1])
                                     : matchStart > insertedEnd && matched > 0 &&
                                           CutTracker::BeginsCharacter(w.data[ov[0] - 1]) &&
                                           CutTracker::BeginsCharacter(w.data[ov[1] - 1]));
      if (countCuts && !pairBehind) {
        if (insertedEnd >= 0) cuts.Replaced(insertedEnd, 0);
        insertedEnd = -1;
        cuts.Match(w.data, w.base, w.length, matchStart, matchEnd);
      }
      // Where the search goes on (1-based), one byte on behind an empty match.
      searchFrom = matched == 0 ? matchEnd + 2 : matchEnd + 1;
      if (perMatch) {
        // The match as FindNext leaves it.
        keep();
        for (int k = 0; k < 2 * rc; ++k) {
          resultVector_[k] = ov[k] == PCRE2_UNSET ? 0 : static_cast<int>(ov[k]) + w.base + 1;
        }
        windowData_ = w.data;
        windowBase_ = w.base;
        lastEngineResult_ = resultCount_ = rc;
        lastSearchEnd_ = SearchEnd::Match;
        if (handler != nullptr) handler->Found(*this);
        if (!plainHere) inserted_ = ExpandTemplate();
        resultCount_ = 0;
      }
      const std::string& with = plainHere ? replacement_ : inserted_;
      const auto inserted = static_cast<int>(with.size());
      // A match reported backwards (\K inside a look-ahead) deletes nothing.
      const int removed = std::max(matched, 0);
      if (paddedHere) subject.ReplacePadded(matchStart, removed, with, padded);
      else subject.Replace(matchStart, removed, with);
      if (countCuts && !pairBehind) {
        cuts.Replaced(matchStart, inserted);
        insertedEnd = cuts.LastEndAtBoundary() ? matchStart + inserted : -1;
      } else {
        insertedEnd = matchStart + inserted;
      }
      searchFrom += inserted - matched;
      shift += inserted - removed;
      searchTo += inserted - removed;
      // The progress: after the first match, then after every 64th (and at
      // the end, by keep()).
      ++count;
      if ((count & 63) == 1) publish();
      if (placeRead) watch.foundSoFar = count;
    }
  };
  // The searches made in line read the window's place only through the
  // pattern's own callouts where there is a quick form.
  const bool placeReadInLine = e.quickCode != nullptr ? e.quickReadsWindowPlace : readsWindowPlace;
  const bool usual = jit && !placeReadInLine && handler == nullptr && padPlain;
  if (usual && !stretches) return loop(std::true_type{}, std::false_type{});
  if (usual && e.quickInStretches) return loop(std::true_type{}, std::true_type{});
  return loop(std::false_type{}, std::false_type{});
}
