// Replace-all of \d+ by ◆ over mixed text, through the same test run the
// window uses (step lines off). Sizes 8 MB and 16 MB show how the cost grows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/ReplaceRun.h"
#include "core/TestRun.h"

namespace {

// Mixed text: ASCII words, GBK characters, digit runs and CR LF line breaks;
// about one digit run per 9 bytes (some 900,000 in 8 MB).
std::string MixedText(std::size_t bytes) {
  std::mt19937 rng(42);
  std::string text;
  text.reserve(bytes + 16);
  const char* words[] = {"alpha", "re", "x", "test", "\xD6\xD0\xCE\xC4", "\xB2\xE2\xCA\xD4", "\r\n", ", "};
  while (text.size() < bytes) {
    text += words[rng() % 8];
    text += ' ';
    if (rng() % 100 < 62) {
      for (unsigned n = 1 + rng() % 4; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
    }
  }
  text.resize(bytes);
  return text;
}

void BM_ReplaceAllDigits(benchmark::State& state) {
  const std::string text = MixedText(static_cast<std::size_t>(state.range(0)) << 20);
  TestRunInputs inputs;
  inputs.pattern = "\\d+";
  inputs.testText = text;
  inputs.replacementTemplate = "\xA1\xF4";
  inputs.stepLines = false;
  TimeReplaceAll(state, inputs);
}
BENCHMARK(BM_ReplaceAllDigits)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
