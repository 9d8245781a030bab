// The Motorola S-record text that mkload writes: S2 data records with a
// 24-bit address, closed by one S9 record. Pure functions from bytes to text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mkload {

// The most data bytes one record carries, and the size of every read block's
// records: only the end of the input makes a shorter record.
constexpr std::size_t bytes_per_record = 25;

// The highest load address an S2 record can hold in its three address bytes.
constexpr std::uint32_t max_record_address = 0xFFFFFF;

constexpr std::size_t type_chars = 2;     // "S2"
constexpr std::size_t byte_chars = 2;     // one byte as two hex digits
constexpr std::size_t address_bytes = 3;  // 24-bit address
constexpr std::size_t checksum_bytes = 1;
constexpr std::size_t line_end_chars = 1;  // '\n'; a text stream may widen it

// The count field counts every byte after itself: address, data, checksum.
constexpr std::size_t record_count(std::size_t data_bytes) {
  return address_bytes + data_bytes + checksum_bytes;
}

// Characters of an S2 record carrying `data_bytes` bytes, line end included.
constexpr std::size_t record_length(std::size_t data_bytes) {
  return type_chars + byte_chars * (1 + record_count(data_bytes)) + line_end_chars;
}

constexpr std::size_t full_record_length = record_length(bytes_per_record);

// The S9 record never changes: address 0000, checksum of "03 00 00".
constexpr std::string_view termination_record = "S9030000FC\n";

// Characters needed for the records of `length` input bytes, the S9 record
// not included.
constexpr std::size_t records_length(std::size_t length) {
  const std::size_t tail = length % bytes_per_record;
  return (length / bytes_per_record) * full_record_length + (tail == 0 ? 0 : record_length(tail));
}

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
