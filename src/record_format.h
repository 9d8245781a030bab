// The Motorola S-record text that mkload writes: S2 data records with a
// 24-bit address, closed by one S9 record. Pure functions from bytes to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "record_layout.h"

namespace mkload {

// Writes one S2 record of `data_bytes` (1 to bytes_per_record) bytes at
// `address` (at most max_record_address) to `out`; returns the characters
// written. This is the plain reference form, one field after another.
std::size_t format_record(const std::uint8_t* data, std::size_t data_bytes, std::uint32_t address,
                          char* out);

// The instruction sets the block formatter can use. Scalar works on every
// machine; the others exist where the processor has them.
enum class FormatPath { scalar, sse2, avx2 };

bool format_path_available(FormatPath path);

// The widest path this processor runs, chosen once.
FormatPath best_format_path();

// Writes the records of `length` bytes starting at `address` to `out`, which
// must hold records_length(length) characters. Every record must start at
// or below max_record_address (see first_address_past_limit). Returns the
// characters written. All paths write the same text; `path` must be
// available.
std::size_t format_records(FormatPath path, const std::uint8_t* data, std::size_t length,
                           std::uint32_t address, char* out);

inline std::size_t format_records(const std::uint8_t* data, std::size_t length,
                                  std::uint32_t address, char* out) {
  return format_records(best_format_path(), data, length, address, out);
}

// The start address of the first record of `length` bytes placed at
// `address` that would not fit in an S2 record, or nothing when they all do.
// An empty input makes no record, so it always fits.
std::optional<std::uint32_t> first_address_past_limit(std::uint32_t address, std::uint64_t length);

}  // namespace mkload
