// Record formatting throughput per path, in input bytes per second, for S2
// records (below 16 MiB) and S3 records (flash at 0x08000000).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "record_format.h"

namespace {

void format_block(benchmark::State& state, mkload::FormatPath path, std::uint32_t address) {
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
  std::vector<char> text(mkload::records_length(address, length));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mkload::format_records(path, bytes.data(), length, address, text.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void format_one_record_at_a_time(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> bytes(length, 0xA5);
  std::vector<char> text(mkload::records_length(0, length));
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

constexpr std::uint32_t s2_address = 0x1000;
constexpr std::uint32_t s3_address = 0x8000000;

BENCHMARK_CAPTURE(format_block, scalar_s2, mkload::FormatPath::scalar, s2_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, scalar_s3, mkload::FormatPath::scalar, s3_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, sse2_s2, mkload::FormatPath::sse2, s2_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, sse2_s3, mkload::FormatPath::sse2, s3_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, avx2_s2, mkload::FormatPath::avx2, s2_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, avx2_s3, mkload::FormatPath::avx2, s3_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, neon_s2, mkload::FormatPath::neon, s2_address)->Arg(block);
BENCHMARK_CAPTURE(format_block, neon_s3, mkload::FormatPath::neon, s3_address)->Arg(block);
BENCHMARK(format_one_record_at_a_time)->Arg(block);

}  // namespace

BENCHMARK_MAIN();
