// The plain search behind the window's live view: the pattern over the test
// text as it stands, every match found (no replacement), searched on a
// worker thread with a matcher of its own, so that the window answers every
// keystroke. A new change stops the search under way at once and starts a
// new one after a short pause without changes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TestMemo.h"
#include "app/WorkerHandover.h"

// What one search found. Byte ranges count in `bytes` (the test text in code
// page 936, lines separated by CR LF); character ranges in the test memo's
// text (UTF-16 units, lines separated by LF). A range [from, to) of a
// sub-expression that took no part is -1, -1. As marks: the matches, with
// their sub-expressions as inner ranges.
class TLiveMatches : public TMemoMarks {
 public:
  enum class End {
    Complete,      // searched to the end
    Stopped,       // stopped for a newer change: what was found so far
    GaveUp,        // the engine gave up (match limit, stack): what was found so far
    TooMany,       // the list is full (kMaxMatches)
    PatternError,  // the pattern does not compile; `message`, `errorOffset`
    TextRefused,   // a field the code page cannot hold; `message`
    Blank,         // a blank pattern: nothing to search
  };
  static constexpr int kMaxMatches = 5'000'000;

  End end = End::Blank;
  // PatternError: the error box's text; TextRefused: the notice; GaveUp: the reason.
  QString message;
  // PatternError: the character of the pattern the engine names (UTF-16
  // units; the pattern's length when it names its end), else -1.
  int errorOffset = -1;
  bool searched = false;  // the test text was searched (not only the pattern compiled)
  qint64 elapsedMs = 0;   // from the start of the search to its end
  int groups = 0;         // sub-expressions kept per match
  std::vector<std::string> groupNames;  // by number, 0 to groups; empty: unnamed
  std::shared_ptr<const std::string> bytes;
  // The version of the test text searched, as the reader gave it with the
  // text (the test memo's TextVersion()).
  quint64 textVersion = 0;
  std::vector<std::int32_t> byteRanges;  // per match: (groups + 1) pairs
  std::vector<std::int32_t> charRanges;  // the same ranges in characters

  int Count() const { return static_cast<int>(byteRanges.size() / Stride()); }
  int Stride() const { return 2 * (groups + 1); }
  // Range `group` of match `match`.
  std::int32_t ByteFrom(int match, int group) const { return byteRanges[Index(match, group)]; }
  std::int32_t ByteTo(int match, int group) const { return byteRanges[Index(match, group) + 1]; }
  std::int32_t CharFrom(int match, int group) const { return charRanges[Index(match, group)]; }
  std::int32_t CharTo(int match, int group) const { return charRanges[Index(match, group) + 1]; }
  // The match under a caret at `offset` (characters): the last match that
  // starts at or before it and ends at or behind it; -1 for none.
  int MatchAt(int offset) const;
  // Whether what is shown is all there is.
  bool Incomplete() const { return end == End::Stopped || end == End::GaveUp || end == End::TooMany; }

  // TMemoMarks
  int MarkCount() const override { return Count(); }
  void Mark(int index, int& from, int& to) const override {
    from = CharFrom(index, 0);
    to = CharTo(index, 0);
  }
  int InnerCount(int) const override { return groups; }
  void Inner(int index, int inner, int& from, int& to) const override {
    from = CharFrom(index, inner + 1);
    to = CharTo(index, inner + 1);
  }

 private:
  std::size_t Index(int match, int group) const {
    return static_cast<std::size_t>(match) * static_cast<std::size_t>(Stride()) + 2 * static_cast<std::size_t>(group);
  }
};

// What one search is asked to do, read from the window on the GUI thread.
struct LiveSearchRequest {
  QString pattern;
  std::vector<std::string> chosenOptions;
  QString testText;          // the memo's text; empty when `textUnchanged`
  bool textUnchanged = false;  // the text is the one last converted
  quint64 textVersion = 0;   // of the text, set by the reader with the text
  bool searchText = true;    // false: only compile the pattern (for its error mark)
};

// The search of one request, on the calling thread; ends early when *stop
// turns true. `previousBytes` serves when the request's text is unchanged.
std::shared_ptr<TLiveMatches> SearchLive(const LiveSearchRequest& request,
                                         std::shared_ptr<const std::string> previousBytes,
                                         const std::atomic<bool>* stop);

class TLiveSearch : public QObject {
  Q_OBJECT

 public:
  // The pause without changes before a search starts.
  static constexpr int kPauseMs = 100;
  // `read` gives the request on the GUI thread; with `withText` false it may
  // leave the test text out (the search takes the last converted text).
  // Returns false when the inputs are not ready (a big text still going into
  // the memo): the search is tried again after another pause.
  using Reader = std::function<bool(LiveSearchRequest& request, bool withText)>;
  explicit TLiveSearch(Reader read, QObject* parent = nullptr);
  // Stops the search under way and waits for it.
  ~TLiveSearch() override;

  // A change of the inputs: the search under way stops now; a new one starts
  // after the pause.
  void InputsChanged();
  // The test text changed (also calls InputsChanged).
  void TextChanged();
  // The inputs the reader found not ready are ready now: the search starts
  // at once, unless a newer change waits for its pause.
  void InputsReady();
  // Stops the search under way and waits for it; no result comes of it.
  void Abandon();

  // The last result; never null.
  std::shared_ptr<const TLiveMatches> Last() const { return last_; }
  // A search is waiting for its pause or running.
  bool Pending() const;
  // A search is running on the worker.
  bool Running() const { return worker_.Busy(); }

 signals:
  // Last() has changed.
  void Updated();

 private:
  void Start();
  void Finished(std::shared_ptr<TLiveMatches>& result);

  Reader read_;
  std::shared_ptr<const TLiveMatches> last_;
  std::shared_ptr<const std::string> bytes_;  // the test text last converted
  quint64 bytesVersion_ = 0;                  // its version
  bool textChanged_ = true;                   // since bytes_ was converted
  bool startWhenFree_ = false;                // the pause ended while a search ran
  bool waitingForInputs_ = false;             // the reader found the inputs not ready
  std::shared_ptr<std::atomic<bool>> stop_;   // of the search under way
  class QTimer* pause_ = nullptr;             // owned (Qt parent)
  TWorkerHandover<std::shared_ptr<TLiveMatches>> worker_;
};
