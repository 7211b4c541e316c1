// Favourites file timings on a library of 1,000 categories of 10 samples
// (about 6.7 MB of JSON): making the file's text, reading it back, and the
// store's side of an export and an import (all on the window's worker
// thread), on a real reg.mdb; and an import that renames 32,000 samples of
// one title.
#include <benchmark/benchmark.h>

#include <string>

#include "codepage/CodePage.h"
#include "core/Exchange.h"
#include "core/LibraryExchange.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"
#include "favourites/testing/TempLibrary.h"

namespace {

ExchangeLibrary MakeLibrary(int categories, int samples) {
  const std::string test = codepage::FromUtf8("2024-01-02 alice@example.com\r\n第二行 中文测试文本 1999-12-31\r\n");
  const std::string note = codepage::FromUtf8("说明:匹配日期与邮箱。");
  std::string tests, notes;
  for (int i = 0; i < 4; ++i) tests += test;
  for (int i = 0; i < 3; ++i) notes += note;
  ExchangeLibrary library;
  for (int c = 0; c < categories; ++c) {
    ExchangeCategory category{codepage::FromUtf8("分类") + std::to_string(c), {}};
    for (int s = 0; s < samples; ++s) {
      category.samples.push_back(
          {codepage::FromUtf8("样例 ") + std::to_string(c) + "-" + std::to_string(s),
           BuildRecordText(1, {"(\\d{4})-(\\d{2})-(\\d{2})\\s+\\w+@\\w+\\.com", "preCaseLess,preMultiLine", tests,
                               notes})});
    }
    library.categories.push_back(std::move(category));
  }
  return library;
}

const ExchangeLibrary& Library() {
  static const ExchangeLibrary library = MakeLibrary(1000, 10);
  return library;
}

void BM_WriteExchange(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WriteExchange(Library()));
}
BENCHMARK(BM_WriteExchange)->Unit(benchmark::kMillisecond);

void BM_ReadExchange(benchmark::State& state) {
  const std::string text = WriteExchange(Library());
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(ReadExchange(text));
}
BENCHMARK(BM_ReadExchange)->Unit(benchmark::kMillisecond);

// ImportLibrary into an empty reg.mdb: one transaction of 11,000 inserts.
void BM_ImportIntoEmptyLibrary(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempLibrary folder("quorvel-bench");
    auto store = folder.Open();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ImportLibrary(*store, Library()));
  }
}
BENCHMARK(BM_ImportIntoEmptyLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file into the library it came from: everything is read and
// compared, nothing is added.
void BM_ImportIntoTheSameLibrary(benchmark::State& state) {
  testsupport::TempLibrary folder("quorvel-bench");
  auto store = folder.Open();
  ImportLibrary(*store, Library());
  for (auto _ : state) benchmark::DoNotOptimize(ImportLibrary(*store, Library()));
}
BENCHMARK(BM_ImportIntoTheSameLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// 32,000 samples of one title into a library that already holds it: every
// one is renamed (（导入）, （导入2）, ... （导入32000）).
void BM_ImportOneTitle32000Times(benchmark::State& state) {
  ExchangeLibrary file;
  file.categories.push_back({"c", {}});
  for (int i = 0; i < 32000; ++i) {
    file.categories[0].samples.push_back({"same", BuildRecordText(1, {std::to_string(i), "", "", ""})});
  }
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempLibrary folder("quorvel-bench");
    auto store = folder.Open();
    store->RunSQL(0, TStatement::InsertGroup, {"c"}, true);
    store->AddSample("same", "", store->LastInsertId());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ImportLibrary(*store, file));
  }
}
BENCHMARK(BM_ImportOneTitle32000Times)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store's side of an export: every category and sample read.
void BM_ReadLibrary(benchmark::State& state) {
  testsupport::TempLibrary folder("quorvel-bench");
  auto store = folder.Open();
  ImportLibrary(*store, Library());
  for (auto _ : state) benchmark::DoNotOptimize(ReadLibrary(*store));
}
BENCHMARK(BM_ReadLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
