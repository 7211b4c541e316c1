// TRegexMatcher: one regular expression with its compile options, applied to
// one subject text. It compiles lazily, finds one match after another from a
// moving start position, gives the sub-expressions of the current match,
// expands the replacement template and replaces a match inside the subject.
//
// Pipeline: pattern as typed -> validated by the engine as typed (so compile
// errors are the engine's own) -> line-ending rewrite -> compiled pattern ->
// search -> template expansion. The engine's types stay in RegexMatcher.cpp.
//
// All text is 8-bit in code page 936; lengths and positions count bytes.
// Positions in this interface are 1-based. One matcher is used from one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"

struct EngineStep;
class TracedPattern;

enum TRegexOption : std::uint8_t {
  preCaseLess,       // letters match regardless of case
  preMultiLine,      // ^ and $ also match at line breaks inside the subject
  preSingleLine,     // . also matches CR and LF
  preExtended,       // white space ignored, # starts a comment up to LF
  preAnchored,       // a match must begin at the search start position
  preDollarEndOnly,  // $ matches only at the very end of the subject
  preExtra,          // a backslash before a letter with no meaning is an error
  preUnGreedy,       // quantifiers are lazy by default
  preCharacters,     // pattern and subject are read as characters of code
                     // page 936 instead of bytes (see regex/CharacterMode.h)
};

// The option names, indexed by their bit.
inline constexpr std::array<std::string_view, 9> kRegexOptionNames = {
    "preCaseLess", "preMultiLine",     "preSingleLine", "preExtended",
    "preAnchored", "preDollarEndOnly", "preExtra",      "preUnGreedy",
    "preCharacters"};

// A set of TRegexOption; bit n is option n.
class TRegexOptions {
 public:
  constexpr TRegexOptions() = default;
  constexpr TRegexOptions(std::initializer_list<TRegexOption> options) {
    for (TRegexOption o : options) bits_ |= static_cast<std::uint16_t>(1u << o);
  }
  static constexpr TRegexOptions FromBits(std::uint16_t bits) {
    TRegexOptions s;
    s.bits_ = bits;
    return s;
  }
  constexpr bool Has(TRegexOption o) const { return (bits_ >> o) & 1u; }
  constexpr TRegexOptions With(TRegexOption o) const {
    return FromBits(static_cast<std::uint16_t>(bits_ | (1u << o)));
  }
  constexpr std::uint16_t Bits() const { return bits_; }
  constexpr bool operator==(const TRegexOptions&) const = default;

 private:
  std::uint16_t bits_ = 0;
};

class TRegexMatcher {
 public:
  // Why the last FindNext found nothing.
  enum class SearchEnd {
    Match,        // it found a match
    NoMatch,      // the engine searched to the end and found none
    GaveUp,       // the engine stopped early; see GaveUpReason()
    Stopped,      // a stop was requested through Watch()
  };

  // Builds the character tables; no pattern, options, subject or template.
  TRegexMatcher();
  ~TRegexMatcher();
  // Not copyable: it owns a compiled pattern and engine tables.
  TRegexMatcher(const TRegexMatcher&) = delete;
  TRegexMatcher& operator=(const TRegexMatcher&) = delete;

  // Compile options. Writing a different set drops the compiled pattern.
  TRegexOptions Options() const { return options_; }
  void SetOptions(TRegexOptions options);

  // The pattern text. Writing a different text drops the compiled pattern.
  const std::string& RegEx() const { return regex_; }
  void SetRegEx(std::string_view pattern);

  // The replacement template; a plain field.
  const std::string& Replacement() const { return replacement_; }
  void SetReplacement(std::string_view text);

  // The subject with every replacement made so far. Setting it restarts the
  // search at position 1 and ends the current match; the compiled pattern
  // survives.
  const std::string& SubjectText() const;
  // The same text without a copy; valid until the subject next changes
  // (search, replacement, SetSubjectText or SubjectText).
  std::string_view SubjectView() const;
  void SetSubjectText(std::string text);
  int SubjectLength() const;

  // 1-based position where the next search starts, and of the last subject
  // byte the engine may examine (always the subject's length).
  int SearchFrom() const { return searchFrom_; }
  int SearchTo() const { return searchTo_; }

  // Compiles RegEx now. Raises QuorvelError with
  // "TRegexMatcher.Compile() - Please specify a regular expression in RegEx first"
  // for an empty pattern, or
  // "TRegexMatcher.Compile() - Error in regex at offset %d: %s"
  // with the engine's own offset and text for a pattern it refuses.
  void Compile();
  bool IsCompiled() const { return isCompiled_; }

  // Searches for the next match from SearchFrom, compiling first when needed
  // (compile errors pass to the caller). An empty match is never reported.
  // A search the engine gives up counts as no match; LastSearchEnd() tells.
  bool FindNext();
  SearchEnd LastSearchEnd() const { return lastSearchEnd_; }
  // For SearchEnd::GaveUp: why, in a sentence for the user.
  std::string GaveUpReason() const;

  // Lets another thread stop searches and follow them. While *stop is true,
  // FindNext returns false with SearchEnd::Stopped, also from inside a search
  // that runs long (the engine checks at every start position and whenever
  // it goes forward behind a repeat). While searching, *searched receives the
  // start position being tried, as a 0-based offset into the subject as last
  // set (replacements made since then taken out). Either may be null; the
  // pointees must outlive the watch, which the caller ends with
  // Watch(nullptr, nullptr). Without a stop request, results are the same.
  void Watch(const std::atomic<bool>* stop, std::atomic<std::int64_t>* searched);
  // Follows the engine's work step by step (see regex/EngineTrace.h). While
  // a trace is set, the pattern is compiled with a callout before every item
  // and searched without JIT code, and `trace` is called at every step; when
  // it returns false, the search ends as one the engine gave up (or as
  // stopped, when a stop was requested through Watch). Setting or clearing
  // a trace drops the compiled pattern. Matches are the same as without.
  void SetTrace(std::function<bool(const EngineStep&)> trace);
  // With a trace and a compiled pattern: the pattern as the engine runs it.
  // Null otherwise.
  const TracedPattern* Traced() const;
  // SearchFrom as a 0-based offset into the subject as last set.
  std::int64_t OriginalSearchFrom() const { return searchFrom_ - 1 - shift_; }

  // The current match. GroupCount is the number of the highest sub-expression
  // that took part (0 for the whole match only), negative with no match.
  int GroupCount() const { return resultCount_ - 1; }
  // Empty for a negative index, one above GroupCount, or a sub-expression that
  // took no part.
  std::string GroupText(int index) const;
  // Callers give 0 <= index <= GroupCount. Offset is 0 for a sub-expression
  // that took no part.
  int GroupOffset(int index) const { return resultVector_[2 * index]; }
  int GroupLength(int index) const {
    return resultVector_[2 * index + 1] - resultVector_[2 * index];
  }
  // The number of the sub-expression the pattern names `name` (exact bytes),
  // or a negative number when there is none. Needs a compiled pattern.
  int GroupNumber(std::string_view name) const;
  // The number of sub-expressions the compiled pattern holds, 0 without a
  // compiled pattern.
  int CaptureCount() const;
  // The name of each sub-expression by number (index 0, the whole match, and
  // unnamed ones empty); CaptureCount() + 1 entries. Needs a compiled pattern.
  std::vector<std::string> GroupNames() const;

  // Replacement() with every reference replaced by text of the current match.
  std::string ExpandTemplate() const;
  // Replaces the current match inside the subject by ExpandTemplate() (as
  // changed by OnReplace) and returns the inserted text. The next search
  // starts right behind the inserted text; look-behind assertions and \b see
  // the inserted text. Ends the current match. Needs a current match.
  std::string ReplaceMatch();
  // ReplaceMatch without a copy of the inserted text: the reference stays
  // valid until the next replacement or a change of the template.
  const std::string& ReplaceMatchInPlace();
  // The text of a sub-expression of the current match without a copy; valid
  // until the next search, replacement, change of the subject or read of
  // SubjectText. Empty in the same cases as GroupText.
  std::string_view GroupView(int index) const {
    // In byte mode, straight from the bytes the search examined (every
    // sub-expression lies inside them).
    if (!bytesView_ || index < 0 || index >= resultCount_) return CharacterGroupView(index);
    const int offset = resultVector_[2 * index];
    const int length = resultVector_[2 * index + 1] - offset;
    if (offset <= 0 || length <= 0) return {};
    return {windowData_ + (offset - 1 - windowBase_), static_cast<std::size_t>(length)};
  }

  // What ReplaceAll calls at every match, before the match is replaced:
  // the match is current (GroupView, GroupOffset, ...).
  class MatchHandler {
   public:
    virtual void Found(const TRegexMatcher& matcher) = 0;

   protected:
    ~MatchHandler() = default;
  };
  // Replaces every match from SearchFrom on, one after another, exactly as
  // FindNext and ReplaceMatchInPlace in turn until FindNext returns false,
  // calling handler->Found (when given) between the two, and returns
  // LastSearchEnd(). Subject, matches, stops and give-ups are the same as by
  // that loop (a stop request is looked at before every search and inside
  // long ones); it only costs less per match. Now and then after a
  // replacement (after the first, and every 64th in byte mode) and when the
  // loop ends, the number of matches so far goes to *found (when given)
  // and, under a watch, OriginalSearchFrom (at most the length of the
  // subject as set) to its `searched`. An exception from the handler leaves
  // the match current and not replaced.
  SearchEnd ReplaceAll(MatchHandler* handler, std::atomic<std::int64_t>* found = nullptr);

  // In byte mode: how many matches since the subject was set began or ended
  // between the two bytes of a double-byte character (0 in character mode,
  // where a match never does).
  std::int64_t CutCharacterMatches() const;

  static std::string CapitalizeFirst(std::string_view text);
  static std::string CapitalizeWords(std::string_view text);

  // Fired at the end of every successful FindNext.
  std::function<void(TRegexMatcher& sender)> OnMatch;
  // Fired inside ReplaceMatch; the handler may change the text to insert.
  std::function<void(TRegexMatcher& sender, std::string& replaceWith)> OnReplace;

 private:
  struct Engine;  // compiled pattern, study data and tables
  class Subject;  // the subject text, built for cheap replacement

  void ReleasePattern();
  // GroupView in character mode, and for an index without a group.
  std::string_view CharacterGroupView(int index) const;
  // Character mode: brings the subject into the form the options ask for.
  void UseSubjectForm(bool characters);

  // lastEngineResult_ for a match that did not move the search forward.
  static constexpr int kNoProgress = -1000;

  bool isCompiled_ = false;
  TRegexOptions options_;
  std::string regex_;
  std::string replacement_;
  // The template holds no reference (no backslash or dollar sign before its
  // last byte), so it expands to itself.
  bool replacementIsPlain_ = true;
  std::string inserted_;  // the text the last replacement inserted
  // The subject is held in bytes (not in character mode's UTF-8).
  bool bytesView_ = true;
  // The bytes the last search examined, 0-based subject position of the first.
  const char* windowData_ = nullptr;
  int windowBase_ = 0;
  int searchFrom_ = 1;
  int searchTo_ = 0;
  // Bytes inserted less bytes replaced since the subject was set.
  std::int64_t shift_ = 0;
  SearchEnd lastSearchEnd_ = SearchEnd::NoMatch;
  int lastEngineResult_ = 0;
  std::array<int, 300> resultVector_{};
  int resultCount_ = 0;

  std::unique_ptr<Engine> engine_;    // owned; never null
  std::unique_ptr<Subject> subject_;  // owned; never null
  // The subject's form in character mode and the byte mode's cut count
  // (regex/CharacterMode.h).
  struct Characters;
  std::unique_ptr<Characters> characters_;  // owned; never null
};
