/*
 * Parses S-record text into records and checks it against expected images, apart from the
 * program's own writer. split_lines cuts the text at each line end, and read_srec checks each
 * line's form, count and checksum before decoding its address and data. is_conversion_of then
 * walks the parsed records in order: an optional header, each image's data records, an optional
 * count record, and exactly one end record. srec_line builds a single record the other way, and
 * the anonymous-namespace helpers map type digits and shape widths to address sizes, expected
 * types and address limits.
 */
#include "srec_reader.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Only digits and A–F pass, so lower-case hex is rejected; an empty view passes because all_of
// finds nothing to refuse.
bool all_upper_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'F';
    return digit || upper;
  });
}

// Callers pass two digits already checked by all_upper_hex, so the result is at most 0xFF. The
// copy into std::string gives strtoul the terminated string that a string_view does not promise.
unsigned hex_value(std::string_view digits) {
  return static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
}

// Gives the address bytes per type digit: S0, S1, S5 and S9 take two, S2, S6 and S8 take three, S3
// and S7 take four. Any other character, S4 included, gives -1, which read_srec reports as
// malformed.
int address_size_of(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return -1;
  }
}

}  // namespace

std::string hex_pairs(const std::vector<unsigned>& bytes) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned b : bytes) {
    // The high nibble comes first, so 0x3C becomes "3C"; the masks let only the low eight bits of
    // each value reach the text.
    text += digits[(b >> 4) & 0xF];
    text += digits[b & 0xF];
  }
  return text;
}

::testing::AssertionResult split_lines(std::string_view text, std::string_view line_end,
                                       std::vector<std::string_view>& lines) {
  lines.clear();
  while (!text.empty()) {
    const std::size_t end = text.find(line_end);
    // Text must end with line_end, or the last line fails here; empty text yields no lines and
    // succeeds.
    if (end == std::string_view::npos) {
      return ::testing::AssertionFailure() << "line " << lines.size() + 1 << " has no line end";
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + line_end.size());
  }
  return ::testing::AssertionSuccess();
}

std::string srec_line(char type, int address_bytes, std::uint32_t address,
                      const std::vector<std::uint8_t>& data, std::string_view line_end) {
  std::vector<unsigned> bytes;
  // The count covers address, data and checksum: two address bytes and three data bytes give 6.
  bytes.push_back(static_cast<unsigned>(address_bytes + data.size() + 1));
  // Writes the address most significant byte first, keeping only the lowest address_bytes bytes.
  for (int i = address_bytes - 1; i >= 0; --i) {
    bytes.push_back((address >> (8 * i)) & 0xFF);
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const unsigned b : bytes) {
    sum += b;
  }
  // The checksum is the ones' complement of the sum's low byte: a sum of 0x1A3 gives 0x5C.
  bytes.push_back(~sum & 0xFF);
  return std::string("S") + type + hex_pairs(bytes) + std::string(line_end);
}

::testing::AssertionResult read_srec(std::string_view text, std::vector<SrecRecord>& records,
                                     std::string_view line_end) {
  records.clear();
  std::vector<std::string_view> lines;
  if (auto split = split_lines(text, line_end, lines); !split) {
    return split;
  }
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::size_t line_number = index + 1;
    const std::string_view line = lines[index];

    // A record needs at least "S", the type digit and two count digits.
    if (line.size() < 4 || line[0] != 'S') {
      return ::testing::AssertionFailure() << "line " << line_number << " is no record: " << line;
    }
    const int address_size = address_size_of(line[1]);
    const std::string_view hex = line.substr(2);
    if (address_size < 0 || hex.size() % 2 != 0 || !all_upper_hex(hex)) {
      return ::testing::AssertionFailure() << "line " << line_number << " is malformed: " << line;
    }
    const unsigned count = hex_value(hex.substr(0, 2));
    // The count is the number of bytes after it, so the hex must be 2 + 2 × count digits. It must
    // also cover at least the address and checksum: an S1 line with count 3 carries no data and
    // passes, while count 2 fails.
    if (hex.size() != 2 + 2 * std::size_t{count} || count < unsigned(address_size) + 1) {
      return ::testing::AssertionFailure()
             << "line " << line_number << " count " << count << " does not match: " << line;
    }
    std::vector<unsigned> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      bytes.push_back(hex_value(hex.substr(i, 2)));
    }
    unsigned sum = 0;
    for (unsigned b : bytes) {
      sum += b;
    }
    // Adding the checksum to the other bytes' sum gives 0xFF in the low byte, which undoes the
    // complement taken in srec_line.
    if ((sum & 0xFF) != 0xFF) {
      return ::testing::AssertionFailure() << "line " << line_number << " bad checksum: " << line;
    }
    SrecRecord record;
    record.type = line[1];
    for (int i = 0; i < address_size; ++i) {
      // bytes[0] is the count, so the address starts at bytes[1] and is accumulated big-endian.
      record.address = record.address * 256 + bytes[1 + i];
    }
    // Stops before the last byte, which is the checksum.
    for (std::size_t i = 1 + address_size; i + 1 < bytes.size(); ++i) {
      record.data.push_back(static_cast<std::uint8_t>(bytes[i]));
    }
    records.push_back(record);
  }
  return ::testing::AssertionSuccess();
}

namespace {

// The type digit of a data record that starts at `address`.
char data_type(const mkload::RecordShape& shape, std::uint64_t address) {
  // A fixed width gives one type. Otherwise the record's start address decides: a start of
  // 0xFFFFFF gives S2, and 0x1000000 gives S3.
  switch (shape.address_width) {
    case mkload::AddressWidth::s1:
      return '1';
    case mkload::AddressWidth::s2:
      return '2';
    case mkload::AddressWidth::s3:
      return '3';
    default:
      return address > 0xFFFFFF ? '3' : '2';
  }
}

// The highest address each width can hold; every width other than s1 and s2 reaches 0xFFFFFFFF.
std::uint64_t last_address(const mkload::RecordShape& shape) {
  switch (shape.address_width) {
    case mkload::AddressWidth::s1:
      return 0xFFFF;
    case mkload::AddressWidth::s2:
      return 0xFFFFFF;
    default:
      return 0xFFFFFFFF;
  }
}

// The end record's type digit: the width's own, or the classic S9 widened
// for the start address and to S7 after an S3 record.
char end_type(const mkload::RecordShape& shape, bool any_s3) {
  switch (shape.address_width) {
    case mkload::AddressWidth::s1:
      return '9';
    case mkload::AddressWidth::s2:
      return '8';
    case mkload::AddressWidth::s3:
      return '7';
    default:
      break;
  }
  // A missing start address counts as 0 and gives S9, while a start of 0x10000 gives S8.
  const std::uint32_t start = shape.start_address.value_or(0);
  if (any_s3 || start > 0xFFFFFF) {
    return '7';
  }
  return start > 0xFFFF ? '8' : '9';
}

}  // namespace

::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<SrecImage>& images,
                                            const mkload::RecordShape& shape) {
  std::vector<SrecRecord> records;
  // Any line end other than crlf is taken to be a line feed.
  const std::string_view line_end = shape.line_end == mkload::LineEnd::crlf ? "\r\n" : "\n";
  if (auto parsed = read_srec(text, records, line_end); !parsed) {
    return parsed;
  }
  std::size_t at = 0;
  if (shape.header) {
    const std::string header(*shape.header);
    // The header must be an S0 record at address 0 whose data bytes equal the header text.
    if (records.empty() || records[0].type != '0' || records[0].address != 0 ||
        std::string(records[0].data.begin(), records[0].data.end()) != header) {
      return ::testing::AssertionFailure() << "the output does not start with the header";
    }
    ++at;
  }

  std::size_t data_records = 0;
  bool any_s3 = false;
  for (std::size_t image = 0; image < images.size(); ++image) {
    const std::vector<std::uint8_t>& bytes = images[image].bytes;
    std::vector<std::uint8_t> decoded;
    std::uint64_t expected_address = images[image].offset;
    // Records are consumed until the image's bytes are covered, so an empty image takes no record.
    while (decoded.size() < bytes.size()) {
      if (at == records.size()) {
        return ::testing::AssertionFailure() << "image " << image << " ends early";
      }
      const SrecRecord& record = records[at++];
      ++data_records;
      // The address a record starts at decides its type, nothing else.
      const char expected_type = data_type(shape, expected_address);
      if (record.type != expected_type) {
        return ::testing::AssertionFailure() << "image " << image << ": record at " << std::hex
                                             << expected_address << " is S" << record.type;
      }
      any_s3 = any_s3 || record.type == '3';
      const std::size_t left = bytes.size() - decoded.size();
      // Each record must be full except the image's last one; 10 bytes at 4 per record must arrive
      // as 4, 4 and 2.
      const std::size_t expected_size = std::min(left, shape.bytes_per_record);
      if (record.data.size() != expected_size) {
        return ::testing::AssertionFailure()
               << "image " << image << ": a record carries " << record.data.size() << " bytes, not "
               << expected_size;
      }
      if (record.address != expected_address) {
        return ::testing::AssertionFailure() << "image " << image << ": record at " << std::hex
                                             << record.address << ", expected " << expected_address;
      }
      expected_address += record.data.size();
      decoded.insert(decoded.end(), record.data.begin(), record.data.end());
    }
    // An empty image passes nothing, wherever it is placed.
    if (!bytes.empty() && expected_address > last_address(shape) + 1) {
      return ::testing::AssertionFailure() << "image " << image << " passes its last address";
    }
    if (decoded != bytes) {
      return ::testing::AssertionFailure() << "image " << image << ": the decoded bytes differ";
    }
  }

  if (shape.count_record) {
    // The count record's address field holds the number of data records, in S6 above 0xFFFF
    // records and S5 otherwise.
    const char count_type = data_records > 0xFFFF ? '6' : '5';
    if (at == records.size() || records[at].type != count_type ||
        records[at].address != data_records || !records[at].data.empty()) {
      return ::testing::AssertionFailure()
             << "no S" << count_type << " record counting " << data_records << " records";
    }
    ++at;
  }

  // After the data and count records exactly one record, the end record, must remain.
  if (at + 1 != records.size()) {
    return ::testing::AssertionFailure() << "the output holds " << records.size() - at
                                         << " records where the end record alone should be";
  }
  const SrecRecord& end = records[at];
  const char expected_end = end_type(shape, any_s3);
  // The end record carries the start address, or 0 when the shape has none.
  const std::uint32_t start = shape.start_address.value_or(0);
  if (end.type != expected_end || end.address != start || !end.data.empty()) {
    return ::testing::AssertionFailure()
           << "the output ends with S" << end.type << " at " << std::hex << end.address << ", not S"
           << expected_end << " at " << start;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t offset) {
  // A default-constructed shape with line feeds set, checking the bytes as one image at offset.
  mkload::RecordShape classic;
  classic.line_end = mkload::LineEnd::lf;
  return is_conversion_of(text, {SrecImage{bytes, offset}}, classic);
}
