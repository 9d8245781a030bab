#include "record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "expected_records.h"
#include "srec_reader.h"

using mkload::AddressWidth;
using mkload::end_record;
using mkload::format_data_record;
using mkload::format_records;
using mkload::FormatPath;
using mkload::LineEnd;
using mkload::object_passes_limit;
using mkload::records_length;
using mkload::RecordShape;
using mkload::writes_s3_record;

namespace {

// The classic file, with line feeds whatever the platform.
RecordShape classic() {
  RecordShape shape;
  shape.line_end = LineEnd::lf;
  return shape;
}

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t length, std::uint8_t first = 0) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// The whole output for `bytes` at `offset`: records, then the end record.
std::string convert(const Bytes& bytes, std::uint32_t offset,
                    const RecordShape& shape = classic()) {
  std::string text(records_length(shape, offset, bytes.size()), '?');
  const std::size_t written =
      format_records(shape, bytes.data(), bytes.size(), offset, text.data());
  EXPECT_EQ(written, text.size());
  return text + end_record(shape, writes_s3_record(shape, offset, bytes.size()));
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
      // Above 24 bits: S3 records with four address bytes, and the S7 end.
      {{0xAA, 0xBB}, 0x1000000, "S30701000000AABB92\nS70500000000FA\n"},
      {{0x01, 0x02, 0x03}, 0x8000000, "S30808000000010203E9\nS70500000000FA\n"},
      {{0xAA}, 0xFFFFFFFF, "S306FFFFFFFFAA53\nS70500000000FA\n"},
      {{}, 0x8000000, "S9030000FC\n"},
      // The type changes record by record: S2 up to FFFFFF, S3 from 1000000.
      {counting(50), 0xFFFFE7,
       "S21DFFFFE7000102030405060708090A0B0C0D0E0F101112131415161718D1\n"
       "S31E01000000191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303143\n"
       "S70500000000FA\n"},
      // The last 256 bytes of the address space.
      {counting(256), 0xFFFFFF00, std::string(last_256_records) + "S70500000000FA\n"},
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
    std::uint32_t offset;
    std::size_t length;
    const char* last_count;
    std::size_t last_line;
  } cases[] = {{0, 1, "05", 15},         {0, 24, "1C", 61},         {0, 25, "1D", 63},
               {0, 26, "05", 15},        {0, 50, "1D", 63},         {0, 74, "1C", 61},
               {0x1000000, 1, "06", 17}, {0x1000000, 25, "1E", 65}, {0xFFFFF0, 26, "06", 17}};
  for (const auto& c : cases) {
    const std::string text = convert(Bytes(c.length, 0x5A), c.offset);
    const std::string records = text.substr(
        0, text.size() -
               end_record(classic(), writes_s3_record(classic(), c.offset, c.length)).size());
    const std::size_t previous_end = records.rfind('\n', records.size() - 2);
    const std::string last =
        records.substr(previous_end == std::string::npos ? 0 : previous_end + 1);
    EXPECT_EQ(last.substr(2, 2), c.last_count) << c.length << " at " << c.offset;
    EXPECT_EQ(last.size(), c.last_line) << c.length << " at " << c.offset;
    EXPECT_EQ(records.size(), records_length(classic(), c.offset, c.length))
        << c.length << " at " << c.offset;
  }
}

std::vector<FormatPath> available_paths() {
  std::vector<FormatPath> paths;
  for (const FormatPath path :
       {FormatPath::scalar, FormatPath::sse2, FormatPath::avx2, FormatPath::neon}) {
    if (mkload::format_path_available(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

bool contains(const std::vector<FormatPath>& paths, FormatPath path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// An offset at which `length` bytes fit below the end of the address space:
// anywhere, or close to the end of a 16 MiB bank (where the record type
// changes, or where the top address byte of S3 records does), or to the very
// end.
std::uint32_t random_offset(std::mt19937& random, std::size_t length, int round) {
  const std::uint64_t room = mkload::address_space_end - length;
  switch (round % 3) {
    case 0:
      return static_cast<std::uint32_t>(random() % (room + 1));
    case 1: {
      const std::uint32_t bank = round % 2 == 1 ? 0 : static_cast<std::uint32_t>(random() % 255);
      const std::uint32_t bank_end = bank << 24 | mkload::max_s2_address;
      return bank_end - static_cast<std::uint32_t>(random() % (length + 30));
    }
    default:
      return static_cast<std::uint32_t>(room - random() % 30);
  }
}

// Every block path against the plain one-record-at-a-time formatter. Input
// and output are allocated to their exact sizes, so that a path reading or
// writing past them shows under AddressSanitizer.
TEST(FormatRecords, EveryPathMatchesRecordByRecordFormatting) {
  const std::vector<FormatPath> paths = available_paths();
  // A test that checked no path would pass by checking nothing.
  ASSERT_TRUE(contains(paths, FormatPath::scalar));
#if defined(__x86_64__)
  ASSERT_TRUE(contains(paths, FormatPath::sse2));
#endif
#if defined(__aarch64__)
  ASSERT_TRUE(contains(paths, FormatPath::neon));
#endif
  std::mt19937 random(12345);
  for (const FormatPath path : paths) {
    for (std::size_t length = 0; length <= 200; ++length) {
      for (int round = 0; round < 6; ++round) {
        Bytes bytes(length);
        for (auto& b : bytes) {
          b = static_cast<std::uint8_t>(round == 0 ? 0xFF : random());
        }
        const std::uint32_t offset = random_offset(random, length, round);
        const RecordShape shape = classic();
        std::string expected;
        char record[mkload::longest_record_length];
        for (std::size_t at = 0; at < length; at += shape.bytes_per_record) {
          const std::size_t n = std::min(shape.bytes_per_record, length - at);
          expected.append(record,
                          format_data_record(shape, bytes.data() + at, n,
                                             offset + static_cast<std::uint32_t>(at), record));
        }
        std::vector<char> text(records_length(shape, offset, length));
        const std::size_t written =
            format_records(path, shape, bytes.data(), length, offset, text.data());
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
    const std::uint32_t offset = random_offset(random, bytes.size(), round);
    ASSERT_TRUE(is_conversion_of(convert(bytes, offset), bytes, offset))
        << bytes.size() << " bytes at " << offset;
  }
}

TEST(ObjectPassesLimit, OnlyWhenAByteLandsPastFFFFFFFF) {
  const struct {
    std::uint32_t offset;
    std::uint64_t length;
    bool passes;
  } cases[] = {
      {0, 0, false},
      {0xFFFFFFFF, 0, false},
      {0xFFFFFFFF, 1, false},
      {0xFFFFFFFF, 2, true},
      {0xFFFFFF00, 256, false},
      {0xFFFFFF00, 257, true},
      {0, std::uint64_t{1} << 32, false},
      {0, (std::uint64_t{1} << 32) + 1, true},
      {1, std::uint64_t{1} << 32, true},
      {0x8000000, 0xF8000000, false},
      {0x8000000, 0xF8000001, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_passes_limit(AddressWidth::classic, c.offset, c.length), c.passes)
        << std::hex << c.offset << " + " << std::dec << c.length;
  }
}

TEST(EndRecord, S7OnlyAfterAnS3Record) {
  const std::string s9 = "S9030000FC\n";
  const std::string s7 = "S70500000000FA\n";
  const struct {
    std::uint32_t offset;
    std::uint64_t length;
    std::string end;
  } cases[] = {
      {0, 0, s9},         {0x1000000, 0, s9},  // no record at all
      {0, 16777225, s9},                       // the last record starts at FFFFF0
      {0, 16777226, s7},                       // one more starts at 1000009
      {0xFFFFFF, 25, s9},                      // one S2 record carrying bytes past FFFFFF
      {0xFFFFFF, 26, s7}, {0x1000000, 1, s7}, {0xFFFFFF00, 256, s7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(end_record(classic(), writes_s3_record(classic(), c.offset, c.length)), c.end)
        << std::hex << c.offset << " + " << std::dec << c.length;
  }
}

}  // namespace
