// The Chinese sample text of the benchmarks, in code page 936.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// Chinese text: characters of the first level of GB 2312 (B0A1-D7F9), a
// full-width comma or full stop every few characters, a line break (CR LF)
// about every 80 bytes.
inline std::string ChineseText(std::size_t bytes) {
  std::mt19937 rng(936);
  std::string text;
  text.reserve(bytes + 4);
  std::size_t lineStart = 0;
  while (text.size() < bytes) {
    for (unsigned n = 2 + rng() % 16; n > 0; --n) {
      text += static_cast<char>(0xB0 + rng() % 0x28);
      text += static_cast<char>(0xA1 + rng() % 0x5E);
    }
    text += rng() % 3 == 0 ? "\xA1\xA3" : "\xA3\xAC";  // 。，
    if (text.size() - lineStart > 80) {
      text += "\r\n";
      lineStart = text.size();
    }
  }
  text.resize(bytes);
  return text;
}
