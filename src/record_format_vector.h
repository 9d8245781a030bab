// The vector paths of the block formatter, one source file per instruction
// set, each built only for the processors that have it. Each formats whole
// records of either format, any length and address width, with either line
// end, in vectors of 16 or 32 bytes: a record's last vector reads past its
// own bytes and writes past its own text, so the caller keeps them for
// records that are followed by at least bytes_read_past more input bytes,
// whose records then cover what was written past.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_fields.h"
#include "record_layout.h"

namespace mkload::vector_path {

constexpr std::size_t widest_vector = 32;
// A record's last vector starts within its own bytes, or just after them,
// and each path sees that it reads no more than this past them.
constexpr std::size_t bytes_read_past = 16;

// The text of the records that bytes_read_past input bytes make, at least:
// their digits and one frame of the shortest kind (S1 head, checksum and a
// line feed; Intel HEX's is longer).
constexpr std::size_t shortest_frame_chars = record_length(s1_address_bytes, 0, LineEnd::lf);
static_assert(ihex_record_length(0, LineEnd::lf) >= shortest_frame_chars,
              "Intel HEX records cover at least what S1 records do");
constexpr std::size_t chars_covered_past = byte_chars * bytes_read_past + shortest_frame_chars;

// 0xFF for `n` bytes (0 to 32) from ones_then_zeros + widest_vector - n, 0
// after them: the bytes of a record's last vector that are its own.
struct OnesThenZeros {
  std::uint8_t bytes[2 * widest_vector] = {};
  constexpr OnesThenZeros() {
    for (std::size_t i = 0; i < widest_vector; ++i) {
      bytes[i] = 0xFF;
    }
  }
};
inline constexpr OnesThenZeros ones_then_zeros;

inline const std::uint8_t* first_bytes_mask(std::size_t n) {
  return ones_then_zeros.bytes + widest_vector - n;
}

// Record lengths that a path, vector or portable, is compiled for, each
// with its loops, vectors and lanes fixed, beside the one compiled for any
// length given at run time.
template <std::size_t... lengths>
struct RecordLengths {};

// The lengths every vector path is compiled for: the classic 25, the 16 and
// 32 that build scripts ask for (16 is Intel HEX's usual record), 64, and
// the longest S-record, 250, that boot ROMs reading S3 records take.
using vector_path_lengths =
    RecordLengths<16, classic_bytes_per_record, 32, 64, max_bytes_per_record>;

// Runs Kernel<format, n>::run(arguments...) for the record length `bytes`
// where n is one of `lengths`, else Kernel<format, 0>::run, which takes any
// length.
template <template <RecordFormat, std::size_t> class Kernel, RecordFormat format,
          typename... Arguments>
char* run_for_length(RecordLengths<> /*none left*/, std::size_t /*bytes*/,
                     const Arguments&... arguments) {
  return Kernel<format, 0>::run(arguments...);
}

template <template <RecordFormat, std::size_t> class Kernel, RecordFormat format, std::size_t first,
          std::size_t... rest, typename... Arguments>
char* run_for_length(RecordLengths<first, rest...> /*lengths*/, std::size_t bytes,
                     const Arguments&... arguments) {
  if (bytes == first) {
    return Kernel<format, first>::run(arguments...);
  }
  return run_for_length<Kernel, format>(RecordLengths<rest...>{}, bytes, arguments...);
}

// The kernel compiled for the format and the record length, each chosen
// once per page of records.
template <template <RecordFormat, std::size_t> class Kernel, typename Lengths,
          typename... Arguments>
char* run_for_shape(RecordFormat format, std::size_t bytes, const Arguments&... arguments) {
  if (format == RecordFormat::ihex) {
    return run_for_length<Kernel, RecordFormat::ihex>(Lengths{}, bytes, arguments...);
  }
  return run_for_length<Kernel, RecordFormat::srec>(Lengths{}, bytes, arguments...);
}

// x86-64 (record_format_sse2.cpp, record_format_avx2.cpp). SSE2 is part of
// every x86-64; AVX2 is asked of the processor at run time.
bool avx2_available();

// Each writes `records` full records in `format` from `data` at `address`,
// all in the page that `frame` was made for, and returns the end of the
// text.
char* format_full_records_sse2(RecordFormat format, const fields::RecordFrame& frame,
                               const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out);
// Only where avx2_available().
char* format_full_records_avx2(RecordFormat format, const fields::RecordFrame& frame,
                               const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out);

// aarch64 (record_format_neon.cpp), where NEON is part of every processor.
char* format_full_records_neon(RecordFormat format, const fields::RecordFrame& frame,
                               const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out);

}  // namespace mkload::vector_path
