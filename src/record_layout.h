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

// Records that start at or below this address are S2 records, with three
// address bytes; records above it are S3 records, with four.
constexpr std::uint32_t max_s2_address = 0xFFFFFF;

// The first address past 32 bits: no byte may land there or beyond.
constexpr std::uint64_t address_space_end = std::uint64_t{1} << 32;

constexpr std::size_t type_chars = 2;  // "S2", "S3"
constexpr std::size_t byte_chars = 2;  // one byte as two hex digits
constexpr std::size_t s2_address_bytes = 3;
constexpr std::size_t s3_address_bytes = 4;
constexpr std::size_t checksum_bytes = 1;
constexpr std::size_t line_end_chars = 1;  // '\n'; a text stream may widen it

constexpr std::size_t address_bytes_at(std::uint32_t address) {
  return address > max_s2_address ? s3_address_bytes : s2_address_bytes;
}

// The count field counts every byte after itself: address, data, checksum.
constexpr std::size_t record_count(std::size_t address_bytes, std::size_t data_bytes) {
  return address_bytes + data_bytes + checksum_bytes;
}

// Where the data starts within a record.
constexpr std::size_t data_offset(std::size_t address_bytes) {
  return type_chars + byte_chars * (1 + address_bytes);
}

// Characters of a record carrying `data_bytes` bytes, line end included.
constexpr std::size_t record_length(std::size_t address_bytes, std::size_t data_bytes) {
  return type_chars + byte_chars * (1 + record_count(address_bytes, data_bytes)) + line_end_chars;
}

constexpr std::size_t longest_record_length = record_length(s3_address_bytes, bytes_per_record);

// The end records. Both carry address 0; the 32-bit one ends a file that
// holds S3 records, so that every record in it speaks of 32-bit addresses.
constexpr std::string_view s9_record = "S9030000FC\n";
constexpr std::string_view s7_record = "S70500000000FA\n";
constexpr std::size_t longest_end_record = s7_record.size();

// Addresses come in banks of 16 MiB that share the top address byte, and
// the records that start in one bank share their type: S2 in bank 0, S3
// above. This counts the records, one every bytes_per_record bytes, that
// start in the bank of `address`, from `address` on.
constexpr std::size_t records_in_bank(std::uint32_t address) {
  return ((address | max_s2_address) - address) / bytes_per_record + 1;
}

// How many of `records` records starting at `address` are S2 records: the
// rest are S3 records.
constexpr std::size_t s2_records(std::uint32_t address, std::size_t records) {
  if (address > max_s2_address) {
    return 0;
  }
  const std::size_t in_bank_0 = records_in_bank(address);
  return records < in_bank_0 ? records : in_bank_0;
}

// Characters needed for the records of `length` input bytes placed at
// `address`, the end record not included.
constexpr std::size_t records_length(std::uint32_t address, std::size_t length) {
  const std::size_t records = (length + bytes_per_record - 1) / bytes_per_record;
  const std::size_t tail = length % bytes_per_record;
  const std::size_t as_s2 =
      (length / bytes_per_record) * record_length(s2_address_bytes, bytes_per_record) +
      (tail == 0 ? 0 : record_length(s2_address_bytes, tail));
  // An S3 record is an S2 record with one more address byte.
  return as_s2 + (records - s2_records(address, records)) * byte_chars;
}

}  // namespace mkload
