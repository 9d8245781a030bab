// The ways of computing a checksum: the portable code, which computes every
// algorithm on every processor, and instructions that some processors have
// for some algorithms, one source file per instruction set, each built only
// for the processors that can have it. Checksum takes the fastest path this
// processor runs for its algorithm; the tests hold every path to the
// portable one, and the benchmarks count each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checksum.h"

namespace mkload {

enum class ChecksumPath : std::uint8_t {
  portable,
  sse2,        // x86: the sums, 16 bytes at a time
  sse42,       // x86: crc32c by the crc32 instruction
  pclmul,      // x86: crc32 and crc32c folded by carry-less multiplication
  arm_simd32,  // 32-bit ARM: the sums, 4 bytes at a time (usada8)
  neon,        // aarch64: the sums, 16 bytes at a time
  arm_crc32,   // aarch64: crc32 and crc32c by the ARMv8 CRC32 instructions
};

// In the order of the enumeration: the names the tests and the benchmarks
// show.
inline constexpr std::string_view checksum_path_names[] = {
    "portable", "sse2", "sse42", "pclmul", "arm_simd32", "neon", "arm_crc32",
};

constexpr std::string_view checksum_path_name(ChecksumPath path) {
  return checksum_path_names[static_cast<std::size_t>(path)];
}

// Whether this processor runs the path, and whether the path computes the
// algorithm (the portable one computes them all).
bool checksum_path_available(ChecksumPath path);
bool checksum_path_computes(ChecksumPath path, ChecksumAlgorithm algorithm);

// The fastest available path that computes the algorithm, chosen once.
ChecksumPath best_checksum_path(ChecksumAlgorithm algorithm);

// A checksum's register: what it starts as, what more bytes make of it on a
// path that is available and computes the algorithm, and the checksum's
// value. Every path keeps the register in the same form.
std::uint32_t checksum_start(ChecksumAlgorithm algorithm);
std::uint32_t checksum_update(ChecksumPath path, ChecksumAlgorithm algorithm, std::uint32_t state,
                              const std::uint8_t* data, std::size_t size);
std::uint32_t checksum_value(ChecksumAlgorithm algorithm, std::uint32_t state);

namespace checksum_kernels {

// x86 (checksum_x86.cpp), 32-bit and 64-bit. Each asks the processor.
bool sse2_available();
bool sse42_available();
bool pclmul_available();

// The sum of the bytes added to `sum`, modulo 2^32.
std::uint32_t sum_sse2(std::uint32_t sum, const std::uint8_t* data, std::size_t size);

// The register of CRC-32/ISCSI after the bytes.
std::uint32_t crc32c_sse42(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// What folds the bytes of a reflected 32-bit CRC into its register 16 at a
// time, from the polynomial: each constant is x to a power, modulo the
// polynomial, reflected and shifted left by one, as carry-less
// multiplication of reflected operands wants it; the reduction to 32 bits
// takes the polynomial itself and the quotient of x^64 by it, both with
// their 33rd bit and reflected.
struct FoldingConstants {
  std::uint64_t fold_4x128[2];  // x^(4*128+32), x^(4*128-32): four blocks on
  std::uint64_t fold_128[2];    // x^(128+32), x^(128-32): one block on
  std::uint64_t fold_64;        // x^64: 128 bits to 64
  std::uint64_t polynomial;
  std::uint64_t quotient;
};

// The register of a reflected 32-bit CRC after `blocks` (at least
// pclmul_least_blocks) blocks of 16 bytes.
constexpr std::size_t pclmul_block_bytes = 16;
constexpr std::size_t pclmul_least_blocks = 4;
std::uint32_t crc32_pclmul(const FoldingConstants& constants, std::uint32_t crc,
                           const std::uint8_t* data, std::size_t blocks);

// 32-bit ARM (checksum_arm32.cpp), where the compiler targets ARMv6 or later.
std::uint32_t sum_arm_simd32(std::uint32_t sum, const std::uint8_t* data, std::size_t size);

// aarch64 (checksum_arm64.cpp). NEON is part of every aarch64 processor; the
// CRC32 instructions are asked of the system.
bool arm_crc32_available();
std::uint32_t sum_neon(std::uint32_t sum, const std::uint8_t* data, std::size_t size);
std::uint32_t crc32_arm(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t crc32c_arm(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace checksum_kernels

}  // namespace mkload
