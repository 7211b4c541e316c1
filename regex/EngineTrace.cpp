#include "regex/EngineTrace.h"

#include <algorithm>

namespace {

// Lines the accepted pattern up with the typed one. They differ only by
// single backslashes dropped from the typed text (an escape spelt as its
// letter or digits) or added to it (a hyphen behind a class spelt \-).
std::vector<std::uint32_t> AlignAccepted(const std::string& typed, const std::string& accepted) {
  std::vector<std::uint32_t> at(accepted.size() + 1);
  std::size_t i = 0;
  std::size_t pending = std::string::npos;  // a dropped backslash waiting for its byte
  for (std::size_t j = 0; j < accepted.size();) {
    if (i < typed.size() && typed[i] == accepted[j]) {
      at[j++] = static_cast<std::uint32_t>(pending != std::string::npos ? pending : i);
      ++i;
      pending = std::string::npos;
    } else if (i < typed.size() && typed[i] == '\\') {
      if (pending == std::string::npos) pending = i;
      ++i;
    } else {
      at[j++] = static_cast<std::uint32_t>(std::min(i, typed.size()));
    }
  }
  at[accepted.size()] = static_cast<std::uint32_t>(typed.size());
  return at;
}

}  // namespace

TracedPattern::TracedPattern(std::string typed, const std::string& accepted,
                             regex_internal::RewrittenPattern rewritten)
    : typed_(std::move(typed)), compiled_(std::move(rewritten)), acceptedToTyped_(AlignAccepted(typed_, accepted)) {}

std::pair<std::size_t, std::size_t> TracedPattern::TypedRange(std::size_t position, std::size_t length) const {
  const auto& source = compiled_.source;
  if (source.empty()) return {0, 0};
  position = std::min(position, source.size() - 1);
  length = std::min(length, source.size() - 1 - position);
  std::uint32_t begin = source[position].begin;
  std::uint32_t end = begin;
  bool found = false;
  for (std::size_t k = position; k < position + length; ++k) {
    // Bytes added around the pattern (empty ranges) do not widen it.
    if (source[k].begin == source[k].end) continue;
    begin = found ? std::min(begin, source[k].begin) : source[k].begin;
    end = found ? std::max(end, source[k].end) : source[k].end;
    found = true;
  }
  const std::size_t last = acceptedToTyped_.size() - 1;
  return {acceptedToTyped_[std::min<std::size_t>(begin, last)], acceptedToTyped_[std::min<std::size_t>(end, last)]};
}
