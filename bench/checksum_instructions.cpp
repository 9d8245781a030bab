// checksum_instructions --algorithms: the names of the algorithms.
// checksum_instructions ALGORITHM BYTES [PATH]: computes ALGORITHM over
// BYTES pseudo-random bytes, handed over a read block at a time, and prints
// the value and the path that computed it: the one Checksum chooses, as in
// mkload, or PATH (portable, sse2, pclmul...), which fails where this
// processor does not run it or it does not compute ALGORITHM. Counted by
// callgrind or tools/count-instructions, a run of BYTES less a run of 0
// bytes is what the checksum costs (see .ci/steps/58-checksum-counts.sh).
// It needs nothing but the program's library, so it builds for every
// processor, where Google Benchmark does not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "checksum.h"
#include "checksum_paths.h"

namespace {

std::optional<mkload::ChecksumPath> path_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(mkload::checksum_path_names); ++i) {
    if (mkload::checksum_path_names[i] == name) {
      return static_cast<mkload::ChecksumPath>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--algorithms") {
    for (const auto& parameters : mkload::checksum_catalogue) {
      std::printf("%.*s\n", static_cast<int>(parameters.name.size()), parameters.name.data());
    }
    return 0;
  }
  if (argc != 3 && argc != 4) {
    (void)std::fprintf(stderr, "usage: checksum_instructions ALGORITHM BYTES [PATH]\n");
    return 2;
  }
  const auto algorithm = mkload::checksum_algorithm_named(argv[1]);
  if (!algorithm) {
    (void)std::fprintf(stderr, "checksum_instructions: no algorithm %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0') {
    (void)std::fprintf(stderr, "checksum_instructions: %s is no count of bytes\n", argv[2]);
    return 2;
  }
  std::optional<mkload::ChecksumPath> path;
  if (argc == 4) {
    path = path_named(argv[3]);
    if (!path || !mkload::checksum_path_available(*path) ||
        !mkload::checksum_path_computes(*path, *algorithm)) {
      (void)std::fprintf(stderr, "checksum_instructions: no path %s for %s on this processor\n",
                         argv[3], argv[1]);
      return 1;
    }
  }

  // One read block of mkload's, of bytes from a linear congruential
  // generator: the same on every processor.
  constexpr std::size_t block_bytes = std::size_t{64} * 1024;
  std::vector<std::uint8_t> block(block_bytes);
  std::uint32_t random = 19;
  for (auto& byte : block) {
    random = random * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(random >> 24);
  }

  mkload::Checksum checksum(*algorithm);
  std::uint32_t state = mkload::checksum_start(*algorithm);
  for (unsigned long long done = 0; done < bytes;) {
    const std::size_t piece = bytes - done < block_bytes ? bytes - done : block_bytes;
    if (path) {
      state = mkload::checksum_update(*path, *algorithm, state, block.data(), piece);
    } else {
      checksum.update(block.data(), piece);
    }
    done += piece;
  }
  const std::uint32_t value = path ? mkload::checksum_value(*algorithm, state) : checksum.value();
  const std::string_view used =
      mkload::checksum_path_name(path ? *path : mkload::best_checksum_path(*algorithm));
  std::printf("%08X %.*s\n", static_cast<unsigned>(value), static_cast<int>(used.size()),
              used.data());
  return 0;
}
