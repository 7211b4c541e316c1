// Replace-all over Chinese text in code page 936, through the same test run
// the window uses (step lines off): runs of Chinese characters by
// characters (preCharacters, ‹[一-龥]+›) against one double-byte character at
// a time by bytes (‹[\x81-\xFE][\x40-\xFE]›). Sizes 8 MB and 16 MB show how
// the cost grows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/ReplaceRun.h"
#include "core/TestRun.h"

namespace {

// Chinese text: characters of the first level of GB 2312 (B0A1-D7F9), a
// full-width comma or full stop every few characters, a line break (CR LF)
// about every 80 bytes.
std::string ChineseText(std::size_t bytes) {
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

void Run(benchmark::State& state, const char* pattern, std::vector<std::string> options) {
  TestRunInputs inputs;
  inputs.pattern = pattern;
  inputs.chosenOptions = std::move(options);
  inputs.testText = ChineseText(static_cast<std::size_t>(state.range(0)) << 20);
  inputs.replacementTemplate = "\xA1\xF4";  // ◆
  inputs.stepLines = false;
  TimeReplaceAll(state, inputs);
}

void BM_ChineseRunsByCharacters(benchmark::State& state) {
  Run(state, "[\xD2\xBB-\xFD\x9B]+", {"preCharacters"});  // [一-龥]+
}
void BM_ChineseCharactersByBytes(benchmark::State& state) { Run(state, "[\\x81-\\xFE][\\x40-\\xFE]", {}); }
BENCHMARK(BM_ChineseRunsByCharacters)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseCharactersByBytes)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
