// The Motorola S-record text that mkload writes, in any shape of file: data
// records (S1, S2 or S3), the header record (S0), the count record (S5 or
// S6) and the end record (S9, S8 or S7). Pure functions from bytes to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record_layout.h"
#include "record_shape.h"

namespace mkload {

// Writes one record, field after field: "S", the type digit, the count, the
// `address_bytes` bytes of `address`, the data, the checksum and the line
// end. Returns the characters written. Every other formatter must write
// what this one writes.
std::size_t format_record(char type, std::size_t address_bytes, std::uint32_t address,
                          const std::uint8_t* data, std::size_t data_bytes, LineEnd line_end,
                          char* out);

// One data record of `data_bytes` (1 to the shape's bytes_per_record) bytes
// at `address`, of the type that the shape gives there. The bytes must not
// pass the width's last address.
std::size_t format_data_record(const RecordShape& shape, const std::uint8_t* data,
                               std::size_t data_bytes, std::uint32_t address, char* out);

// The instruction sets the block formatter can use. Scalar works on every
// machine; the others exist where the processor has them.
enum class FormatPath { scalar, sse2, avx2, neon };

bool format_path_available(FormatPath path);

// The widest path this processor runs, chosen once.
FormatPath best_format_path();

// Writes the data records of `length` bytes starting at `address` to `out`,
// which must hold records_length(shape, address, length) characters. The
// bytes must not pass the width's last address (see object_passes_limit).
// Returns the characters written. All paths write the same text; `path`
// must be available.
std::size_t format_records(FormatPath path, const RecordShape& shape, const std::uint8_t* data,
                           std::size_t length, std::uint32_t address, char* out);

inline std::size_t format_records(const RecordShape& shape, const std::uint8_t* data,
                                  std::size_t length, std::uint32_t address, char* out) {
  return format_records(best_format_path(), shape, data, length, address, out);
}

// The S0 record of the shape's header, or nothing without one.
std::string header_record(const RecordShape& shape);

// The most data records that a count record can count: S6 holds 24 bits.
constexpr std::uint64_t max_counted_records = 0xFFFFFF;

// The count record for `records` data records, at most max_counted_records:
// S5 with a 16-bit count up to FFFF, S6 with a 24-bit count above.
std::string count_record(const RecordShape& shape, std::uint64_t records);

// The address bytes of the end record. With a width chosen, that width's
// own; in the classic shape the 16-bit S9, widened to S8 or S7 for a start
// address that needs 24 or 32 bits, and S7 once an S3 record was written.
std::size_t end_address_bytes(const RecordShape& shape, bool wrote_s3_record);

// The end record, carrying the start address (0 without one).
std::string end_record(const RecordShape& shape, bool wrote_s3_record);

// Whether the data records of `length` bytes at `offset` include an S3 record.
constexpr bool writes_s3_record(const RecordShape& shape, std::uint32_t offset,
                                std::uint64_t length) {
  if (length == 0) {
    return false;
  }
  const std::uint64_t last_record =
      offset + (length - 1) / shape.bytes_per_record * shape.bytes_per_record;
  return last_record <= 0xFFFFFFFF &&
         address_bytes_at(shape.address_width, static_cast<std::uint32_t>(last_record)) ==
             s3_address_bytes;
}

}  // namespace mkload
