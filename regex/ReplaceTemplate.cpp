// The replacement-template language of TRegexMatcher and its two case
// conversions.
#include <climits>

#include "codepage/CodePage.h"
#include "regex/CharacterMode.h"
#include "regex/RegexMatcher.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Bytes after which the next letter starts a word.
bool IsWordSeparator(unsigned char b) {
  return b <= 0x26 || (b >= 0x28 && b <= 0x2E) || b == 0x3C || b == 0x3F || b == 0x5B || b == 0x7B || b == 0xB7;
}

// Expands one template against the current match of a matcher. S is the
// working copy; i the scan position. Text inserted for a group is never
// scanned again.
class Expansion {
 public:
  explicit Expansion(const TRegexMatcher& m) : m_(m), s_(m.Replacement()) {}

  std::string Run() {
    // The last byte is never examined: a final backslash or dollar stays.
    while (i_ + 1 < s_.size()) {
      if (s_[i_] == '\\') Backslash();
      else if (s_[i_] == '$') Dollar();
      else ++i_;
    }
    return std::move(s_);
  }

 private:
  bool Is(std::size_t k, char c) const { return k < s_.size() && s_[k] == c; }

  void Backslash() {
    std::size_t j = i_ + 1;
    const char c = s_[j];
    if (c == '$' || c == '\\') {
      s_.erase(i_, 1);
      ++i_;
    } else if (c == 'g' || c == 'G') {
      NamedReference(j);
    } else if (c == 'F' || c == 'I' || c == 'L' || c == 'U' || c == 'f' || c == 'i' || c == 'l' || c == 'u') {
      Reference(j + 1, false, static_cast<char>(codepage::UpperByte(static_cast<unsigned char>(c))));
    } else {
      Reference(j, false, 0);
    }
  }

  void Dollar() {
    if (Is(i_ + 1, '$')) {
      s_.erase(i_ + 1, 1);
      ++i_;
    } else {
      Reference(i_ + 1, true, 0);
    }
  }

  // \g<name>: j is at the "g".
  void NamedReference(std::size_t j) {
    if (!(Is(j + 1, '<') && j + 2 < s_.size() && IsNameStart(s_[j + 2]))) {
      i_ += 2;
      return;
    }
    j += 3;
    while (j < s_.size() && IsNameChar(s_[j])) ++j;
    if (!Is(j, '>')) {
      i_ = j;
      return;
    }
    const int number = m_.GroupNumber(std::string_view(s_).substr(i_ + 3, j - (i_ + 3)));
    ++j;
    if (number > 0) Insert(number, j, 0);
    else s_.erase(i_, j - i_);  // a name the pattern does not have vanishes
  }

  // A numbered reference (or, after a dollar, a braced number or name)
  // starting at j.
  void Reference(std::size_t j, bool bracesAllowed, char conversion) {
    int n = -1;
    if (j < s_.size() && IsDigit(s_[j])) {
      n = s_[j] - '0';
      ++j;
      if (j < s_.size() && IsDigit(s_[j]) && n * 10 + (s_[j] - '0') <= m_.GroupCount()) {
        n = n * 10 + (s_[j] - '0');
        ++j;
      }
    } else if (bracesAllowed && j + 1 < s_.size() && s_[j] == '{') {
      ++j;
      if (j < s_.size() && IsDigit(s_[j])) {
        long long value = 0;
        for (; j < s_.size() && IsDigit(s_[j]); ++j) value = std::min<long long>(value * 10 + (s_[j] - '0'), INT_MAX);
        n = static_cast<int>(value);
      } else if (j < s_.size() && IsNameStart(s_[j])) {
        while (j < s_.size() && IsNameChar(s_[j])) ++j;
        if (Is(j, '}')) n = m_.GroupNumber(std::string_view(s_).substr(i_ + 2, j - (i_ + 2)));
      }
      if (Is(j, '}')) ++j;
      else n = -1;
    }
    if (n >= 0) Insert(n, j, conversion);
    else ++i_;
  }

  // Replaces the reference s_[i_, end) by the text of group n.
  void Insert(int n, std::size_t end, char conversion) {
    s_.erase(i_, end - i_);
    if (n > m_.GroupCount()) return;
    std::string text = m_.GroupText(n);
    if (text.empty()) return;
    // By characters, F and I also change a first double-byte letter.
    const bool characters = m_.Options().Has(preCharacters);
    switch (conversion) {
      case 'F':
        text = characters ? regex_internal::CapitalizeFirstCharacter(text) : TRegexMatcher::CapitalizeFirst(text);
        break;
      case 'I':
        text = characters ? regex_internal::CapitalizeWordsByCharacter(text) : TRegexMatcher::CapitalizeWords(text);
        break;
      case 'L': text = codepage::LowerCase(text); break;
      case 'U': text = codepage::UpperCase(text); break;
      default: break;
    }
    s_.insert(i_, text);
    i_ += text.size();
  }

  const TRegexMatcher& m_;
  std::string s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string TRegexMatcher::ExpandTemplate() const { return Expansion(*this).Run(); }

std::string TRegexMatcher::CapitalizeFirst(std::string_view text) {
  std::string out = codepage::LowerCase(text);
  if (!out.empty() && !codepage::IsLeadByte(static_cast<unsigned char>(out[0]))) {
    out[0] = static_cast<char>(codepage::UpperByte(static_cast<unsigned char>(out[0])));
  }
  return out;
}

std::string TRegexMatcher::CapitalizeWords(std::string_view text) {
  std::string out = codepage::LowerCase(text);
  bool wordStart = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (codepage::IsLeadByte(b)) {
      ++i;  // a double-byte character is skipped whole
    } else if (IsWordSeparator(b)) {
      wordStart = true;
    } else if (wordStart && b != '\'') {
      out[i] = static_cast<char>(codepage::UpperByte(b));
      wordStart = false;
    }
  }
  return out;
}
