#include "srec_reader.h"

#include <cstdlib>

namespace {

bool all_upper_hex(std::string_view text) {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !upper) {
      return false;
    }
  }
  return true;
}

unsigned hex_value(std::string_view digits) {
  return static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
}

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

::testing::AssertionResult read_srec(std::string_view text, std::vector<SrecRecord>& records) {
  records.clear();
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return ::testing::AssertionFailure() << "line " << line_number << " has no line feed";
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);

    if (line.size() < 4 || line[0] != 'S') {
      return ::testing::AssertionFailure() << "line " << line_number << " is no record: " << line;
    }
    const int address_size = address_size_of(line[1]);
    const std::string_view hex = line.substr(2);
    if (address_size < 0 || hex.size() % 2 != 0 || !all_upper_hex(hex)) {
      return ::testing::AssertionFailure() << "line " << line_number << " is malformed: " << line;
    }
    const unsigned count = hex_value(hex.substr(0, 2));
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
    if ((sum & 0xFF) != 0xFF) {
      return ::testing::AssertionFailure() << "line " << line_number << " bad checksum: " << line;
    }
    SrecRecord record;
    record.type = line[1];
    for (int i = 0; i < address_size; ++i) {
      record.address = record.address * 256 + bytes[1 + i];
    }
    for (std::size_t i = 1 + address_size; i + 1 < bytes.size(); ++i) {
      record.data.push_back(static_cast<std::uint8_t>(bytes[i]));
    }
    records.push_back(record);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t offset) {
  std::vector<SrecRecord> records;
  if (auto parsed = read_srec(text, records); !parsed) {
    return parsed;
  }
  if (records.empty()) {
    return ::testing::AssertionFailure() << "the output has no end record";
  }
  const SrecRecord end = records.back();
  records.pop_back();

  std::vector<std::uint8_t> decoded;
  std::uint64_t expected_address = offset;
  bool any_s3 = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SrecRecord& record = records[i];
    // The address a record starts at decides its type, nothing else.
    const char expected_type = expected_address > 0xFFFFFF ? '3' : '2';
    if (record.type != expected_type) {
      return ::testing::AssertionFailure()
             << "record " << i << " at " << std::hex << expected_address << " is S" << record.type;
    }
    any_s3 = any_s3 || record.type == '3';
    const bool last = i + 1 == records.size();
    if (record.data.empty() || record.data.size() > 25 || (!last && record.data.size() != 25)) {
      return ::testing::AssertionFailure()
             << "record " << i << " carries " << record.data.size() << " bytes";
    }
    if (record.address != expected_address) {
      return ::testing::AssertionFailure() << "record " << i << " at " << std::hex << record.address
                                           << ", expected " << expected_address;
    }
    expected_address += record.data.size();
    decoded.insert(decoded.end(), record.data.begin(), record.data.end());
  }
  if (expected_address > 0x100000000ULL) {
    return ::testing::AssertionFailure() << "the data passes address FFFFFFFF";
  }
  const char end_type = any_s3 ? '7' : '9';
  if (end.type != end_type || end.address != 0 || !end.data.empty()) {
    return ::testing::AssertionFailure()
           << "the output ends with S" << end.type << ", not S" << end_type << " at address 0";
  }
  if (decoded != bytes) {
    return ::testing::AssertionFailure()
           << "decoded " << decoded.size() << " bytes differ from the " << bytes.size()
           << " bytes converted";
  }
  return ::testing::AssertionSuccess();
}
