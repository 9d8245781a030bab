// The vector paths of the block formatter, one source file per instruction
// set, each built only for the processors that have it. Each formats whole
// records of bytes_per_record bytes with wide loads and stores, and so reads
// vector_bytes_read bytes from the start of each record and writes up to
// vector_chars_written characters from the start of each record's text: the
// caller keeps them for records that are followed by enough input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_fields.h"
#include "record_layout.h"

namespace mkload::vector_path {

// The vector paths format the classic record, 25 bytes and a line feed.
constexpr std::size_t bytes_per_record = classic_bytes_per_record;
constexpr std::size_t line_end_chars = 1;

constexpr std::size_t vector_bytes_read = 32;
constexpr std::size_t vector_chars_written =
    data_offset(s3_address_bytes) + vector_bytes_read * byte_chars;

// 0xFF for the data bytes of a full record within one 32-byte load, 0 for
// the bytes of the next record that the load also takes.
struct RecordByteMask {
  alignas(32) std::uint8_t bytes[vector_bytes_read] = {};
  constexpr RecordByteMask() {
    for (std::size_t i = 0; i < bytes_per_record; ++i) {
      bytes[i] = 0xFF;
    }
  }
};
inline constexpr RecordByteMask record_byte_mask;

// x86-64 (record_format_sse2.cpp, record_format_avx2.cpp). SSE2 is part of
// every x86-64; AVX2 is asked of the processor at run time.
bool avx2_available();

// Each writes `records` full records from `data` at `address`, all in the
// bank of `head`, and returns the end of the text.
char* format_full_records_sse2(fields::BankHead head, const std::uint8_t* data, std::size_t records,
                               std::uint32_t address, char* out);
// Only where avx2_available().
char* format_full_records_avx2(fields::BankHead head, const std::uint8_t* data, std::size_t records,
                               std::uint32_t address, char* out);

// aarch64 (record_format_neon.cpp), where NEON is part of every processor.
char* format_full_records_neon(fields::BankHead head, const std::uint8_t* data, std::size_t records,
                               std::uint32_t address, char* out);

}  // namespace mkload::vector_path
