// Record formatting throughput per path, in input bytes per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "record_format.h"

namespace {

void format_block(benchmark::State& state, mkload::FormatPath path) {
  if (!mkload::format_path_available(path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> bytes(length);
  std::mt19937 random(1);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  std::vector<char> text(mkload::records_length(length));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mkload::format_records(path, bytes.data(), length, 0x1000, text.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void format_one_record_at_a_time(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> bytes(length, 0xA5);
  std::vector<char> text(mkload::records_length(length));
  for (auto _ : state) {
    char* out = text.data();
    for (std::size_t at = 0; at < length; at += mkload::bytes_per_record) {
      const std::size_t n = std::min(mkload::bytes_per_record, length - at);
      out += mkload::format_record(bytes.data() + at, n, static_cast<std::uint32_t>(at), out);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

constexpr std::int64_t block = 102400;  // one read block of the converter

BENCHMARK_CAPTURE(format_block, scalar, mkload::FormatPath::scalar)->Arg(block);
BENCHMARK_CAPTURE(format_block, sse2, mkload::FormatPath::sse2)->Arg(block);
BENCHMARK_CAPTURE(format_block, avx2, mkload::FormatPath::avx2)->Arg(block);
BENCHMARK(format_one_record_at_a_time)->Arg(block);

}  // namespace

BENCHMARK_MAIN();
