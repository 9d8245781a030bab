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

RecordShape shape_of(std::size_t bytes_per_record, AddressWidth width,
                     LineEnd line_end = LineEnd::lf) {
  RecordShape shape;
  shape.bytes_per_record = bytes_per_record;
  shape.address_width = width;
  shape.line_end = line_end;
  return shape;
}

constexpr std::size_t classic_length = mkload::classic_bytes_per_record;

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
  RecordShape shape = classic();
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

      // Other shapes: each width with its own end record, other record
      // lengths and CR LF. Checked with srec_cat as an independent reader.
      {{0x01, 0x02}, 0, "S10500000102F7\nS9030000FC\n", shape_of(classic_length, AddressWidth::s1)},
      {{0x01, 0x02},
       0,
       "S2060000000102F6\nS804000000FB\n",
       shape_of(classic_length, AddressWidth::s2)},
      {{0x01, 0x02},
       0x8000000,
       "S307080000000102ED\nS70500000000FA\n",
       shape_of(classic_length, AddressWidth::s3)},
      {counting(10), 0,
       "S20800000000010203F1\r\nS20800000404050607DD\r\nS2060000080809E0\r\nS9030000FC\r\n",
       shape_of(4, AddressWidth::classic, LineEnd::crlf)},
      // The last S1 addresses.
      {{0xAA, 0xBB, 0xCC},
       0xFFFD,
       "S106FFFDAABBCCCC\nS9030000FC\n",
       shape_of(classic_length, AddressWidth::s1)},
      // One byte a record.
      {Bytes(3, 0x5A), 0x1234, "S10412345A5B\r\nS10412355A5A\r\nS10412365A59\r\nS9030000FC\r\n",
       shape_of(1, AddressWidth::s1, LineEnd::crlf)},
      // The last 16 bytes of the address space in one record.
      {counting(16), 0xFFFFFFF0,
       "S315FFFFFFF0000102030405060708090A0B0C0D0E0F85\r\nS70500000000FA\r\n",
       shape_of(16, AddressWidth::s3, LineEnd::crlf)},
      // Across a 64 KiB boundary, where the third address byte changes.
      {counting(40), 0xFFF0,
       "S22400FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FFC\n"
       "S20C0100102021222324252627C6\nS804000000FB\n",
       shape_of(32, AddressWidth::s2)},
      // The classic widening at 16 bytes a record.
      {counting(40), 0xFFFFF0,
       "S214FFFFF0000102030405060708090A0B0C0D0E0F85\n"
       "S31501000000101112131415161718191A1B1C1D1E1F71\n"
       "S30D010000102021222324252627C5\nS70500000000FA\n",
       shape_of(16, AddressWidth::classic)},
      {counting(70), 0x1FFFFFC0,
       "S3451FFFFFC0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324"
       "25262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3FFD\r\n"
       "S30B2000000040414243444545\r\nS70500000000FA\r\n",
       shape_of(64, AddressWidth::s3, LineEnd::crlf)},
  };
  for (const Example& e : examples) {
    EXPECT_EQ(convert(e.bytes, e.offset, e.shape), e.text)
        << e.bytes.size() << " bytes at " << e.offset << ", " << e.shape.bytes_per_record
        << " a record";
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
  // count field, length of the last record line (line end included)
  const RecordShape s1_crlf = shape_of(1, AddressWidth::s1, LineEnd::crlf);
  const RecordShape s2_16_crlf = shape_of(16, AddressWidth::s2, LineEnd::crlf);
  const RecordShape s3_longest = shape_of(mkload::max_bytes_per_record, AddressWidth::s3);
  const struct {
    std::uint32_t offset;
    std::size_t length;
    const char* last_count;
    std::size_t last_line;
    RecordShape shape = classic();
  } cases[] = {
      {0, 1, "05", 15},
      {0, 24, "1C", 61},
      {0, 25, "1D", 63},
      {0, 26, "05", 15},
      {0, 50, "1D", 63},
      {0, 74, "1C", 61},
      {0x1000000, 1, "06", 17},
      {0x1000000, 25, "1E", 65},
      {0xFFFFF0, 26, "06", 17},
      {0xFFFE, 2, "04", 14, s1_crlf},
      {0, 16, "14", 46, s2_16_crlf},
      {0, 17, "05", 16, s2_16_crlf},
      {0, 250, "FF", 515, s3_longest},
      {0, 499, "FE", 513, s3_longest},
      {0xFFFFFFFF - 500, 501, "06", 17, s3_longest},
  };
  for (const auto& c : cases) {
    const std::string text = convert(Bytes(c.length, 0x5A), c.offset, c.shape);
    const std::string records = text.substr(
        0, text.size() - end_record(c.shape, writes_s3_record(c.shape, c.offset, c.length)).size());
    const std::size_t previous_end = records.rfind('\n', records.size() - 2);
    const std::string last =
        records.substr(previous_end == std::string::npos ? 0 : previous_end + 1);
    EXPECT_EQ(last.substr(2, 2), c.last_count) << c.length << " at " << c.offset;
    EXPECT_EQ(last.size(), c.last_line) << c.length << " at " << c.offset;
    EXPECT_EQ(records.size(), records_length(c.shape, c.offset, c.length))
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

// An offset at which `length` bytes fit within the addresses of `width`:
// anywhere, close to the end of a 64 KiB page (where the third address
// byte changes), of a 16 MiB bank (where the classic record type changes,
// or where the top address byte of S3 records does), or of the width's
// whole range.
std::uint32_t random_offset(std::mt19937& random, std::size_t length, AddressWidth width,
                            int round) {
  const std::uint64_t range_end = std::uint64_t{mkload::last_address(width)} + 1;
  const std::uint64_t room = range_end - length;  // the last offset that fits
  constexpr unsigned page_bits = 16;
  constexpr unsigned bank_bits = 24;
  const auto before_end_of = [&](unsigned bits) {
    const std::uint64_t blocks = std::max<std::uint64_t>(range_end >> bits, 1);
    // Bank 0 on every other round: the classic type changes at its end.
    const std::uint64_t block = round % 2 == 1 ? 0 : random() % blocks;
    const std::uint64_t block_end = std::min((block + 1) << bits, range_end);
    const std::uint64_t back = random() % (length + 30) + 1;
    return block_end > back ? block_end - back : 0;
  };
  std::uint64_t offset = 0;
  switch (round % 4) {
    case 0:
      offset = random() % (room + 1);
      break;
    case 1:
      offset = before_end_of(page_bits);
      break;
    case 2:
      offset = before_end_of(bank_bits);
      break;
    default:
      offset = room - std::min<std::uint64_t>(room, random() % 30);
      break;
  }
  return static_cast<std::uint32_t>(std::min(offset, room));
}

// The record lengths where the paths change: the short ones, those that
// some paths are compiled for, and the lengths around the vectors of 16 and
// 32 bytes.
bool emphasised(std::size_t bytes_per_record) {
  constexpr std::size_t lengths[] = {16, 25, 32, 64, 250};
  constexpr std::size_t short_records = 8;
  return bytes_per_record <= short_records ||
         std::find(std::begin(lengths), std::end(lengths), bytes_per_record) != std::end(lengths) ||
         bytes_per_record % 16 <= 1 || bytes_per_record % 16 == 15;
}

RecordShape random_shape(std::mt19937& random, std::size_t bytes_per_record) {
  constexpr AddressWidth widths[] = {AddressWidth::classic, AddressWidth::s1, AddressWidth::s2,
                                     AddressWidth::s3};
  return shape_of(bytes_per_record, widths[random() % std::size(widths)],
                  random() % 2 == 0 ? LineEnd::lf : LineEnd::crlf);
}

// Every block path against the plain one-field-at-a-time formatter, for
// every record length in random widths, line ends, lengths and offsets.
// Input and output are allocated to their exact sizes, so that a path
// reading or writing past them shows under AddressSanitizer.
TEST(FormatRecords, EveryPathMatchesFieldByFieldFormatting) {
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
    for (std::size_t per_record = mkload::min_bytes_per_record;
         per_record <= mkload::max_bytes_per_record; ++per_record) {
      const int rounds = emphasised(per_record) ? 24 : 4;
      for (int round = 0; round < rounds; ++round) {
        const RecordShape shape = random_shape(random, per_record);
        // No record, a short one alone, and enough for vectors and what
        // they leave at the end.
        const std::size_t length = random() % (5 * per_record + 48);
        Bytes bytes(length);
        for (auto& b : bytes) {
          // All ones first: the largest sums.
          b = static_cast<std::uint8_t>(round == 0 ? 0xFF : random());
        }
        const std::uint32_t offset = random_offset(random, length, shape.address_width, round);

        std::string expected;
        char record[mkload::longest_record_length];
        for (std::size_t at = 0; at < length; at += per_record) {
          const std::size_t n = std::min(per_record, length - at);
          const auto address = offset + static_cast<std::uint32_t>(at);
          expected.append(record, format_data_record(shape, bytes.data() + at, n, address, record));
        }
        std::vector<char> text(records_length(shape, offset, length));
        const std::size_t written =
            format_records(path, shape, bytes.data(), length, offset, text.data());
        ASSERT_EQ(std::string(text.data(), written), expected)
            << "path " << static_cast<int>(path) << ", " << length << " bytes at " << std::hex
            << offset << std::dec << ", " << per_record << " a record, width "
            << static_cast<int>(shape.address_width) << ", line end "
            << static_cast<int>(shape.line_end);
      }
    }
  }
}

TEST(FormatRecords, ReadsBackToTheSameBytes) {
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    const RecordShape shape = random_shape(
        random, round % 3 == 0 ? classic_length : random() % mkload::max_bytes_per_record + 1);
    Bytes bytes(random() % 2000);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(random());
    }
    const std::uint32_t offset = random_offset(random, bytes.size(), shape.address_width, round);
    ASSERT_TRUE(is_conversion_of(convert(bytes, offset, shape), {{bytes, offset}}, shape))
        << bytes.size() << " bytes at " << offset << ", " << shape.bytes_per_record << " a record";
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
