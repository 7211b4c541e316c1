#include "app/LiveSearch.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <new>

#include "app/Dialogs.h"
#include "app/WindowText.h"
#include "codepage/CodePage.h"
#include "core/TestRun.h"
#include "regex/RegexMatcher.h"

namespace {

// Byte offsets into character offsets. Matches come in order, so most
// look-ups go a little forward from the last one, and the text is walked
// once; a look-up backwards (a sub-expression in a look-behind) starts again
// from a checkpoint left on the way.
class CharacterOffsets {
 public:
  explicit CharacterOffsets(const std::string& bytes) : bytes_(bytes) { checkpoints_.push_back({0, 0}); }
  // The character that holds byte `offset` (floor), or the first character
  // behind it when `roundUp` and the byte is inside a character.
  std::int32_t Map(std::int32_t offset, bool roundUp) {
    const auto target = static_cast<std::size_t>(offset);
    if (target < at_) {
      auto back = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), target,
                                   [](std::size_t t, const auto& c) { return t < c.first; });
      --back;
      at_ = back->first;
      chars_ = back->second;
    }
    const char* data = bytes_.data();
    while (at_ < target) {
      // Eight bytes below 0x80 and no CR: eight characters.
      if (target - at_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at_, 8);
        const std::uint64_t cr = word ^ 0x0D0D0D0D0D0D0D0DULL;
        const bool hasCr = ((cr - 0x0101010101010101ULL) & ~cr & 0x8080808080808080ULL) != 0;
        if ((word & 0x8080808080808080ULL) == 0 && !hasCr) {
          at_ += 8;
          chars_ += 8;
          Checkpoint();
          continue;
        }
      }
      // The characters of the code page text from which the memo's text
      // was made: a lead byte and its trail byte are one character, CR LF
      // is one line break.
      const auto c = static_cast<unsigned char>(data[at_]);
      std::size_t width = 1;
      if (at_ + 1 < bytes_.size() && ((c >= 0x81 && c <= 0xFE) || (c == '\r' && data[at_ + 1] == '\n'))) width = 2;
      if (at_ + width > target) break;
      at_ += width;
      ++chars_;
      Checkpoint();
    }
    return chars_ + (roundUp && at_ < target ? 1 : 0);
  }

 private:
  void Checkpoint() {
    if (at_ < next_) return;
    if (at_ > checkpoints_.back().first) checkpoints_.push_back({at_, chars_});
    next_ = (at_ / kStep + 1) * kStep;
  }
  static constexpr std::size_t kStep = 512;
  const std::string& bytes_;
  std::vector<std::pair<std::size_t, std::int32_t>> checkpoints_;  // character starts, ascending
  std::size_t next_ = kStep;
  std::size_t at_ = 0;
  std::int32_t chars_ = 0;
};

// The character of `pattern` that holds byte `offset` of its code page form.
int PatternCharacter(const QString& pattern, const std::string& bytes, int offset) {
  int chars = 0;
  for (std::size_t at = 0; at < bytes.size() && at < static_cast<std::size_t>(offset);) {
    at += codepage::IsLeadByte(static_cast<unsigned char>(bytes[at])) && at + 1 < bytes.size() ? 2 : 1;
    if (at > static_cast<std::size_t>(offset)) break;
    ++chars;
  }
  return std::min(chars, static_cast<int>(pattern.size()));
}

}  // namespace

int TLiveMatches::MatchAt(int offset) const {
  int lo = 0;
  int hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CharFrom(mid, 0) <= offset) lo = mid + 1;
    else hi = mid;
  }
  const int found = lo - 1;
  return found >= 0 && offset <= CharTo(found, 0) ? found : -1;
}

std::shared_ptr<TLiveMatches> SearchLive(const LiveSearchRequest& request,
                                         std::shared_ptr<const std::string> previousBytes,
                                         const std::atomic<bool>* stop) {
  auto found = std::make_shared<TLiveMatches>();
  found->textVersion = request.textVersion;
  QElapsedTimer clock;
  clock.start();
  std::string pattern;
  try {
    pattern = CodePageText(request.pattern, QStringLiteral("正则表达式"));
    if (TrimBlanks(pattern).empty()) return found;
    if (request.textUnchanged && previousBytes) {
      found->bytes = std::move(previousBytes);
    } else if (request.searchText) {  // else only the pattern is compiled
      found->bytes = std::make_shared<const std::string>(CodePageMemoText(request.testText, QStringLiteral("测试字符串")));
    }
  } catch (const CommandStopped& refused) {
    found->end = TLiveMatches::End::TextRefused;
    found->message = refused.Notice();
    return found;
  }

  TRegexMatcher matcher;
  ApplyOptions(request.chosenOptions, matcher);
  matcher.SetRegEx(pattern);
  try {
    matcher.Compile();
  } catch (const std::exception& error) {
    // The words of 测试's error box; the offset the engine names is marked.
    found->end = TLiveMatches::End::PatternError;
    found->message = ErrorBoxText(error.what());
    static const QRegularExpression kOffset(QStringLiteral("at offset (\\d+):"));
    const QRegularExpressionMatch at = kOffset.match(QString::fromLatin1(error.what()));
    if (at.hasMatch()) found->errorOffset = PatternCharacter(request.pattern, pattern, at.captured(1).toInt());
    return found;
  }
  found->groups = std::min(matcher.CaptureCount(), 99);
  found->groupNames = matcher.GroupNames();
  found->groupNames.resize(static_cast<std::size_t>(found->groups) + 1);
  found->end = TLiveMatches::End::Complete;
  if (!request.searchText) {
    found->elapsedMs = clock.elapsed();
    return found;
  }
  found->searched = true;

  const std::string& bytes = *found->bytes;
  matcher.SetSubjectText(bytes);
  matcher.Watch(stop, nullptr);
  std::vector<std::int32_t>& ranges = found->byteRanges;
  try {
    while (matcher.FindNext()) {
      if (found->Count() >= TLiveMatches::kMaxMatches) {
        found->end = TLiveMatches::End::TooMany;
        break;
      }
      const int taken = matcher.GroupCount();
      for (int g = 0; g <= found->groups; ++g) {
        const int offset = g <= taken ? matcher.GroupOffset(g) : 0;
        if (offset > 0) {
          ranges.push_back(offset - 1);
          ranges.push_back(offset - 1 + matcher.GroupLength(g));
        } else {
          ranges.push_back(-1);
          ranges.push_back(-1);
        }
      }
    }
    if (found->end == TLiveMatches::End::Complete) {
      switch (matcher.LastSearchEnd()) {
        case TRegexMatcher::SearchEnd::Stopped: found->end = TLiveMatches::End::Stopped; break;
        case TRegexMatcher::SearchEnd::GaveUp:
          found->end = TLiveMatches::End::GaveUp;
          found->message = ShownText(matcher.GaveUpReason());
          break;
        default: break;
      }
    }
  } catch (const std::bad_alloc&) {
    found->end = TLiveMatches::End::GaveUp;
    found->message = QStringLiteral("内存不足");
  }
  matcher.Watch(nullptr, nullptr);

  // Every range in characters of the memo's text.
  found->charRanges.resize(ranges.size());
  CharacterOffsets chars(bytes);
  for (std::size_t i = 0; i < ranges.size(); i += 2) {
    if (ranges[i] < 0) {
      found->charRanges[i] = found->charRanges[i + 1] = -1;
      continue;
    }
    found->charRanges[i] = chars.Map(ranges[i], false);
    found->charRanges[i + 1] = chars.Map(ranges[i + 1], true);
  }
  found->elapsedMs = clock.elapsed();
  return found;
}

TLiveSearch::TLiveSearch(Reader read, QObject* parent)
    : QObject(parent),
      read_(std::move(read)),
      last_(std::make_shared<TLiveMatches>()),
      worker_([this](std::shared_ptr<TLiveMatches>& result) { Finished(result); }) {
  pause_ = new QTimer(this);
  pause_->setSingleShot(true);
  pause_->setInterval(kPauseMs);
  connect(pause_, &QTimer::timeout, this, [this] {
    if (worker_.Busy()) {
      startWhenFree_ = true;
    } else {
      Start();
    }
  });
}

TLiveSearch::~TLiveSearch() { Abandon(); }

void TLiveSearch::InputsChanged() {
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  startWhenFree_ = false;
  waitingForInputs_ = false;
  pause_->start();
}

void TLiveSearch::TextChanged() {
  textChanged_ = true;
  InputsChanged();
}

void TLiveSearch::InputsReady() {
  if (!waitingForInputs_) return;
  waitingForInputs_ = false;
  pause_->stop();
  if (worker_.Busy()) {
    startWhenFree_ = true;
  } else {
    Start();
  }
}

void TLiveSearch::Abandon() {
  pause_->stop();
  startWhenFree_ = false;
  waitingForInputs_ = false;
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  worker_.Drop();
}

bool TLiveSearch::Pending() const { return pause_->isActive() || worker_.Busy() || startWhenFree_; }

void TLiveSearch::Start() {
  LiveSearchRequest request;
  const bool withText = textChanged_ || !bytes_;
  if (!read_(request, withText)) {
    // Tried again after another pause, or sooner when the reader says so.
    waitingForInputs_ = true;
    pause_->start();
    return;
  }
  request.textUnchanged = !withText;
  if (!withText) request.textVersion = bytesVersion_;
  textChanged_ = false;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  worker_.Start([request = std::move(request), bytes = bytes_, stop = stop_]() mutable {
    try {
      return SearchLive(request, std::move(bytes), stop.get());
    } catch (const std::exception& error) {
      // Out of memory before the search: said in the status line.
      auto failed = std::make_shared<TLiveMatches>();
      failed->end = TLiveMatches::End::GaveUp;
      failed->message = QString::fromLocal8Bit(error.what());
      return failed;
    }
  });
}

void TLiveSearch::Finished(std::shared_ptr<TLiveMatches>& result) {
  // A search that ended before converting the text leaves the last
  // converted text behind it; the next search converts the text again.
  if (result->bytes) {
    bytes_ = result->bytes;
    bytesVersion_ = result->textVersion;
  } else {
    textChanged_ = true;
  }
  last_ = std::move(result);
  emit Updated();
  if (startWhenFree_) {
    startWhenFree_ = false;
    Start();
  }
}
