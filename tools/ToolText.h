// Text for the terminal, shared by the shell tools: messages of the
// catalogue (code page 936) turned into UTF-8 with their arguments, and
// control characters escaped so that nothing printed can move the cursor,
// clear the screen, set the terminal's title or fake a line.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "codepage/CodePage.h"

namespace tooltext {

// Control characters (C0, DEL, C1) of UTF-8 text as \xNN.
inline std::string EscapeControls(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned control = 0x100;
    if (b < 0x20 || b == 0x7F) {
      control = b;
    } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(utf8[++i]);
    }
    if (control == 0x100) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[control >> 4];
      out += kHex[control & 15];
    }
  }
  return out;
}

// Code page text (a library's names and titles, the core's messages) for
// the terminal: UTF-8, bytes that form no character and control characters
// as \xNN.
inline std::string Shown(std::string_view codePage) { return EscapeControls(codepage::ToUtf8(codePage)); }

// A message of the catalogue (code page 936, from messages::Tr) for the
// terminal, with "{1}" to "{9}" replaced by `args` (UTF-8, such as file
// names from the command line; their control characters escaped).
inline std::string Say(const std::string& message, std::initializer_list<std::string_view> args = {}) {
  const std::string pattern = codepage::ToUtf8(message);
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '1' &&
        static_cast<std::size_t>(pattern[i + 1] - '0') <= args.size()) {
      text += EscapeControls(*(args.begin() + (pattern[i + 1] - '1')));
      i += 2;
      continue;
    }
    text += pattern[i];
  }
  return text;
}

}  // namespace tooltext
