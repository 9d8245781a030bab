// The layout of the records mkload writes, Motorola S-records and Intel HEX:
// the width of every field and the lengths that follow from them for a shape
// of file. Everything that formats or sizes records builds on this header,
// and it builds on nothing of theirs.
#pragma once

#include <algorithm>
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
constexpr std::size_t count_field(std::size_t address_bytes, std::size_t data_bytes) {
  return address_bytes + data_bytes + checksum_bytes;
}

// Where the data starts within a record.
constexpr std::size_t data_offset(std::size_t address_bytes) {
  return type_chars + byte_chars * (1 + address_bytes);
}

// Characters of a record carrying `data_bytes` bytes, line end included.
constexpr std::size_t record_length(std::size_t address_bytes, std::size_t data_bytes,
                                    LineEnd line_end) {
  return type_chars + byte_chars * (1 + count_field(address_bytes, data_bytes)) +
         line_end_chars(line_end);
}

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

// Intel HEX: ":", then the length, the low two address bytes, the type, the
// data and the checksum as hex digits. The length byte counts the data alone.
constexpr std::size_t ihex_start_chars = 1;  // ":"
constexpr std::size_t ihex_address_bytes = 2;
constexpr std::size_t ihex_type_bytes = 1;
constexpr std::size_t ihex_frame_bytes = 1 + ihex_address_bytes + ihex_type_bytes + checksum_bytes;
// The record types mkload writes.
constexpr std::uint8_t ihex_data_type = 0x00;
constexpr std::uint8_t ihex_end_type = 0x01;
constexpr std::uint8_t ihex_extended_linear_address_type = 0x04;
constexpr std::uint8_t ihex_start_linear_address_type = 0x05;
// The data of an extended linear address record: the upper 16 bits of the
// addresses after it; of a start linear address record: all 32.
constexpr std::size_t ihex_extended_address_bytes = 2;
constexpr std::size_t ihex_start_address_bytes = 4;

// Where the data starts within an Intel HEX record.
constexpr std::size_t ihex_data_offset =
    ihex_start_chars + byte_chars * (1 + ihex_address_bytes + ihex_type_bytes);

// Characters of an Intel HEX record carrying `data_bytes` bytes, line end
// included.
constexpr std::size_t ihex_record_length(std::size_t data_bytes, LineEnd line_end) {
  return ihex_start_chars + byte_chars * (ihex_frame_bytes + data_bytes) + line_end_chars(line_end);
}

// The longest line any shape can have: an Intel HEX record of 255 bytes, or
// an S0 or S3 record with its count byte full.
constexpr std::size_t longest_record_length =
    std::max(record_length(s3_address_bytes, max_bytes_per_record, LineEnd::crlf),
             ihex_record_length(max_ihex_bytes_per_record, LineEnd::crlf));

// An Intel HEX data record never crosses a page of 64 KiB: it ends at the
// page's end, an extended linear address record gives the next page's upper
// address bits, and the records go on from the page's start. The first
// address of the next page is past 32 bits after the last page.
constexpr std::uint64_t page_bytes = std::uint64_t{page_offset_mask} + 1;
constexpr std::uint64_t page_end(std::uint32_t address) {
  return (std::uint64_t{address} | page_offset_mask) + 1;
}
constexpr std::uint16_t upper_address_bits(std::uint32_t address) {
  return static_cast<std::uint16_t>(address >> 16);
}

// What the records written so far mean for the records after them. Each run
// starts with a fresh one and hands it to every formatting of data records,
// in address order.
struct RecordState {
  // S-records: whether an S3 record was written (the classic end record is
  // then S7).
  bool wrote_s3_record = false;
  // Intel HEX: the upper 16 address bits that the last extended linear
  // address record gave; a loader takes 0 before the first.
  std::uint16_t upper_address = 0;
  // The data records written, which the count record counts.
  std::uint64_t data_records = 0;
};

// The data records of `length` bytes placed at `address`: one every
// `bytes_per_record` bytes from `address`, and in Intel HEX from the start
// of every page the bytes reach too.
constexpr std::uint64_t data_records_for(const RecordShape& shape, std::uint32_t address,
                                         std::uint64_t length) {
  const std::size_t per_record = shape.bytes_per_record;
  if (shape.format == RecordFormat::srec || length == 0) {
    return records_for(length, per_record);
  }
  const std::uint64_t first_page = page_end(address) - address;
  if (length <= first_page) {
    return records_for(length, per_record);
  }
  const std::uint64_t rest = length - first_page;
  return records_for(first_page, per_record) +
         rest / page_bytes * records_for(page_bytes, per_record) +
         records_for(rest % page_bytes, per_record);
}

// The input bytes that `records` data records from `address` carry, where
// that many start there: `bytes_per_record` each, less where an Intel HEX
// record ends at a page's end.
constexpr std::uint64_t bytes_in_records(const RecordShape& shape, std::uint32_t address,
                                         std::uint64_t records) {
  const std::size_t per_record = shape.bytes_per_record;
  if (shape.format == RecordFormat::srec) {
    return records * per_record;
  }
  const std::uint64_t first_page = page_end(address) - address;
  const std::uint64_t in_first_page = records_for(first_page, per_record);
  if (records <= in_first_page) {
    const std::uint64_t bytes = records * per_record;
    return bytes < first_page ? bytes : first_page;
  }
  const std::uint64_t rest = records - in_first_page;
  const std::uint64_t per_page = records_for(page_bytes, per_record);
  return first_page + rest / per_page * page_bytes + rest % per_page * per_record;
}

// The input bytes from `address` on that the data records ending within
// `room` bytes of it carry: what a limit at `address` + `room` lets through
// when every record is to be whole.
constexpr std::uint64_t bytes_in_whole_records(const RecordShape& shape, std::uint32_t address,
                                               std::uint64_t room) {
  const std::size_t per_record = shape.bytes_per_record;
  const std::uint64_t first_page = page_end(address) - address;
  if (shape.format == RecordFormat::srec || room < first_page) {
    return room / per_record * per_record;
  }
  // Every record ends at or before the end of its page.
  const std::uint64_t rest = room - first_page;
  return first_page + rest / page_bytes * page_bytes + rest % page_bytes / per_record * per_record;
}

// The extended linear address records that the data records of `length`
// bytes at `address` need after `state`: one for each page they reach whose
// upper address bits are not those last given.
constexpr std::uint64_t extended_address_records(const RecordState& state, std::uint32_t address,
                                                 std::uint64_t length) {
  if (length == 0) {
    return 0;
  }
  const std::uint64_t last = address + (length - 1);
  const std::uint64_t pages = (last >> 16) - (address >> 16) + 1;
  return upper_address_bits(address) == state.upper_address ? pages - 1 : pages;
}

// Characters needed for the data records of `length` input bytes placed at
// `address`, after the records that left `state`, in the format, record
// length, width and line end of `shape`: with Intel HEX's extended linear
// address records. The bytes must not pass the width's last address.
constexpr std::size_t records_text_length(const RecordShape& shape, const RecordState& state,
                                          std::uint32_t address, std::size_t length) {
  if (shape.format == RecordFormat::ihex) {
    const std::uint64_t records = data_records_for(shape, address, length);
    const std::uint64_t extended = extended_address_records(state, address, length);
    return static_cast<std::size_t>(
        records * ihex_record_length(0, shape.line_end) + byte_chars * std::uint64_t{length} +
        extended * ihex_record_length(ihex_extended_address_bytes, shape.line_end));
  }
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

// The most data records that a count record can count: S6 holds 24 bits.
constexpr std::uint64_t max_counted_records = 0xFFFFFF;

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
