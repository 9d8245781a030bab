// The layout of the records mkload writes: the width of every field and the
// lengths that follow from them. Everything that formats or sizes records
// builds on this header, and it builds on nothing of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Where the data starts within a record, and where the checksum starts
// within a full one.
constexpr std::size_t data_offset = type_chars + byte_chars * (1 + address_bytes);
constexpr std::size_t full_checksum_offset = data_offset + byte_chars * bytes_per_record;

// The S9 record never changes: address 0000, checksum of "03 00 00".
constexpr std::string_view termination_record = "S9030000FC\n";

// Characters needed for the records of `length` input bytes, the S9 record
// not included.
constexpr std::size_t records_length(std::size_t length) {
  const std::size_t tail = length % bytes_per_record;
  return (length / bytes_per_record) * full_record_length + (tail == 0 ? 0 : record_length(tail));
}

}  // namespace mkload
