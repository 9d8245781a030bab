// Full records with AVX2, where the processor has it: the data 32 bytes at a
// time, the last part of a record in a vector of 16 where that reads enough,
// the head and the tail as the portable path writes them. Compiled for each
// format, once for any length given at run time, and for each of 16, 25
// (the classic record), 32, 64 and 250 bytes, whose vectors and masks are
// then fixed, so that the loop keeps no length in a register and tests none.
#include <immintrin.h>

#include <cstring>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

bool avx2_available() { return static_cast<bool>(__builtin_cpu_supports("avx2")); }

namespace {

constexpr std::size_t lanes = 32;
constexpr std::size_t half_lanes = lanes / 2;

// A record's last vector is of 32 bytes only where more than 16 are left.
constexpr std::size_t most_read_past = half_lanes - 1;
static_assert(most_read_past <= bytes_read_past &&
                  byte_chars * most_read_past <= chars_covered_past,
              "a record's last vector stays within what the caller allows");

#define MKLOAD_AVX2 __attribute__((target("avx2")))

MKLOAD_AVX2 inline __m256i load32(const std::uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

MKLOAD_AVX2 inline __m128i load16(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// 32 bytes to 64 hex digits, high nibble first, by table look-ups.
MKLOAD_AVX2 inline void avx2_put_hex32(char* out, __m256i bytes, __m256i hex, __m256i nibble) {
  const __m256i high =
      _mm256_shuffle_epi8(hex, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  const __m256i low = _mm256_shuffle_epi8(hex, _mm256_and_si256(bytes, nibble));
  // Unpacking works within each 128-bit lane: bytes 0-7 and 16-23, then
  // 8-15 and 24-31; the lane swap puts the digits back in order.
  const __m256i low_halves = _mm256_unpacklo_epi8(high, low);
  const __m256i high_halves = _mm256_unpackhi_epi8(high, low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(low_halves, high_halves, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + lanes),
                      _mm256_permute2x128_si256(low_halves, high_halves, 0x31));
}

// 16 bytes to 32 hex digits: the same in one 128-bit lane.
MKLOAD_AVX2 inline void avx2_put_hex16(char* out, __m128i bytes, __m256i hex, __m256i nibble) {
  const __m128i hex_digits = _mm256_castsi256_si128(hex);
  const __m128i nibbles = _mm256_castsi256_si128(nibble);
  const __m128i high =
      _mm_shuffle_epi8(hex_digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibbles));
  const __m128i low = _mm_shuffle_epi8(hex_digits, _mm_and_si128(bytes, nibbles));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + half_lanes), _mm_unpackhi_epi8(high, low));
}

// The constants of the hex-conversion core, made once per call.
struct Avx2Constants {
  __m256i hex;
  __m256i nibble;
  __m256i rest_mask;
};

// The data of a full record as hex digits, summed into `sum`: the hex-
// conversion core of both formats. A record is `full_vectors` vectors and
// `rest` bytes more, whose vector has the bytes past the record masked off
// the sum; each kernel works them out once, before its loop.
MKLOAD_AVX2 inline void avx2_put_data(char* text, const std::uint8_t* data,
                                      std::size_t full_vectors, std::size_t rest,
                                      const Avx2Constants& constants, unsigned& sum) {
  const std::size_t rest_at = lanes * full_vectors;
  const __m256i zero = _mm256_setzero_si256();
  const __m128i zero_half = _mm_setzero_si128();
  // Byte sums of each 8-byte part.
  __m256i quarters = zero;
  for (std::size_t i = 0; i < full_vectors; ++i) {
    const __m256i vector = load32(data + lanes * i);
    avx2_put_hex32(text + byte_chars * lanes * i, vector, constants.hex, constants.nibble);
    quarters = _mm256_add_epi64(quarters, _mm256_sad_epu8(vector, zero));
  }
  __m128i halves = zero_half;
  if (rest > half_lanes) {
    const __m256i vector = load32(data + rest_at);
    avx2_put_hex32(text + byte_chars * rest_at, vector, constants.hex, constants.nibble);
    quarters = _mm256_add_epi64(
        quarters, _mm256_sad_epu8(_mm256_and_si256(vector, constants.rest_mask), zero));
  } else if (rest != 0) {
    const __m128i vector = load16(data + rest_at);
    avx2_put_hex16(text + byte_chars * rest_at, vector, constants.hex, constants.nibble);
    halves =
        _mm_sad_epu8(_mm_and_si128(vector, _mm256_castsi256_si128(constants.rest_mask)), zero_half);
  }
  halves = _mm_add_epi64(halves, _mm_add_epi64(_mm256_castsi256_si128(quarters),
                                               _mm256_extracti128_si256(quarters, 1)));
  sum += static_cast<unsigned>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
}

// `fixed_bytes` is the record length when it is known at compile time, 0
// when the frame tells it.
template <RecordFormat format, std::size_t fixed_bytes>
struct Avx2Records {
  MKLOAD_AVX2 static char* run(const fields::RecordFrame& shared_frame, const std::uint8_t* data,
                               std::size_t records, std::uint32_t address, char* out) {
    const std::size_t bytes = fixed_bytes != 0 ? fixed_bytes : shared_frame.bytes_per_record;
    // Copies of their own, which no store of text can change: the compiler
    // keeps them in registers instead of loading them after every store.
    const std::uint64_t head = fields::head_word(shared_frame);
    const unsigned head_sum = shared_frame.head_sum;
    const std::size_t data_at = shared_frame.data_at;
    const std::size_t record_chars = shared_frame.record_chars;
    const std::uint32_t line_end = fields::line_end_word(shared_frame);

    const std::size_t full_vectors = bytes / lanes;
    const std::size_t rest = bytes % lanes;
    const Avx2Constants constants = {
        _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E',
                         'F', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
                         'E', 'F'),
        _mm256_set1_epi8(0x0F), load32(first_bytes_mask(rest))};
    const std::uint8_t* const end = data + records * bytes;
    for (; data != end; data += bytes, out += record_chars) {
      unsigned sum = 0;
      char* text = fields::put_head<format>(out, head, head_sum, data_at, address, sum);
      address += static_cast<std::uint32_t>(bytes);
      avx2_put_data(text, data, full_vectors, rest, constants, sum);
      fields::put_followed_tail(text + byte_chars * bytes, sum, line_end);
    }
    return out;
  }
};

}  // namespace

MKLOAD_AVX2 char* format_full_records_avx2(RecordFormat format, const fields::RecordFrame& frame,
                                           const std::uint8_t* data, std::size_t records,
                                           std::uint32_t address, char* out) {
  return run_for_shape<Avx2Records, vector_path_lengths>(format, frame.bytes_per_record, frame,
                                                         data, records, address, out);
}

}  // namespace mkload::vector_path
