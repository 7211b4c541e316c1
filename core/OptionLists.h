// The two option lists of the window as a model: the names still available
// and the names chosen, each an ordered list with at most one selected entry.
// The window's list boxes render this model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OptionLists {
 public:
  struct List {
    std::vector<std::string> items;
    std::optional<std::size_t> selected;  // none, or an index into items
  };

  // The controls whose events move names.
  enum class Sender { OPTIN, OPTOUT, OPTClear, ListIN, ListOUT, Other };

  // Available: the eight option names in bit order; chosen: empty.
  OptionLists();

  const List& Available() const { return available_; }
  const List& Chosen() const { return chosen_; }
  // Selects an entry (an index past the end selects nothing).
  void SelectAvailable(std::optional<std::size_t> index);
  void SelectChosen(std::optional<std::size_t> index);

  // The one move handler: OPTIN and ListIN choose the selected available
  // name, OPTOUT and ListOUT give the selected chosen name back, OPTClear
  // gives every chosen name back in order. Without a selection nothing
  // happens. The moved entry is selected in neither list: its old list is
  // left without selection, the receiving list keeps its own selection.
  void OPTClick(Sender sender);

  // The chosen names joined by "," (no blanks).
  std::string JoinOptions() const;
  // Gives all names back, then makes the chosen list the names parsed from
  // `text` by the comma-text rule, removing each from the available list
  // (first entry equal with ASCII letter case ignored) where present.
  void RestoreOptions(std::string_view text);

 private:
  List available_;
  List chosen_;
};

// The comma-text rule: "," separates items, as do blanks (bytes 0-32);
// an item may be double-quoted with doubled quotes inside; two commas in a
// row, and a "," that is the text's last byte, give an empty item.
std::vector<std::string> ParseCommaText(std::string_view text);
