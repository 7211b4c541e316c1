#include "core/TestRun.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "common/Error.h"
#include "regex/RegexMatcher.h"

std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

void TestOutput::AppendJoinedLine(std::string_view head, std::string_view tail) {
  char line[256];
  if (head.size() + tail.size() <= sizeof line) {
    // The usual short line, without a string.
    CopyBytes(line, head.data(), head.size());
    CopyBytes(line + head.size(), tail.data(), tail.size());
    AppendLine(std::string_view(line, head.size() + tail.size()));
    return;
  }
  std::string joined;
  joined.reserve(head.size() + tail.size());
  joined.append(head);
  joined.append(tail);
  AppendLine(joined);
}

std::string CollectedOutput::MemoText() const {
  // One allocation for the whole text rather than a regrowth every time it
  // doubles: with a million lines the copies add up.
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::int32_t StrToInt(std::string_view text) {
  auto fail = [&]() -> std::int32_t {
    throw QuorvelError("'" + std::string(text) + "' is not a valid integer value");
  };
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return fail();
  // Accumulate the magnitude; -2147483648 is the one value whose magnitude
  // is above the positive limit.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return fail();
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > limit) return fail();
  }
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
}

void ApplyOptions(const std::vector<std::string>& chosenNames, TRegexMatcher& matcher) {
  matcher.SetOptions(TRegexOptions{});
  for (const std::string& name : chosenNames) {
    for (std::size_t bit = 0; bit < kRegexOptionNames.size(); ++bit) {
      if (name == kRegexOptionNames[bit]) {
        matcher.SetOptions(matcher.Options().With(static_cast<TRegexOption>(bit)));
      }
    }
  }
}

// The prefix of a step line, "第%2d次->" for its number (the width pads
// with blanks, not zeros), counted up in place by hand: it changes once per
// match, and usually only in its last digit.
class StepPrefix {
 public:
  // Bytes that may be read at Bytes(), of which Length() are the prefix.
  static constexpr std::size_t kRoom = 24;
  StepPrefix() { Lay(1); }
  const char* Bytes() const { return bytes_; }
  std::size_t Length() const { return length_; }
  void Next() {
    char* const first = bytes_ + 2 + (digits_ < 2 ? 1 : 0);
    char* p = first + digits_ - 1;
    while (p >= first && *p == '9') *p-- = '0';
    if (p >= first) {
      ++*p;
      return;
    }
    Lay(digits_ + 1);  // 9, 99, ...: one digit more
  }

 private:
  // The first number of `digits` digits: 1 and zeros.
  void Lay(std::size_t digits) {
    digits_ = digits;
    std::size_t k = 0;
    bytes_[k++] = '\xB5';  // 第
    bytes_[k++] = '\xDA';
    if (digits < 2) bytes_[k++] = ' ';
    bytes_[k++] = '1';
    for (std::size_t i = 1; i < digits; ++i) bytes_[k++] = '0';
    std::memcpy(bytes_ + k, "\xB4\xCE->", 4);  // 次->
    length_ = k + 4;
  }

  char bytes_[kRoom] = {};
  std::size_t digits_ = 0;
  std::size_t length_ = 0;
};

// Writes a run's progress into its control and lets the control stop the
// matcher's searches for the length of the run; does nothing without one.
class TestRunProgress {
 public:
  TestRunProgress(TestRunControl* control, TRegexMatcher& matcher) : control_(control), matcher_(matcher) {
    if (control_ != nullptr) matcher_.Watch(&control_->stop_, &control_->searched_);
  }
  ~TestRunProgress() {
    if (control_ != nullptr) matcher_.Watch(nullptr, nullptr);
  }
  TestRunProgress(const TestRunProgress&) = delete;
  TestRunProgress& operator=(const TestRunProgress&) = delete;

  void Start(std::int64_t total) {
    if (control_ == nullptr) return;
    control_->total_.store(total, std::memory_order_relaxed);
    control_->searched_.store(0, std::memory_order_relaxed);
    control_->matches_.store(0, std::memory_order_relaxed);
  }
  void Searched(std::int64_t searched, std::int64_t matches) {
    if (control_ == nullptr) return;
    searched = std::min(searched, control_->total_.load(std::memory_order_relaxed));
    control_->searched_.store(searched, std::memory_order_relaxed);
    control_->matches_.store(matches, std::memory_order_relaxed);
  }
  bool StopRequested() const { return control_ != nullptr && control_->StopRequested(); }
  // Where the matches are counted: in the control, or in `otherwise`
  // without one.
  std::atomic<std::int64_t>& Matches(std::atomic<std::int64_t>& otherwise) {
    return control_ != nullptr ? control_->matches_ : otherwise;
  }

 private:
  TestRunControl* control_;
  TRegexMatcher& matcher_;
};

TestRunResult RunTest(TestRunInputs inputs, TRegexMatcher& matcher, TestOutput& output, TestRunControl* control) {
  TestRunResult result;
  if (TrimBlanks(inputs.pattern).empty()) return result;
  result.ran = true;

  const std::int64_t total = static_cast<std::int64_t>(inputs.testText.size());
  TestRunProgress progress(control, matcher);
  progress.Start(total);
  // The options first, on an empty subject: a change between reading bytes
  // and reading characters then converts no text.
  matcher.SetSubjectText({});
  ApplyOptions(inputs.chosenOptions, matcher);
  matcher.SetSubjectText(std::move(inputs.testText));
  matcher.SetRegEx(inputs.pattern);
  matcher.SetReplacement(inputs.replacementTemplate);
  output.Clear();

  // The step line of every match.
  class Steps : public TRegexMatcher::MatchHandler {
   public:
    Steps(const TestRunInputs& inputs, TestOutput& output) : inputs_(inputs), output_(output) {}
    void Found(const TRegexMatcher& matcher) override {
      // The number text converts to the same number (or error) at every
      // match; convert it at the first.
      if (!group_) group_ = StrToInt(inputs_.groupNumberText);
      output_.AppendJoinedLine(std::string_view(prefix_.Bytes(), prefix_.Length()), matcher.GroupView(*group_));
      prefix_.Next();
    }

   private:
    const TestRunInputs& inputs_;
    TestOutput& output_;
    StepPrefix prefix_;
    std::optional<std::int32_t> group_;
  } steps(inputs, output);
  // The matcher counts the matches into the control (or here, without one)
  // and looks at the stop request before every search.
  std::atomic<std::int64_t> unwatchedCount{0};
  std::atomic<std::int64_t>& found = progress.Matches(unwatchedCount);
  if (progress.StopRequested()) {
    result.stopped = true;
  } else {
    result.stopped = matcher.ReplaceAll(inputs.stepLines ? &steps : nullptr, &found) ==
                     TRegexMatcher::SearchEnd::Stopped;
  }
  const std::int64_t matches = found.load(std::memory_order_relaxed);
  if (!result.stopped && matcher.LastSearchEnd() == TRegexMatcher::SearchEnd::GaveUp) {
    result.engineGaveUp = true;
    result.gaveUpReason = matcher.GaveUpReason();
  }
  if (!result.stopped && !result.engineGaveUp) progress.Searched(total, matches);
  result.cutCharacterMatches = matcher.CutCharacterMatches();
  output.AppendLine(matcher.SubjectView());
  return result;
}
