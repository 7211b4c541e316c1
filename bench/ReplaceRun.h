// The timed loop of the replace-all benchmarks: the test run over a given
// text, its output counted and thrown away.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/TestRun.h"
#include "regex/RegexMatcher.h"

class NullOutput : public TestOutput {
 public:
  void Clear() override {}
  void AppendLine(std::string_view line) override { bytes += line.size(); }
  std::size_t bytes = 0;
};

// Times RunTest on `inputs` once per iteration, with one matcher for all.
inline void TimeReplaceAll(benchmark::State& state, const TestRunInputs& inputs) {
  TRegexMatcher matcher;
  for (auto _ : state) {
    NullOutput out;
    RunTest(inputs, matcher, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputs.testText.size()));
}
