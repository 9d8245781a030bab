/*
 * Writes full records of bytes_per_record data bytes each on x86-64, with SSE2, or with AVX2 where
 * the processor reports it. For each record put_head writes the head and starts the byte sum, the
 * data becomes hex digits in vector stores, and the data bytes are added to the sum by sums of
 * absolute differences against zero. put_tail then writes the tail at full_checksum_offset and
 * returns where the next record's text starts. Each record loads vector_bytes_read bytes, more
 * than its own, and the mask keeps the extra bytes out of the sum.
 */
#include "record_format_vector.h"

#include "record_fields.h"

#if MKLOAD_VECTOR_X86_64
#include <immintrin.h>
#endif

namespace mkload::vector_path {

// Digits stored for bytes past the record land after its data, where the tail and the next record
// are written later.
static_assert(fields::data_offset + vector_bytes_read * byte_chars == vector_chars_written,
              "a record's text is written from its start to the end of its last store");

#if MKLOAD_VECTOR_X86_64

namespace {

// 0xFF for the data bytes of a full record within one 32-byte load, 0 for
// the bytes of the next record that the load also takes.
struct RecordByteMask {
  // Aligned to 32 because the AVX2 path loads all 32 bytes, and the SSE2 path the upper 16, with
  // aligned loads.
  alignas(32) std::uint8_t bytes[vector_bytes_read] = {};
  constexpr RecordByteMask() {
    // Only the first bytes_per_record lanes count; the rest stay 0 and drop out of the sum.
    for (std::size_t i = 0; i < bytes_per_record; ++i) {
      bytes[i] = 0xFF;
    }
  }
};
constexpr RecordByteMask record_byte_mask;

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

char* format_full_records_sse2(const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out) {
  const __m128i zero = _mm_setzero_si128();
  // The second SSE2 load starts at data + 16, so it takes the mask's upper half, which is
  // 16-aligned.
  const __m128i second_mask =
      _mm_load_si128(reinterpret_cast<const __m128i*>(record_byte_mask.bytes + 16));
  for (std::size_t record = 0; record < records; ++record) {
    // Eight bits: the sum wraps modulo 256, which is all that put_tail gets for the checksum.
    std::uint8_t sum = 0;
    char* text = fields::put_head(out, bytes_per_record, address, sum);

    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // Always 16 bytes, however few of them belong to this record.
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    sse2_put_hex16(text, first);
    sse2_put_hex16(text + 32, second);

    // Byte sums of each 8-byte half; the bytes of the next record masked off.
    const __m128i halves = _mm_add_epi64(_mm_sad_epu8(first, zero),
                                         _mm_sad_epu8(_mm_and_si128(second, second_mask), zero));
    // Each 8-byte sum is at most 8 * 255 = 2040, so it fits 16 bits: lane 4 of 16-bit lanes is the
    // upper half's sum.
    sum = static_cast<std::uint8_t>(sum + _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));

    out = fields::put_tail(out + fields::full_checksum_offset, sum);
    data += bytes_per_record;
    address += bytes_per_record;
  }
  return out;
}

// Asked of the running processor, so the AVX2 path is used only where the instructions exist.
bool avx2_available() { return static_cast<bool>(__builtin_cpu_supports("avx2")); }

__attribute__((target("avx2"))) char* format_full_records_avx2(const std::uint8_t* data,
                                                               std::size_t records,
                                                               std::uint32_t address, char* out) {
  const __m256i hex = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                       'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // One mask covers the whole 32-byte load; lanes past the record are zero.
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(record_byte_mask.bytes));
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t record = 0; record < records; ++record) {
    std::uint8_t sum = 0;
    char* text = fields::put_head(out, bytes_per_record, address, sum);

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

    // Four 64-bit sums, one per 8 bytes; adding the 128-bit halves leaves two, read as in the SSE2
    // path.
    const __m256i quarters = _mm256_sad_epu8(_mm256_and_si256(bytes, mask), zero);
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    sum = static_cast<std::uint8_t>(sum + _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));

    // put_tail's result moves out to the next record, so the loop keeps no record length of its
    // own.
    out = fields::put_tail(out + fields::full_checksum_offset, sum);
    data += bytes_per_record;
    address += bytes_per_record;
  }
  return out;
}

#endif

}  // namespace mkload::vector_path
