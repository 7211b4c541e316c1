// Conversion between UTF-8 and code page 936 over 16 MiB of Chinese text,
// each way, against the least any table-driven converter must do: one
// table read per character (the read only; no decoding, no checks). The
// per-character figure (ns per item) of each says how far the loops are
// from that limit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/ChineseText.h"
#include "codepage/CodePage.h"

namespace {

// Characters only: the text's cut end and the few pairs of the first level
// that are no character (D7FA-D7FE) become 中.
const std::string& Text() {
  static const std::string text = [] {
    std::string t(codepage::CharacterPrefix(ChineseText(std::size_t{16} << 20), std::size_t{16} << 20));
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (static_cast<unsigned char>(t[i]) >= 0x81) {
        if (static_cast<unsigned char>(t[i]) == 0xD7 && static_cast<unsigned char>(t[i + 1]) >= 0xFA) {
          t[i] = '\xD6';
          t[i + 1] = '\xD0';
        }
        ++i;
      }
    }
    return t;
  }();
  return text;
}

const std::string& Utf8Text() {
  static const std::string text = codepage::ToUtf8(Text());
  return text;
}

std::int64_t Characters() {
  static const std::int64_t count = [] {
    std::int64_t n = 0;
    const std::string& t = Text();
    for (std::size_t i = 0; i < t.size(); ++i, ++n) {
      if (static_cast<unsigned char>(t[i]) >= 0x81) ++i;
    }
    return n;
  }();
  return count;
}

void Count(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Characters());
}

// UTF-8 in, as quorvel-run reads it: appended to a buffer kept from run to
// run (so no fresh pages are counted).
void BM_FromUtf8(benchmark::State& state) {
  const std::string& in = Utf8Text();
  std::string out;
  out.reserve(in.size() + 64);
  for (auto _ : state) {
    out.clear();
    std::size_t units = 0;
    benchmark::DoNotOptimize(codepage::AppendFromUtf8(in, out, units));
  }
  Count(state, in.size());
}
BENCHMARK(BM_FromUtf8)->Unit(benchmark::kMillisecond);

// UTF-8 out, as quorvel-run writes it: through a buffer emptied every MiB.
void BM_ToUtf8(benchmark::State& state) {
  const std::string& in = Text();
  codepage::Utf8Writer writer;
  std::string out;
  out.reserve((1 << 20) + (1 << 18));
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(writer.Append(in, out, [&out] { out.clear(); }, 1 << 20));
  }
  Count(state, in.size());
}
BENCHMARK(BM_ToUtf8)->Unit(benchmark::kMillisecond);

// The limit: each character's table entry read and written out, from
// indices worked out beforehand (a 16-bit entry by code point, the table
// the conversion from UTF-8 reads; the other way reads one of the same
// size by pair).
void BM_OneTableReadPerCharacter(benchmark::State& state) {
  const std::u16string units = codepage::ToUtf16(Text());
  std::vector<std::uint16_t> table(0x10000);
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<std::uint16_t>(c * 2654435761u >> 16);
  std::vector<std::uint16_t> out(units.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < units.size(); ++i) out[i] = table[units[i]];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Count(state, Text().size());
}
BENCHMARK(BM_OneTableReadPerCharacter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
