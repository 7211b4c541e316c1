// Replace-all over Chinese text in code page 936, through the same test run
// the window uses (step lines off): runs of Chinese characters by
// characters (preCharacters, ‹[一-龥]+›) against one double-byte character at
// a time by bytes (‹[\x81-\xFE][\x40-\xFE]›). Sizes 8 MB and 16 MB show how
// the cost grows.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ChineseText.h"
#include "bench/ReplaceRun.h"
#include "core/TestRun.h"

namespace {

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
