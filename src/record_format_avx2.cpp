#include <immintrin.h>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

bool avx2_available() { return static_cast<bool>(__builtin_cpu_supports("avx2")); }

__attribute__((target("avx2"))) char* format_full_records_avx2(fields::BankHead head,
                                                               const std::uint8_t* data,
                                                               std::size_t records,
                                                               std::uint32_t address, char* out) {
  const __m256i hex = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                       'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(record_byte_mask.bytes));
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t record = 0; record < records; ++record) {
    std::uint8_t sum = 0;
    char* text = fields::put_head(out, head, address, sum);

    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high =
        _mm256_shuffle_epi8(hex, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(hex, _mm256_and_si256(bytes, nibble));
    // Unpacking works within each 128-bit lane: bytes 0-7 and 16-23, then
    // 8-15 and 24-31; the lane swap puts the digits back in order.
    const __m256i low_halves = _mm256_unpacklo_epi8(high, low);
    const __m256i high_halves = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text),
                        _mm256_permute2x128_si256(low_halves, high_halves, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32),
                        _mm256_permute2x128_si256(low_halves, high_halves, 0x31));

    const __m256i quarters = _mm256_sad_epu8(_mm256_and_si256(bytes, mask), zero);
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    sum = static_cast<std::uint8_t>(sum + _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));

    out = fields::put_tail(text + byte_chars * bytes_per_record, sum);
    data += bytes_per_record;
    address += bytes_per_record;
  }
  return out;
}

}  // namespace mkload::vector_path
