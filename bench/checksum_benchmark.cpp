// Checksum throughput per algorithm and path, in bytes per second: one read
// block of the converter summed again and again, on each path this
// processor runs that computes the algorithm, and through Checksum, which
// takes the fastest. The instruction counts that CI guards come from
// checksum_instructions instead (see .ci/steps/58-checksum-counts.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"
#include "checksum_paths.h"

namespace {

using mkload::ChecksumAlgorithm;
using mkload::ChecksumPath;

constexpr std::size_t block_bytes = std::size_t{64} * 1024;

std::vector<std::uint8_t> random_block() {
  std::vector<std::uint8_t> bytes(block_bytes);
  std::mt19937 random(1);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

void on_path(benchmark::State& state, ChecksumPath path, ChecksumAlgorithm algorithm) {
  const std::vector<std::uint8_t> bytes = random_block();
  std::uint32_t value = mkload::checksum_start(algorithm);
  for (auto _ : state) {
    value = mkload::checksum_update(path, algorithm, value, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void through_checksum(benchmark::State& state, ChecksumAlgorithm algorithm) {
  const std::vector<std::uint8_t> bytes = random_block();
  mkload::Checksum checksum(algorithm);
  for (auto _ : state) {
    checksum.update(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t a = 0; a < std::size(mkload::checksum_catalogue); ++a) {
    const auto algorithm = static_cast<ChecksumAlgorithm>(a);
    const std::string name(mkload::checksum_catalogue[a].name);
    for (std::size_t p = 0; p < std::size(mkload::checksum_path_names); ++p) {
      const auto path = static_cast<ChecksumPath>(p);
      if (mkload::checksum_path_available(path) &&
          mkload::checksum_path_computes(path, algorithm)) {
        benchmark::RegisterBenchmark(
            ("checksum/" + name + "/" + std::string(mkload::checksum_path_name(path))).c_str(),
            [path, algorithm](benchmark::State& state) { on_path(state, path, algorithm); });
      }
    }
    benchmark::RegisterBenchmark(
        ("checksum/" + name + "/chosen").c_str(),
        [algorithm](benchmark::State& state) { through_checksum(state, algorithm); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
