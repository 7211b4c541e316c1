/*
 * Checks how messages pick their language, look up the Chinese catalogue and fill numbered places.
 * The environment and the chosen language outlast a single test, so each one selects its language
 * before it asks for a text. Locale variables have to be set before UseLocale, which runs again
 * for every case.
 */
#include "common/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// "请用“quorvel-lib --help”查看用法。" in code page 936.
const std::string kChineseTry =
    "\xC7\xEB\xD3\xC3\xA1\xB0quorvel-lib --help\xA1\xB1\xB2\xE9\xBF\xB4\xD3\xC3\xB7\xA8\xA1\xA3";

// A null value removes the variable, while "" sets it to an empty one; the last locale case needs
// that difference. The 1 makes setenv overwrite what an earlier case left.
void SetLocaleEnvironment(const char* all, const char* messages, const char* lang) {
  for (auto [name, value] : {std::pair{"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}}) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
}

TEST(Messages, WindowSpeaksChineseFromTheCatalogueInCodePage936) {
  // An English LANG shows that UseChinese does not depend on the locale.
  SetLocaleEnvironment(nullptr, nullptr, "en_US.UTF-8");
  messages::UseChinese();
  EXPECT_EQ(messages::TrFormat("Try '{1} --help'.", {"quorvel-lib"}), kChineseTry);
  // A text the catalogue does not hold comes back as it is.
  EXPECT_EQ(messages::Tr("no such message in the catalogue"), "no such message in the catalogue");
}

TEST(Messages, ShellToolsFollowTheFirstLocaleVariableThatIsSet) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    bool chinese;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, "zh_CN.GBK", "en_US.UTF-8", true},
      {"C", nullptr, "zh_CN.UTF-8", false},  // LC_ALL overrides LANG
      {"zh_CN.UTF-8", "en_US.UTF-8", nullptr, true},
      {"", "", "zh_CN", true},  // empty variables count as unset
  };
  for (const Case& c : cases) {
    SetLocaleEnvironment(c.all, c.messages, c.lang);
    messages::UseLocale();
    EXPECT_EQ(messages::TrFormat("Try '{1} --help'.", {"quorvel-lib"}),
              c.chinese ? kChineseTry : "Try 'quorvel-lib --help'.")
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(Messages, FormatPutsArgumentsInTheirPlaces) {
  messages::UseLocale();  // whatever the language: these texts are not in the catalogue
  // A place is filled only when an argument has its number: with one argument {1} is replaced, {0}
  // and {3} stay. The twenty-digit number does not fit in 64 bits. Inserted text is not scanned
  // again, so an argument "{2}" survives.
  const struct {
    const char* text;
    std::initializer_list<std::string_view> args;
    std::string expected;
  } cases[] = {
      {"{2} before {1}", {"a", "b"}, "b before a"},
      {"{1}{1}", {"x"}, "xx"},
      {"{3} and {0} and {} and {x} stay", {"a"}, "{3} and {0} and {} and {x} stay"},
      {"{99999999999999999999} stays", {"a"}, "{99999999999999999999} stays"},
      {"brace at the end {", {"a"}, "brace at the end {"},
      {"{1} is put in as it is", {"{2}"}, "{2} is put in as it is"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages::TrFormat(c.text, c.args), c.expected) << c.text;
}

}  // namespace
