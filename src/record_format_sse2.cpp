#include <emmintrin.h>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

namespace {

// Nibbles 0 to 15 to their upper-case hex digits without a table:
// '0' + n, and 7 more to jump from '9' to 'A'.
inline __m128i sse2_hex_digits(__m128i nibbles) {
  const __m128i digits = _mm_add_epi8(nibbles, _mm_set1_epi8('0'));
  const __m128i letters = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(digits, _mm_and_si128(letters, _mm_set1_epi8('A' - '9' - 1)));
}

// 16 bytes to 32 hex digits, high nibble first.
inline void sse2_put_hex16(char* out, __m128i bytes) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = sse2_hex_digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
  const __m128i low = sse2_hex_digits(_mm_and_si128(bytes, nibble));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}

}  // namespace

char* format_full_records_sse2(fields::BankHead head, const std::uint8_t* data, std::size_t records,
                               std::uint32_t address, char* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i second_mask =
      _mm_load_si128(reinterpret_cast<const __m128i*>(record_byte_mask.bytes + 16));
  for (std::size_t record = 0; record < records; ++record) {
    std::uint8_t sum = 0;
    char* text = fields::put_head(out, head, address, sum);

    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    sse2_put_hex16(text, first);
    sse2_put_hex16(text + 32, second);

    // Byte sums of each 8-byte half; the bytes of the next record masked off.
    const __m128i halves = _mm_add_epi64(_mm_sad_epu8(first, zero),
                                         _mm_sad_epu8(_mm_and_si128(second, second_mask), zero));
    sum = static_cast<std::uint8_t>(sum + _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));

    out = fields::put_tail(text + byte_chars * bytes_per_record, sum);
    data += bytes_per_record;
    address += bytes_per_record;
  }
  return out;
}

}  // namespace mkload::vector_path
