// The Motorola S-record text that mkload writes: data records with a 24-bit
// address (S2) or, above 24 bits, a 32-bit one (S3), closed by one end
// record. Pure functions from bytes to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record_layout.h"

namespace mkload {

// Writes one record of `data_bytes` (1 to bytes_per_record) bytes at
// `address` to `out`: S2 at or below max_s2_address, S3 above it. The bytes
// must not pass address FFFFFFFF. Returns the characters written. This is
// the plain reference form, one field after another.
std::size_t format_record(const std::uint8_t* data, std::size_t data_bytes, std::uint32_t address,
                          char* out);

// The instruction sets the block formatter can use. Scalar works on every
// machine; the others exist where the processor has them.
enum class FormatPath { scalar, sse2, avx2, neon };

bool format_path_available(FormatPath path);

// The widest path this processor runs, chosen once.
FormatPath best_format_path();

// Writes the records of `length` bytes starting at `address` to `out`, which
// must hold records_length(address, length) characters. The bytes must not
// pass address FFFFFFFF (see object_passes_address_space). Returns the
// characters written. All paths write the same text; `path` must be
// available.
std::size_t format_records(FormatPath path, const std::uint8_t* data, std::size_t length,
                           std::uint32_t address, char* out);

inline std::size_t format_records(const std::uint8_t* data, std::size_t length,
                                  std::uint32_t address, char* out) {
  return format_records(best_format_path(), data, length, address, out);
}

// Whether `length` bytes placed at `offset` would put a byte past address
// FFFFFFFF.
constexpr bool object_passes_address_space(std::uint32_t offset, std::uint64_t length) {
  return length > address_space_end - offset;
}

// The end record for the records of `length` bytes placed at `offset`: S9
// unless one of them is an S3 record, then S7.
constexpr std::string_view end_record(std::uint32_t offset, std::uint64_t length) {
  if (length == 0) {
    return s9_record;
  }
  const std::uint64_t last_record = offset + (length - 1) / bytes_per_record * bytes_per_record;
  return last_record > max_s2_address ? s7_record : s9_record;
}

}  // namespace mkload
