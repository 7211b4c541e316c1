/*
 * Checks the two-list option model through its public calls, then the comma-text parser on its
 * own. Most list tests follow one path: look up a name's index, select it, send a click, and
 * compare both lists as whole vectors, so order counts as much as content. The restore tests start
 * from a text instead and compare the lists left behind with the joined result or with an expected
 * order. No lists are shared between tests; the common state is the constant table of names, which
 * the expected values are derived from.
 */
#include "core/OptionLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using Sender = OptionLists::Sender;

// The order matters as well as the names, since the starting list is compared with this vector
// directly. Some tests also use bare positions: 1 must be preMultiLine, and with nine names 9 must
// be the first index past the end.
const Names kAllNames = {"preCaseLess", "preMultiLine",     "preSingleLine", "preExtended",
                         "preAnchored", "preDollarEndOnly", "preExtra",      "preUnGreedy",
                         "preCharacters"};

// Takes `names` by value, so the caller's vector, often kAllNames, stays intact. The remaining
// names keep their relative order; every entry equal to one in `gone` is dropped, and a name that
// is absent changes nothing.
Names Without(Names names, const Names& gone) {
  for (const std::string& g : gone) std::erase(names, g);
  return names;
}

std::size_t IndexOf(const OptionLists::List& list, const std::string& name) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (list.items[i] == name) return i;
  }
  // ADD_FAILURE records the failure and carries on; a fatal ASSERT would not compile in a function
  // that returns a value.
  ADD_FAILURE() << name << " not in list";
  // The size is one past the last entry, so selecting it clears the selection and the click that
  // follows moves nothing.
  return list.items.size();
}

// Selects `name` in the available list and clicks `sender`.
void Choose(OptionLists& lists, const std::string& name, Sender sender = Sender::OPTIN) {
  // The index is looked up afresh for each move because every earlier move may have shifted the
  // entries, and a moved entry leaves its old list without a selection.
  lists.SelectAvailable(IndexOf(lists.Available(), name));
  lists.OPTClick(sender);
}

// The mirror of Choose: selects `name` in the chosen list, so `sender` has to be one that moves
// names out of that list.
void GiveBack(OptionLists& lists, const std::string& name, Sender sender = Sender::OPTOUT) {
  lists.SelectChosen(IndexOf(lists.Chosen(), name));
  lists.OPTClick(sender);
}

TEST(OptionListsTest, StartsWithAllNamesAvailableInBitOrder) {
  OptionLists lists;
  EXPECT_EQ(lists.Available().items, kAllNames);
  EXPECT_FALSE(lists.Available().selected);
  EXPECT_TRUE(lists.Chosen().items.empty());
  EXPECT_FALSE(lists.Chosen().selected);
  EXPECT_EQ(lists.JoinOptions(), "");
}

TEST(OptionListsTest, SelectingPastTheEndSelectsNothing) {
  OptionLists lists;
  // Selecting a valid entry first shows that the bad index clears an existing selection, rather
  // than leaving a list that had none.
  lists.SelectAvailable(3);
  lists.SelectAvailable(9);
  EXPECT_FALSE(lists.Available().selected);
  // The chosen list is empty here, so even index 0 is past its end.
  lists.SelectChosen(0);
  EXPECT_FALSE(lists.Chosen().selected);
}

// Every sender without a selection in the list it moves from: no change.
TEST(OptionListsTest, MovesWithoutSelectionDoNothing) {
  for (Sender sender : {Sender::OPTIN, Sender::ListIN, Sender::OPTOUT, Sender::ListOUT, Sender::Other}) {
    OptionLists lists;
    // One name is moved first so that both lists hold entries but neither has a selection; a
    // handler that fell back to some entry would show up in either direction.
    Choose(lists, "preExtra");
    lists.OPTClick(sender);
    EXPECT_EQ(lists.Available().items, Without(kAllNames, {"preExtra"})) << static_cast<int>(sender);
    EXPECT_EQ(lists.Chosen().items, Names{"preExtra"}) << static_cast<int>(sender);
  }
}

TEST(OptionListsTest, ChooseWithEmptyAvailableListDoesNothing) {
  OptionLists lists;
  for (const std::string& name : kAllNames) Choose(lists, name);
  ASSERT_TRUE(lists.Available().items.empty());
  // With no items, index 0 fails the range check and the selection stays empty, so the click has
  // no entry to read.
  lists.SelectAvailable(0);
  lists.OPTClick(Sender::OPTIN);
  EXPECT_EQ(lists.Chosen().items, kAllNames);
}

TEST(OptionListsTest, ChooseAndGiveBackByButtonAndByDoubleClick) {
  // Each pass pairs the two senders that undo each other and starts with new lists, because giving
  // a name back does not restore the original order.
  for (auto [choose, giveBack] : {std::pair{Sender::OPTIN, Sender::OPTOUT},
                                  std::pair{Sender::ListIN, Sender::ListOUT}}) {
    OptionLists lists;
    Choose(lists, "preExtended", choose);
    EXPECT_EQ(lists.Chosen().items, Names{"preExtended"});
    EXPECT_EQ(lists.Available().items, Without(kAllNames, {"preExtended"}));
    EXPECT_FALSE(lists.Available().selected);
    EXPECT_FALSE(lists.Chosen().selected);

    GiveBack(lists, "preExtended", giveBack);
    Names expected = Without(kAllNames, {"preExtended"});
    expected.push_back("preExtended");  // behind preUnGreedy, not back in place
    EXPECT_EQ(lists.Available().items, expected);
    EXPECT_TRUE(lists.Chosen().items.empty());
    EXPECT_FALSE(lists.Available().selected);
    EXPECT_FALSE(lists.Chosen().selected);
  }
}

TEST(OptionListsTest, PressingChooseTwiceMovesOneNameOnly) {
  OptionLists lists;
  lists.SelectAvailable(1);
  lists.OPTClick(Sender::OPTIN);
  // After the first click preSingleLine slides into index 1. If the selection stayed on the
  // position instead of being dropped, this click would move that name too.
  lists.OPTClick(Sender::OPTIN);
  EXPECT_EQ(lists.Chosen().items, Names{"preMultiLine"});
  EXPECT_EQ(lists.Available().items, Without(kAllNames, {"preMultiLine"}));
}

TEST(OptionListsTest, ReceivingListKeepsItsSelection) {
  OptionLists lists;
  Choose(lists, "preCaseLess");
  lists.SelectChosen(0);
  // Looked up after the first move: with preCaseLess gone, preExtra is at index 5, no longer 6.
  lists.SelectAvailable(IndexOf(lists.Available(), "preExtra"));
  lists.OPTClick(Sender::OPTIN);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(lists.Chosen().items, (Names{"preCaseLess", "preExtra"}));
  EXPECT_EQ(lists.Chosen().selected, std::optional<std::size_t>(0));
  EXPECT_FALSE(lists.Available().selected);
}

TEST(OptionListsTest, GiveAllBackKeepsChosenOrder) {
  OptionLists lists;
  Choose(lists, "preUnGreedy");
  Choose(lists, "preCaseLess");
  // Selects the second entry, so clearing has to carry the selection along: removing the front
  // shifts it from 1 to 0, and the next removal takes the selected entry itself and resets it.
  lists.SelectChosen(1);
  lists.OPTClick(Sender::OPTClear);
  Names expected = Without(kAllNames, {"preUnGreedy", "preCaseLess"});
  expected.push_back("preUnGreedy");
  expected.push_back("preCaseLess");
  EXPECT_EQ(lists.Available().items, expected);
  EXPECT_TRUE(lists.Chosen().items.empty());
  EXPECT_FALSE(lists.Chosen().selected);
}

TEST(OptionListsTest, JoinOptionsWritesChosenOrderWithoutBlanks) {
  OptionLists lists;
  EXPECT_EQ(lists.JoinOptions(), "");
  Choose(lists, "preCaseLess");
  EXPECT_EQ(lists.JoinOptions(), "preCaseLess");
  Choose(lists, "preMultiLine");
  EXPECT_EQ(lists.JoinOptions(), "preCaseLess,preMultiLine");
}

// Empty names can only come from a restored text; they vanish at the head
// and give two commas in a row elsewhere.
TEST(OptionListsTest, JoinOptionsWithEmptyNames) {
  struct Case {
    std::string restored;
    Names chosen;
    std::string joined;
  };
  // For "," the parser adds one empty item before the comma and another because the comma is the
  // last byte. Joining two empty names gives "", so the joined text need not equal the restored
  // one.
  const Case cases[] = {
      {",preCaseLess", {"", "preCaseLess"}, "preCaseLess"},
      {",,preCaseLess", {"", "", "preCaseLess"}, "preCaseLess"},
      {"preCaseLess,,preExtra", {"preCaseLess", "", "preExtra"}, "preCaseLess,,preExtra"},
      {"preCaseLess,", {"preCaseLess", ""}, "preCaseLess,"},
      {",", {"", ""}, ""},
  };
  for (const Case& c : cases) {
    OptionLists lists;
    lists.RestoreOptions(c.restored);
    EXPECT_EQ(lists.Chosen().items, c.chosen) << c.restored;
    EXPECT_EQ(lists.JoinOptions(), c.joined) << c.restored;
  }
}

TEST(OptionListsTest, RestoreOptionsRebuildsBothLists) {
  // `chosen` is compared in order and with its spelling, while `available` just tells which names
  // remain; their expected order is worked out in the loop below.
  struct Case {
    std::string text;
    Names chosen;
    Names available;
  };
  // Names that match nothing, such as "foo", are still chosen and take nothing from the available
  // list. A match that differs in case removes the available entry, but the chosen list keeps the
  // spelling of the text.
  const Case cases[] = {
      {"preMultiLine,preCaseLess", {"preMultiLine", "preCaseLess"},
       Without(kAllNames, {"preMultiLine", "preCaseLess"})},
      {"", {}, kAllNames},
      {"   ", {}, kAllNames},
      {"preCaseLess,preCaseLess", {"preCaseLess", "preCaseLess"}, Without(kAllNames, {"preCaseLess"})},
      {"foo", {"foo"}, kAllNames},
      {"PRECASELESS", {"PRECASELESS"}, Without(kAllNames, {"preCaseLess"})},
      {"preCaseLess, preMultiLine", {"preCaseLess", "preMultiLine"},
       Without(kAllNames, {"preCaseLess", "preMultiLine"})},
      {"preCaseLess preMultiLine", {"preCaseLess", "preMultiLine"},
       Without(kAllNames, {"preCaseLess", "preMultiLine"})},
      {"preCaseLess\r\npreMultiLine\t,\tpreExtra", {"preCaseLess", "preMultiLine", "preExtra"},
       Without(kAllNames, {"preCaseLess", "preMultiLine", "preExtra"})},
      {"\x01\x02\x1f preExtra", {"preExtra"}, Without(kAllNames, {"preExtra"})},
      {"preCharacters,preCaseLess", {"preCharacters", "preCaseLess"},
       Without(kAllNames, {"preCharacters", "preCaseLess"})},
      {"preExtra,", {"preExtra", ""}, Without(kAllNames, {"preExtra"})},
      {"a,,b", {"a", "", "b"}, kAllNames},
      {"\"preCaseLess\",\"pre Extra\"", {"preCaseLess", "pre Extra"}, Without(kAllNames, {"preCaseLess"})},
      {"\"a\"\"b\",c", {"a\"b", "c"}, kAllNames},
      // Bytes of 0x80 and above compare exactly, never as letters.
      {"\xc3\xe0", {"\xc3\xe0"}, kAllNames},
  };
  for (const Case& c : cases) {
    OptionLists lists;
    Choose(lists, "preDollarEndOnly");  // whatever was chosen is given back first
    Names previous = Without(kAllNames, {"preDollarEndOnly"});
    // Giving back appends, so preDollarEndOnly is expected last, behind preCharacters.
    previous.push_back("preDollarEndOnly");
    lists.RestoreOptions(c.text);
    EXPECT_EQ(lists.Chosen().items, c.chosen) << c.text;
    // The available list keeps the order it had after giving all back.
    Names expectedAvailable;
    // Filters `previous` instead of comparing with c.available directly, since that vector has
    // preDollarEndOnly in its original place.
    for (const std::string& name : previous) {
      if (std::find(c.available.begin(), c.available.end(), name) != c.available.end()) {
        expectedAvailable.push_back(name);
      }
    }
    EXPECT_EQ(lists.Available().items, expectedAvailable) << c.text;
    EXPECT_FALSE(lists.Chosen().selected) << c.text;
  }
}

TEST(OptionListsTest, RestoredOddNamesGoBackAsTheyWereSpelled) {
  OptionLists lists;
  lists.RestoreOptions("preCaseLess,preCaseLess");
  lists.OPTClick(Sender::OPTClear);
  // The first preCaseLess takes the available entry and the second finds none left, but clearing
  // appends both, so the list grows from nine names to ten.
  Names twice = Without(kAllNames, {"preCaseLess"});
  twice.push_back("preCaseLess");
  twice.push_back("preCaseLess");
  EXPECT_EQ(lists.Available().items, twice);

  OptionLists foo;
  foo.RestoreOptions("foo");
  // An unknown name goes back like any other and becomes a tenth available entry.
  GiveBack(foo, "foo");
  Names withFoo = kAllNames;
  withFoo.push_back("foo");
  EXPECT_EQ(foo.Available().items, withFoo);

  // A case-changed duplicate removes only the one entry there is.
  OptionLists cased;
  cased.RestoreOptions("PRECASELESS,precaseless");
  EXPECT_EQ(cased.Available().items, Without(kAllNames, {"preCaseLess"}));
}

TEST(OptionListsTest, RestoreKeepsTheAvailableSelectionOnItsEntry) {
  OptionLists lists;
  lists.SelectAvailable(IndexOf(lists.Available(), "preExtra"));
  // Removing preCaseLess at index 0 moves the selection from 6 to 5, where preExtra now stands.
  lists.RestoreOptions("preCaseLess");
  ASSERT_TRUE(lists.Available().selected);
  EXPECT_EQ(lists.Available().items[*lists.Available().selected], "preExtra");

  // preCaseLess is first appended at the end, which leaves index 5 alone; then preExtra, the
  // selected entry, is removed and the selection goes with it.
  lists.RestoreOptions("preExtra");
  EXPECT_FALSE(lists.Available().selected);
}

TEST(ParseCommaTextTest, Items) {
  struct Case {
    std::string text;
    Names items;
  };
  // "\x01\x05" and "a" are separate literals because a hex escape would otherwise take the letter
  // as another digit. The case with a zero byte passes its length, 3, since construction from the
  // bare literal would stop at the zero. In the "say" case the last three quotes are a doubled
  // one, kept as a single quote, and then the closing one.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a , b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},  // the comma does not end the text
      {",a", {"", "a"}},
      {",", {"", ""}},
      {"\x01\x05" "a", {"a"}},
      {"\"a b\"", {"a b"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"\"", {""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},         // no closing quote: runs to the end
      {"\"a\"\"", {"a\""}},         // a doubled quote at the very end
      {"\"a\"b", {"a", "b"}},       // the next item starts behind the quote
      {"a\"b", {"a\"b"}},           // a quote inside an unquoted item is plain
      {"\"a\" ,\"b\"", {"a", "b"}},
      {std::string("a\0b", 3), {"a", "b"}},  // the byte 0 separates like a blank
      {"\xd5\xfd,\xd4\xf2", {"\xd5\xfd", "\xd4\xf2"}},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the streamed text tells which case
    // failed.
    EXPECT_EQ(ParseCommaText(c.text), c.items) << c.text;
  }
}

}  // namespace
