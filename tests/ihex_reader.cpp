/*
 * Builds and parses Intel HEX text for the tests and checks a converter's output against the input
 * images. ihex_line formats one record, computing its checksum. read_ihex splits the text into
 * lines, checks each line's syntax, length and checksum, and collects the records.
 * is_ihex_conversion_of parses with read_ihex, then walks the images and the records together with
 * one cursor, so every record must appear exactly where the image data calls for it. It expects an
 * extended linear address record at each change of 64 KiB page, then data records, and, when
 * closed, an optional start linear address record and a final end-of-file record.
 */
#include "ihex_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// True only for digits and upper-case A to F, so lower-case output is rejected; an empty view
// passes, which the caller's length check covers.
bool all_upper_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Callers pass only validated two-digit pairs, so the result is always 0 to 255.
unsigned hex_value(std::string_view digits) {
  return static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
}

// Intel HEX record type codes that the checks below compare against.
constexpr std::uint8_t data_type = 0;
constexpr std::uint8_t end_type = 1;
constexpr std::uint8_t extended_linear_address_type = 4;
constexpr std::uint8_t start_linear_address_type = 5;

}  // namespace

std::string ihex_line(std::uint8_t type, std::uint16_t address,
                      const std::vector<std::uint8_t>& data, std::string_view line_end) {
  // Record bytes in wire order: data length, address high byte, address low byte, type, then the
  // data. For example, type 1 with address 0 and no data sums to 1, so the checksum is 0xFF and
  // the line is ":00000001FF".
  std::vector<unsigned> bytes = {static_cast<unsigned>(data.size()), unsigned{address} >> 8U,
                                 unsigned{address} & 0xFFU, type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const unsigned b : bytes) {
    sum += b;
  }
  // Two's complement of the low byte of the sum, so all bytes together sum to 0 mod 256; the final
  // mask turns 0x100 into 0 when the sum is already a multiple of 256.
  bytes.push_back((0x100 - (sum & 0xFF)) & 0xFF);
  return ":" + hex_pairs(bytes) + std::string(line_end);
}

::testing::AssertionResult read_ihex(std::string_view text, std::vector<IhexRecord>& records,
                                     std::string_view line_end) {
  // On failure, records keeps whatever lines were parsed before the bad one.
  records.clear();
  std::vector<std::string_view> lines;
  if (auto split = split_lines(text, line_end, lines); !split) {
    return split;
  }
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::size_t line_number = index + 1;
    const std::string_view line = lines[index];

    // The min keeps substr in range for an empty line, which would otherwise throw; that empty hex
    // is then rejected below.
    const std::string_view hex = line.substr(std::min<std::size_t>(1, line.size()));
    // Length, address, type and checksum at least.
    if (line.empty() || line[0] != ':' || hex.size() < 10 || hex.size() % 2 != 0 ||
        !all_upper_hex(hex)) {
      return ::testing::AssertionFailure() << "line " << line_number << " is malformed: " << line;
    }
    std::vector<unsigned> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      bytes.push_back(hex_value(hex.substr(i, 2)));
    }
    // Any line that passes holds at least 5 bytes, so bytes[0] exists. A line must carry its
    // declared length plus 5 more bytes, e.g. length 2 needs 7 bytes, or 14 digits.
    if (bytes.size() != bytes[0] + std::size_t{5}) {
      return ::testing::AssertionFailure()
             << "line " << line_number << " length " << bytes[0] << " does not match: " << line;
    }
    unsigned sum = 0;
    for (const unsigned b : bytes) {
      sum += b;
    }
    // The checksum byte is included in the sum, so a valid record totals 0 mod 256.
    if ((sum & 0xFF) != 0) {
      return ::testing::AssertionFailure() << "line " << line_number << " bad checksum: " << line;
    }
    IhexRecord record;
    record.address = static_cast<std::uint16_t>(bytes[1] << 8U | bytes[2]);
    record.type = static_cast<std::uint8_t>(bytes[3]);
    // Data runs from byte 4 up to but not including the last byte, which is the checksum.
    for (std::size_t i = 4; i + 1 < bytes.size(); ++i) {
      record.data.push_back(static_cast<std::uint8_t>(bytes[i]));
    }
    records.push_back(record);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_ihex_conversion_of(std::string_view text,
                                                 const std::vector<SrecImage>& images,
                                                 const mkload::RecordShape& shape, bool closed) {
  std::vector<IhexRecord> records;
  const std::string_view line_end = shape.line_end == mkload::LineEnd::crlf ? "\r\n" : "\n";
  if (auto parsed = read_ihex(text, records, line_end); !parsed) {
    return parsed;
  }
  // S1 shapes are limited to 16-bit addresses; every other width allows up to 32 bits.
  const std::uint64_t last_address =
      shape.address_width == mkload::AddressWidth::s1 ? 0xFFFF : 0xFFFFFFFF;
  constexpr std::uint64_t page = 0x10000;
  // at is the cursor into records and is shared across all images. upper is the page last
  // announced; it starts at 0, so data in the first 64 KiB needs no extended record.
  std::size_t at = 0;
  std::uint64_t upper = 0;
  for (std::size_t image = 0; image < images.size(); ++image) {
    const std::vector<std::uint8_t>& bytes = images[image].bytes;
    std::size_t decoded = 0;
    while (decoded < bytes.size()) {
      // Computed in 64 bits, so offset plus decoded cannot wrap around and slip under
      // last_address.
      const std::uint64_t address = images[image].offset + std::uint64_t{decoded};
      if (address > last_address) {
        return ::testing::AssertionFailure() << "image " << image << " passes its last address";
      }
      // For example, address 0x12345 lies in page 1, so the next record must be type 4 at address
      // 0 with data {0x00, 0x01}.
      if (address / page != upper) {
        upper = address / page;
        const std::vector<std::uint8_t> upper_bytes = {static_cast<std::uint8_t>(upper >> 8U),
                                                       static_cast<std::uint8_t>(upper)};
        if (at == records.size() || records[at].type != extended_linear_address_type ||
            records[at].address != 0 || records[at].data != upper_bytes) {
          return ::testing::AssertionFailure()
                 << "image " << image << ": no extended linear address record of " << std::hex
                 << upper << " before address " << address;
        }
        ++at;
      }
      if (at == records.size()) {
        return ::testing::AssertionFailure() << "image " << image << " ends early";
      }
      const IhexRecord& record = records[at++];
      // The record is cut at the image end, the record length or the page end. With 16 bytes a
      // record, address 0xFFF8 and 100 bytes left, it must hold 8.
      const std::size_t expected_size = static_cast<std::size_t>(std::min<std::uint64_t>(
          {bytes.size() - decoded, shape.bytes_per_record, page - address % page}));
      // Data records carry only the low 16 address bits; the page comes from the last extended
      // record.
      if (record.type != data_type || record.address != address % page ||
          record.data.size() != expected_size) {
        return ::testing::AssertionFailure()
               << "image " << image << ": a record of type " << int{record.type} << " at "
               << std::hex << record.address << " carrying " << std::dec << record.data.size()
               << " bytes, where " << expected_size << " data bytes at " << std::hex
               << address % page << " should be";
      }
      if (!std::equal(record.data.begin(), record.data.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(decoded))) {
        return ::testing::AssertionFailure()
               << "image " << image << ": the bytes at " << std::hex << address << " differ";
      }
      // This advances by exactly expected_size, since the size check above passed; an empty image
      // expects no records at all.
      decoded += record.data.size();
    }
  }
  // An unclosed output must end right after the last data record.
  if (!closed) {
    if (at != records.size()) {
      return ::testing::AssertionFailure() << "records follow the data";
    }
    return ::testing::AssertionSuccess();
  }

  if (shape.start_address) {
    const std::uint32_t start = *shape.start_address;
    // The start address is expected big-endian in four data bytes.
    const std::vector<std::uint8_t> start_bytes = {
        static_cast<std::uint8_t>(start >> 24U), static_cast<std::uint8_t>(start >> 16U),
        static_cast<std::uint8_t>(start >> 8U), static_cast<std::uint8_t>(start)};
    if (at == records.size() || records[at].type != start_linear_address_type ||
        records[at].address != 0 || records[at].data != start_bytes) {
      return ::testing::AssertionFailure()
             << "no start linear address record of " << std::hex << start;
    }
    ++at;
  }
  // The end-of-file record must be the very last line, with address 0 and no data.
  if (at + 1 != records.size() || records[at].type != end_type || records[at].address != 0 ||
      !records[at].data.empty()) {
    return ::testing::AssertionFailure() << "the output holds " << records.size() - at
                                         << " records where the end-of-file record should be";
  }
  return ::testing::AssertionSuccess();
}
