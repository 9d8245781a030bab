// The shape of the file mkload writes: the data bytes a record carries, the
// width of its addresses, the records around the data and how lines end.
// One value, made once from the command line, drives the formatter and the
// writer alike; its default is the classic file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mkload {

// The two load formats: Motorola S-records and Intel HEX.
enum class RecordFormat : std::uint8_t { srec, ihex };

// The classic record: 25 data bytes.
constexpr std::size_t classic_bytes_per_record = 25;
// What programmers and objcopy write by default in Intel HEX.
constexpr std::size_t ihex_default_bytes_per_record = 16;
constexpr std::size_t min_bytes_per_record = 1;
// Where the count byte of an S3 record ends: 4 address bytes, 250 data
// bytes and the checksum make 255.
constexpr std::size_t max_bytes_per_record = 250;
// An Intel HEX record's length byte counts the data alone.
constexpr std::size_t max_ihex_bytes_per_record = 255;

// The address bytes of every data record: 2 (S1), 3 (S2) or 4 (S3), or the
// classic choice record by record: S2 where a record starts at or below
// FFFFFF, S3 above. In Intel HEX, 2 is the 16-bit form, and 4 and the
// classic choice the 32-bit form with its extended linear address records.
enum class AddressWidth : std::uint8_t { classic = 0, s1 = 2, s2 = 3, s3 = 4 };

enum class LineEnd : std::uint8_t { lf, crlf };

// The platform's text line end, the default of records and messages alike.
#ifdef _WIN32
constexpr LineEnd platform_line_end = LineEnd::crlf;
#else
constexpr LineEnd platform_line_end = LineEnd::lf;
#endif

// The header record's text fills the count byte with 2 address bytes and the
// checksum: 252 + 3 = 255.
constexpr std::size_t max_header_bytes = 252;

struct RecordShape {
  RecordFormat format = RecordFormat::srec;
  std::size_t bytes_per_record = classic_bytes_per_record;
  AddressWidth address_width = AddressWidth::classic;
  LineEnd line_end = platform_line_end;
  // S-records only: an S0 record first, carrying these bytes.
  std::optional<std::string> header;
  // S-records only: an S5 or S6 record with the number of data records
  // before the end record.
  bool count_record = false;
  // The execution start address: in the S-records' end record (0 without
  // it), or Intel HEX's start linear address record (none without it).
  std::optional<std::uint32_t> start_address;
};

}  // namespace mkload
