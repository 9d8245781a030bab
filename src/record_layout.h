// The layout of the records mkload writes: the width of every field and the
// lengths that follow from them for a shape of file. Everything that formats
// or sizes records builds on this header, and it builds on nothing of theirs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_shape.h"

namespace mkload {

// In the classic shape, records that start at or below this address are S2
// records, with three address bytes; records above it are S3 records.
constexpr std::uint32_t max_s2_address = 0xFFFFFF;
constexpr std::uint32_t max_s1_address = 0xFFFF;

// The first address past 32 bits.
constexpr std::uint64_t address_space_end = std::uint64_t{1} << 32;

constexpr std::size_t type_chars = 2;  // "S2", "S3"
constexpr std::size_t byte_chars = 2;  // one byte as two hex digits
constexpr std::size_t s1_address_bytes = 2;
constexpr std::size_t s2_address_bytes = 3;
constexpr std::size_t s3_address_bytes = 4;
constexpr std::size_t checksum_bytes = 1;

constexpr std::size_t line_end_chars(LineEnd line_end) { return line_end == LineEnd::crlf ? 2 : 1; }

// The last address a byte may land at: the end of the width's addresses.
constexpr std::uint32_t last_address(AddressWidth width) {
  switch (width) {
    case AddressWidth::s1:
      return max_s1_address;
    case AddressWidth::s2:
      return max_s2_address;
    default:
      return 0xFFFFFFFF;
  }
}

// The address bytes of a data record that starts at `address`.
constexpr std::size_t address_bytes_at(AddressWidth width, std::uint32_t address) {
  if (width == AddressWidth::classic) {
    return address > max_s2_address ? s3_address_bytes : s2_address_bytes;
  }
  return static_cast<std::size_t>(width);
}

// The address bytes that an address needs at least: 2, 3 or 4.
constexpr std::size_t address_bytes_needed(std::uint32_t address) {
  if (address > max_s2_address) {
    return s3_address_bytes;
  }
  return address > max_s1_address ? s2_address_bytes : s1_address_bytes;
}

// The type digit of a data record: S1, S2 and S3 carry 2, 3 and 4 address
// bytes.
constexpr char data_record_type(std::size_t address_bytes) {
  return static_cast<char>('0' + address_bytes - 1);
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
constexpr std::size_t record_length(std::size_t address_bytes, std::size_t data_bytes,
                                    LineEnd line_end) {
  return type_chars + byte_chars * (1 + record_count(address_bytes, data_bytes)) +
         line_end_chars(line_end);
}

// The longest line any shape can have: S0, S3 and the count byte full.
constexpr std::size_t longest_record_length =
    record_length(s3_address_bytes, max_bytes_per_record, LineEnd::crlf);

// Addresses come in banks of 16 MiB that share the top address byte, and
// the records that start in one bank share their type: in the classic shape
// S2 in bank 0 and S3 above. This counts the records, one every
// `bytes_per_record` bytes, that start in the bank of `address`, from
// `address` on.
constexpr std::size_t records_in_bank(std::uint32_t address, std::size_t bytes_per_record) {
  return ((address | max_s2_address) - address) / bytes_per_record + 1;
}

// Within a bank, pages of 64 KiB share every address byte but the low two,
// and so the records that start in one page share their head up to those
// two: the formatter makes that part once per page. This counts the
// records that start in the page of `address`, from `address` on.
constexpr std::uint32_t page_offset_mask = 0xFFFF;
constexpr std::size_t records_in_page(std::uint32_t address, std::size_t bytes_per_record) {
  return ((address | page_offset_mask) - address) / bytes_per_record + 1;
}

// How many of `records` records starting at `address` start at or below
// FFFFFF: in the classic shape, the S2 records; the rest are S3 records.
constexpr std::size_t records_in_bank_0(std::uint32_t address, std::size_t records,
                                        std::size_t bytes_per_record) {
  if (address > max_s2_address) {
    return 0;
  }
  const std::size_t in_bank_0 = records_in_bank(address, bytes_per_record);
  return records < in_bank_0 ? records : in_bank_0;
}

constexpr std::size_t records_for(std::uint64_t length, std::size_t bytes_per_record) {
  return static_cast<std::size_t>((length + bytes_per_record - 1) / bytes_per_record);
}

// Characters needed for the data records of `length` input bytes placed at
// `address`, in the record length, width and line end of `shape`. The bytes
// must not pass the width's last address.
constexpr std::size_t records_length(const RecordShape& shape, std::uint32_t address,
                                     std::size_t length) {
  const std::size_t per_record = shape.bytes_per_record;
  const std::size_t records = records_for(length, per_record);
  const std::size_t tail = length % per_record;
  const std::size_t first_width = address_bytes_at(shape.address_width, address);
  const std::size_t as_first_width =
      (length / per_record) * record_length(first_width, per_record, shape.line_end) +
      (tail == 0 ? 0 : record_length(first_width, tail, shape.line_end));
  if (shape.address_width != AddressWidth::classic) {
    return as_first_width;
  }
  // A classic S3 record is an S2 record with one more address byte.
  const std::size_t s3_records = first_width == s3_address_bytes
                                     ? 0
                                     : records - records_in_bank_0(address, records, per_record);
  return as_first_width + s3_records * byte_chars;
}

// Whether `length` bytes placed at `offset` would put a byte past the last
// address of `width`. An empty image passes nothing.
constexpr bool object_passes_limit(AddressWidth width, std::uint32_t offset, std::uint64_t length) {
  return length != 0 && std::uint64_t{offset} + (length - 1) > last_address(width);
}

// Whether the start address fits the end record of the chosen width (the
// classic end record widens to hold any).
constexpr bool start_address_fits(const RecordShape& shape) {
  return shape.start_address.value_or(0) <= last_address(shape.address_width);
}

}  // namespace mkload
