#include "record_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "srec_reader.h"

using mkload::first_address_past_limit;
using mkload::format_record;
using mkload::format_records;
using mkload::FormatPath;
using mkload::records_length;
using mkload::termination_record;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t length, std::uint8_t first = 0) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// The whole output for `bytes` at `offset`: records, then the S9 record.
std::string convert(const Bytes& bytes, std::uint32_t offset) {
  std::string text(records_length(bytes.size()), '?');
  const std::size_t written = format_records(bytes.data(), bytes.size(), offset, text.data());
  EXPECT_EQ(written, text.size());
  return text + std::string(termination_record);
}

struct Example {
  Bytes bytes;
  std::uint32_t offset;
  std::string text;
};

TEST(FormatRecords, WorkedExamples) {
  const std::vector<Example> examples = {
      {{}, 0, "S9030000FC\n"},
      {{}, 0xFFFFFFFF, "S9030000FC\n"},
      {{0x01, 0x02, 0x03}, 0, "S207000000010203F2\nS9030000FC\n"},
      {{'H', 'e', 'l', 'l', 'o'}, 0, "S20900000048656C6C6F02\nS9030000FC\n"},
      {counting(25), 0x1000,
       "S21D001000000102030405060708090A0B0C0D0E0F101112131415161718A6\nS9030000FC\n"},
      {counting(30), 0x1000,
       "S21D001000000102030405060708090A0B0C0D0E0F101112131415161718A6\n"
       "S209001019191A1B1C1D46\nS9030000FC\n"},
      {{0xAA}, 0xFFFFFF, "S205FFFFFFAA53\nS9030000FC\n"},
      {{0xAA, 0xBB}, 0xFFFFFF, "S206FFFFFFAABB97\nS9030000FC\n"},
      {{0x00, 0x0A, 0x0D, 0x1A, 0xFF}, 0, "S209000000000A0D1AFFC6\nS9030000FC\n"},
  };
  for (const Example& e : examples) {
    EXPECT_EQ(convert(e.bytes, e.offset), e.text) << e.bytes.size() << " bytes at " << e.offset;
  }
}

TEST(FormatRecords, AddressesAdvanceByTheRecordLength) {
  std::vector<SrecRecord> records;
  ASSERT_TRUE(read_srec(convert(Bytes(100), 0x1000), records));
  ASSERT_EQ(records.size(), 5U);
  const std::uint32_t addresses[] = {0x1000, 0x1019, 0x1032, 0x104B};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].address, addresses[i]);
    EXPECT_EQ(records[i].data.size(), 25U);
  }
}

TEST(FormatRecords, LastRecordCarriesTheRemainder) {
  // count field, length of the last record line (line feed included)
  const struct {
    std::size_t length;
    const char* last_count;
    std::size_t last_line;
  } cases[] = {{1, "05", 15},  {24, "1C", 61}, {25, "1D", 63},
               {26, "05", 15}, {50, "1D", 63}, {74, "1C", 61}};
  for (const auto& c : cases) {
    const std::string text = convert(Bytes(c.length, 0x5A), 0);
    const std::string records = text.substr(0, text.size() - termination_record.size());
    const std::size_t previous_end = records.rfind('\n', records.size() - 2);
    const std::string last =
        records.substr(previous_end == std::string::npos ? 0 : previous_end + 1);
    EXPECT_EQ(last.substr(2, 2), c.last_count) << c.length;
    EXPECT_EQ(last.size(), c.last_line) << c.length;
    EXPECT_EQ(records.size(), records_length(c.length)) << c.length;
  }
}

std::vector<FormatPath> available_paths() {
  std::vector<FormatPath> paths;
  for (const FormatPath path : {FormatPath::scalar, FormatPath::sse2, FormatPath::avx2}) {
    if (mkload::format_path_available(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

// Every block path against the plain one-record-at-a-time formatter. Input
// and output are allocated to their exact sizes, so that a path reading or
// writing past them shows under AddressSanitizer.
TEST(FormatRecords, EveryPathMatchesRecordByRecordFormatting) {
  std::mt19937 random(12345);
  for (const FormatPath path : available_paths()) {
    for (std::size_t length = 0; length <= 200; ++length) {
      for (int round = 0; round < 4; ++round) {
        Bytes bytes(length);
        for (auto& b : bytes) {
          b = static_cast<std::uint8_t>(round == 0 ? 0xFF : random());
        }
        const std::uint32_t offset = random() % (0xFFFFFF - 200);
        std::string expected;
        char record[mkload::full_record_length];
        for (std::size_t at = 0; at < length; at += mkload::bytes_per_record) {
          const std::size_t n = std::min(mkload::bytes_per_record, length - at);
          expected.append(record, format_record(bytes.data() + at, n,
                                                offset + static_cast<std::uint32_t>(at), record));
        }
        std::vector<char> text(records_length(length));
        const std::size_t written = format_records(path, bytes.data(), length, offset, text.data());
        ASSERT_EQ(std::string(text.data(), written), expected)
            << "path " << static_cast<int>(path) << ", " << length << " bytes at " << offset;
      }
    }
  }
}

TEST(FormatRecords, ReadsBackToTheSameBytes) {
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes(random() % 2000);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(random());
    }
    // Offsets near the top too, as long as every record still fits.
    const std::uint32_t room = 0xFFFFFF - static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t offset = round % 3 == 0 ? room : random() % room;
    ASSERT_TRUE(is_conversion_of(convert(bytes, offset), bytes, offset))
        << bytes.size() << " bytes at " << offset;
  }
}

TEST(FirstAddressPastLimit, FindsTheFirstRecordThatDoesNotFit) {
  const struct {
    std::uint32_t address;
    std::uint64_t length;
    std::optional<std::uint32_t> past;
  } cases[] = {
      {0, 0, std::nullopt},
      {0xFFFFFFFF, 0, std::nullopt},
      {0x1000000, 0, std::nullopt},
      {0x1000000, 1, 0x1000000},
      {0xFFFFFFFF, 1, 0xFFFFFFFF},
      {0xFFFFFF, 1, std::nullopt},
      {0xFFFFFF, 25, std::nullopt},
      {0xFFFFFF, 26, 0x1000018},
      {0, 16777225, std::nullopt},
      {0, 16777226, 0x1000009},
      {0, 4ULL << 30, 0x1000009},
      {0x1000, 16773125, std::nullopt},  // the last record starts at FFFFEC
      {0x1000, 16773126, 0x1000005},
      {0xFFFFF0, 25, std::nullopt},
      {0xFFFFF0, 26, 0x1000009},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_address_past_limit(c.address, c.length), c.past)
        << std::hex << c.address << " + " << std::dec << c.length;
  }
}

}  // namespace
