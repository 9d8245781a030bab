// Checksums with aarch64 instructions: the sums by NEON, which every
// aarch64 processor has, and crc32 and crc32c by the CRC32 instructions,
// which ARMv8.0 leaves optional: those are compiled for them alone and
// called only where the system says the processor has them.
#include <arm_acle.h>
#include <arm_neon.h>

#include <algorithm>
#include <cstring>

#include "checksum_paths.h"

#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace mkload::checksum_kernels {

bool arm_crc32_available() {
#if defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#elif defined(__ARM_FEATURE_CRC32)
  return true;
#else
  return false;
#endif
}

namespace {

constexpr std::size_t vector_bytes = 16;
// Each vector adds two bytes to each 16-bit lane: 128 of them fill a lane
// at most to 0xFFFF, and the lanes are added into 32-bit ones after each
// such run.
constexpr std::size_t vectors_per_run = 128;
static_assert(vectors_per_run * 2 * 0xFF <= 0xFFFF, "a run's sum fits 16-bit lanes");
constexpr std::size_t vectors_per_step = 4;

}  // namespace

std::uint32_t sum_neon(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  uint32x4_t total = vdupq_n_u32(0);
  constexpr std::size_t step = vectors_per_step * vector_bytes;
  while (size >= step) {
    const std::size_t steps = std::min(size / step, vectors_per_run / vectors_per_step);
    // Two sets of lanes, so that one addition need not wait for the other.
    uint16x8_t even = vdupq_n_u16(0);
    uint16x8_t odd = vdupq_n_u16(0);
    for (std::size_t i = 0; i < steps; ++i, data += step) {
      even = vpadalq_u8(even, vld1q_u8(data));
      odd = vpadalq_u8(odd, vld1q_u8(data + vector_bytes));
      even = vpadalq_u8(even, vld1q_u8(data + 2 * vector_bytes));
      odd = vpadalq_u8(odd, vld1q_u8(data + 3 * vector_bytes));
    }
    total = vpadalq_u16(vpadalq_u16(total, even), odd);
    size -= steps * step;
  }
  sum += vaddvq_u32(total);
  for (std::size_t i = 0; i < size; ++i) {
    sum += data[i];
  }
  return sum;
}

#define MKLOAD_ARM_CRC32 __attribute__((target("+crc")))

MKLOAD_ARM_CRC32 std::uint32_t crc32_arm(std::uint32_t crc, const std::uint8_t* data,
                                         std::size_t size) {
  for (; size >= sizeof(std::uint64_t);
       size -= sizeof(std::uint64_t), data += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    crc = __crc32d(crc, word);
  }
  for (std::size_t i = 0; i < size; ++i) {
    crc = __crc32b(crc, data[i]);
  }
  return crc;
}

MKLOAD_ARM_CRC32 std::uint32_t crc32c_arm(std::uint32_t crc, const std::uint8_t* data,
                                          std::size_t size) {
  for (; size >= sizeof(std::uint64_t);
       size -= sizeof(std::uint64_t), data += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    crc = __crc32cd(crc, word);
  }
  for (std::size_t i = 0; i < size; ++i) {
    crc = __crc32cb(crc, data[i]);
  }
  return crc;
}

}  // namespace mkload::checksum_kernels
