// Checksums with x86 instructions, on 32-bit and 64-bit processors alike:
// the sums by SSE2's sum of absolute differences against zero, crc32c by
// SSE4.2's crc32 instruction, and the reflected 32-bit CRCs by folding 16
// bytes at a time with PCLMULQDQ's carry-less multiplication. Each function
// is compiled for its instruction set alone and called only where the
// processor has it, so the rest of the program runs on any x86.
#include <immintrin.h>

#include <cstring>

#include "checksum_paths.h"

namespace mkload::checksum_kernels {

bool sse2_available() {
#if defined(__SSE2__)
  return true;
#else
  return static_cast<bool>(__builtin_cpu_supports("sse2"));
#endif
}

bool sse42_available() { return static_cast<bool>(__builtin_cpu_supports("sse4.2")); }

bool pclmul_available() {
  return static_cast<bool>(__builtin_cpu_supports("pclmul")) && sse2_available();
}

#define MKLOAD_SSE2 __attribute__((target("sse2")))
#define MKLOAD_SSE42 __attribute__((target("sse4.2")))
#define MKLOAD_PCLMUL __attribute__((target("sse2,pclmul")))

namespace {

constexpr std::size_t vector_bytes = 16;

MKLOAD_SSE2 inline __m128i load(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Each of the two 64-bit lanes of the result holds the sum of its 8 bytes.
MKLOAD_SSE2 inline __m128i lane_sums(const std::uint8_t* bytes) {
  return _mm_sad_epu8(load(bytes), _mm_setzero_si128());
}

}  // namespace

MKLOAD_SSE2 std::uint32_t sum_sse2(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  // 64-bit lanes, which no input can fill: no run needs adding up early.
  __m128i lanes = _mm_setzero_si128();
  constexpr std::size_t step = 4 * vector_bytes;
  for (; size >= step; size -= step, data += step) {
    const __m128i first = _mm_add_epi64(lane_sums(data), lane_sums(data + vector_bytes));
    const __m128i second =
        _mm_add_epi64(lane_sums(data + 2 * vector_bytes), lane_sums(data + 3 * vector_bytes));
    lanes = _mm_add_epi64(lanes, _mm_add_epi64(first, second));
  }
  for (; size >= vector_bytes; size -= vector_bytes, data += vector_bytes) {
    lanes = _mm_add_epi64(lanes, lane_sums(data));
  }
  // Modulo 2^32, the low halves of the lanes are enough.
  sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
  for (std::size_t i = 0; i < size; ++i) {
    sum += data[i];
  }
  return sum;
}

MKLOAD_SSE42 std::uint32_t crc32c_sse42(std::uint32_t crc, const std::uint8_t* data,
                                        std::size_t size) {
#if defined(__x86_64__)
  using Word = std::uint64_t;
#else
  using Word = std::uint32_t;
#endif
  Word state = crc;
#pragma GCC unroll 4
  for (; size >= sizeof(Word); size -= sizeof(Word), data += sizeof(Word)) {
    Word word = 0;
    std::memcpy(&word, data, sizeof word);
#if defined(__x86_64__)
    state = _mm_crc32_u64(state, word);
#else
    state = _mm_crc32_u32(state, word);
#endif
  }
  crc = static_cast<std::uint32_t>(state);
  for (std::size_t i = 0; i < size; ++i) {
    crc = _mm_crc32_u8(crc, data[i]);
  }
  return crc;
}

namespace {

// Which 64-bit halves _mm_clmulepi64_si128 multiplies: bit 0 picks the
// first operand's, bit 4 the second's.
constexpr int low_by_low = 0x00;
constexpr int high_by_high = 0x11;
constexpr int low_by_high = 0x10;

MKLOAD_PCLMUL inline __m128i halves(std::uint64_t low, std::uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The register `folded` moved on past `distance` more bits (what `by`
// holds the constants of), XORed with the block that lies there.
MKLOAD_PCLMUL inline __m128i fold(__m128i folded, __m128i by, __m128i block) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(folded, by, low_by_low),
                                     _mm_clmulepi64_si128(folded, by, high_by_high)),
                       block);
}

}  // namespace

MKLOAD_PCLMUL std::uint32_t crc32_pclmul(const FoldingConstants& constants, std::uint32_t crc,
                                         const std::uint8_t* data, std::size_t blocks) {
  // Four registers of 128 bits, the CRC's register XORed into the first.
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(data + vector_bytes);
  __m128i x3 = load(data + 2 * vector_bytes);
  __m128i x4 = load(data + 3 * vector_bytes);
  data += 4 * vector_bytes;
  blocks -= 4;

  const __m128i by_4x128 = halves(constants.fold_4x128[0], constants.fold_4x128[1]);
  for (; blocks >= 4; blocks -= 4, data += 4 * vector_bytes) {
    x1 = fold(x1, by_4x128, load(data));
    x2 = fold(x2, by_4x128, load(data + vector_bytes));
    x3 = fold(x3, by_4x128, load(data + 2 * vector_bytes));
    x4 = fold(x4, by_4x128, load(data + 3 * vector_bytes));
  }

  // The four into one, and the blocks left one at a time.
  const __m128i by_128 = halves(constants.fold_128[0], constants.fold_128[1]);
  x1 = fold(x1, by_128, x2);
  x1 = fold(x1, by_128, x3);
  x1 = fold(x1, by_128, x4);
  for (; blocks > 0; --blocks, data += vector_bytes) {
    x1 = fold(x1, by_128, load(data));
  }

  // 128 bits to 64: the low half moved on past 64 bits, XORed into the
  // high; then the low 32 of those moved on past 32 more.
  const __m128i low_32_of_each = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by_128, low_by_high));
  const __m128i by_64 = halves(constants.fold_64, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low_32_of_each), by_64, low_by_low));

  // Barrett's reduction to the 32-bit remainder: the quotient estimated by
  // the quotient of x^64, its multiple of the polynomial taken away.
  const __m128i reduction = halves(constants.polynomial, constants.quotient);
  __m128i estimate =
      _mm_clmulepi64_si128(_mm_and_si128(x1, low_32_of_each), reduction, low_by_high);
  estimate = _mm_clmulepi64_si128(_mm_and_si128(estimate, low_32_of_each), reduction, low_by_low);
  x1 = _mm_xor_si128(x1, estimate);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

}  // namespace mkload::checksum_kernels
