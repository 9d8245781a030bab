// The sums on 32-bit ARM by usada8, the sum of absolute differences of
// four bytes, against zero: one instruction adds a word's four bytes. It is
// there from ARMv6 on, so in every armhf processor, and the compiler says
// when it may use it.
#if defined(__ARM_FEATURE_SIMD32)

#include <arm_acle.h>

#include <cstring>

#include "checksum_paths.h"

namespace mkload::checksum_kernels {

std::uint32_t sum_arm_simd32(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  using Word = std::uint32_t;
  constexpr std::size_t words_per_step = 8;
  constexpr std::size_t step = words_per_step * sizeof(Word);
  for (; size >= step; size -= step, data += step) {
    for (std::size_t i = 0; i < words_per_step; ++i) {
      Word word = 0;
      std::memcpy(&word, data + i * sizeof word, sizeof word);
      sum = __usada8(word, 0, sum);
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    sum += data[i];
  }
  return sum;
}

}  // namespace mkload::checksum_kernels

#endif
