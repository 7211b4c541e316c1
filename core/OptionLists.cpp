#include "core/OptionLists.h"

#include "regex/RegexMatcher.h"

namespace {

// Letter case is folded for A-Z only: the names are ASCII, and a byte of
// 0x80 or above may be half of a double-byte character, whose bytes must
// compare exactly.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The byte 0 counts as a blank: it cannot end the text early the way a
// terminating zero would, and treating it as a separator keeps the parse
// finite and loses no other item.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

void Append(OptionLists::List& list, std::string name) {
  // An appended entry is not selected; a selection elsewhere in the list stays.
  list.items.push_back(std::move(name));
}

// Removes one entry; the selection follows its entry, and is lost when the
// entry itself goes.
void RemoveAt(OptionLists::List& list, std::size_t index) {
  list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(index));
  if (!list.selected) return;
  if (*list.selected == index) {
    list.selected.reset();
  } else if (*list.selected > index) {
    --*list.selected;
  }
}

void Select(OptionLists::List& list, std::optional<std::size_t> index) {
  if (index && *index < list.items.size()) {
    list.selected = index;
  } else {
    list.selected.reset();
  }
}

}  // namespace

OptionLists::OptionLists() {
  for (std::string_view name : kRegexOptionNames) available_.items.emplace_back(name);
}

void OptionLists::SelectAvailable(std::optional<std::size_t> index) { Select(available_, index); }

void OptionLists::SelectChosen(std::optional<std::size_t> index) { Select(chosen_, index); }

void OptionLists::OPTClick(Sender sender) {
  switch (sender) {
    case Sender::OPTIN:
    case Sender::ListIN:
      if (available_.selected) {
        const std::size_t index = *available_.selected;
        Append(chosen_, available_.items[index]);
        RemoveAt(available_, index);
      }
      break;
    case Sender::OPTOUT:
    case Sender::ListOUT:
      if (chosen_.selected) {
        const std::size_t index = *chosen_.selected;
        Append(available_, chosen_.items[index]);
        RemoveAt(chosen_, index);
      }
      break;
    case Sender::OPTClear:
      while (!chosen_.items.empty()) {
        Append(available_, chosen_.items.front());
        RemoveAt(chosen_, 0);
      }
      break;
    case Sender::Other:
      break;
  }
}

std::string OptionLists::JoinOptions() const {
  std::string text;
  for (const std::string& name : chosen_.items) {
    // The test is on the text so far, so empty names at the head leave no
    // trace, while an empty name further down gives two commas in a row.
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

void OptionLists::RestoreOptions(std::string_view text) {
  OPTClick(Sender::OPTClear);
  chosen_.items = ParseCommaText(text);
  chosen_.selected.reset();
  for (const std::string& name : chosen_.items) {
    for (std::size_t i = 0; i < available_.items.size(); ++i) {
      if (EqualIgnoringAsciiCase(available_.items[i], name)) {
        RemoveAt(available_, i);
        break;
      }
    }
  }
}

std::vector<std::string> ParseCommaText(std::string_view text) {
  std::vector<std::string> items;
  const std::size_t end = text.size();
  std::size_t p = 0;
  while (p < end && IsBlank(text[p])) ++p;
  while (p < end) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < end) {
        if (text[p] == '"') {
          if (p + 1 < end && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;  // the closing quote
          break;
        }
        item += text[p++];
      }
    } else {
      const std::size_t start = p;
      while (p < end && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (p < end && IsBlank(text[p])) ++p;
    if (p < end && text[p] == ',') {
      if (p + 1 == end) items.emplace_back();
      ++p;
      while (p < end && IsBlank(text[p])) ++p;
    }
  }
  return items;
}
