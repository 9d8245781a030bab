// Full records with SSE2, the x86-64 baseline: the data 16 bytes at a time,
// the head and the tail as the portable path writes them. Compiled for each
// format, once for any length given at run time, and for each of 16, 25
// (the classic record), 32, 64 and 250 bytes, whose vectors and masks are
// then fixed, so that the loop keeps no length in a register and tests none.
#include <emmintrin.h>

#include <cstring>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

namespace {

constexpr std::size_t lanes = 16;

// A record's last vector holds at least one of its bytes.
constexpr std::size_t most_read_past = lanes - 1;
static_assert(most_read_past <= bytes_read_past &&
                  byte_chars * most_read_past <= chars_covered_past,
              "a record's last vector stays within what the caller allows");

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
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + byte_chars * lanes / 2),
                   _mm_unpackhi_epi8(high, low));
}

inline __m128i load16(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The data of a full record as hex digits, summed into `sum`: the hex-
// conversion core of both formats. A record is `full_vectors` vectors and
// `rest` bytes more, whose vector has the bytes past the record masked off
// the sum; each kernel works them out once, before its loop.
inline void sse2_put_data(char* text, const std::uint8_t* data, std::size_t full_vectors,
                          std::size_t rest, __m128i rest_mask, __m128i zero, unsigned& sum) {
  // Byte sums of each 8-byte half.
  __m128i halves = zero;
  const std::uint8_t* const full_end = data + lanes * full_vectors;
  for (; data != full_end; data += lanes, text += byte_chars * lanes) {
    const __m128i vector = load16(data);
    sse2_put_hex16(text, vector);
    halves = _mm_add_epi64(halves, _mm_sad_epu8(vector, zero));
  }
  if (rest != 0) {
    const __m128i vector = load16(data);
    sse2_put_hex16(text, vector);
    halves = _mm_add_epi64(halves, _mm_sad_epu8(_mm_and_si128(vector, rest_mask), zero));
  }
  sum += static_cast<unsigned>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
}

// `fixed_bytes` is the record length when it is known at compile time, 0
// when the frame tells it.
template <RecordFormat format, std::size_t fixed_bytes>
struct Sse2Records {
  static char* run(const fields::RecordFrame& shared_frame, const std::uint8_t* data,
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
    const __m128i zero = _mm_setzero_si128();
    const __m128i rest_mask = load16(first_bytes_mask(rest));
    const std::uint8_t* const end = data + records * bytes;
    for (; data != end; data += bytes, out += record_chars) {
      unsigned sum = 0;
      char* text = fields::put_head<format>(out, head, head_sum, data_at, address, sum);
      address += static_cast<std::uint32_t>(bytes);
      sse2_put_data(text, data, full_vectors, rest, rest_mask, zero, sum);
      fields::put_followed_tail(text + byte_chars * bytes, sum, line_end);
    }
    return out;
  }
};

}  // namespace

char* format_full_records_sse2(RecordFormat format, const fields::RecordFrame& frame,
                               const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out) {
  return run_for_shape<Sse2Records, vector_path_lengths>(format, frame.bytes_per_record, frame,
                                                         data, records, address, out);
}

}  // namespace mkload::vector_path
