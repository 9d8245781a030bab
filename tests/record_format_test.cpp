#include "record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "expected_records.h"
#include "ihex_reader.h"
#include "record_format_paths.h"
#include "srec_reader.h"

using mkload::AddressWidth;
using mkload::format_data_record;
using mkload::format_records;
using mkload::FormatPath;
using mkload::LineEnd;
using mkload::object_passes_limit;
using mkload::RecordFormat;
using mkload::records_after_data;
using mkload::records_text_length;
using mkload::RecordShape;
using mkload::RecordState;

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

// Intel HEX in its 32-bit form, or with AddressWidth::s1 its 16-bit form.
RecordShape ihex_of(std::size_t bytes_per_record, LineEnd line_end = LineEnd::lf,
                    AddressWidth width = AddressWidth::classic) {
  RecordShape shape = shape_of(bytes_per_record, width, line_end);
  shape.format = RecordFormat::ihex;
  return shape;
}

RecordShape with_start(RecordShape shape, std::uint32_t start) {
  shape.start_address = start;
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

// The data records of `bytes` at `offset` after `state`, which they update.
std::string data_records(const Bytes& bytes, std::uint32_t offset, const RecordShape& shape,
                         RecordState& state) {
  std::string text(records_text_length(shape, state, offset, bytes.size()), '?');
  const std::size_t written =
      format_records(shape, state, bytes.data(), bytes.size(), offset, text.data());
  EXPECT_EQ(written, text.size());
  return text;
}

// The whole output for `bytes` at `offset`: records, then the records after
// the data.
std::string convert(const Bytes& bytes, std::uint32_t offset,
                    const RecordShape& shape = classic()) {
  RecordState state;
  const std::string text = data_records(bytes, offset, shape, state);
  return text + records_after_data(shape, state);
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

// Worked out by hand, and where objcopy writes 04 records (every address at
// or above 100000) the same as its Intel HEX.
TEST(FormatRecords, IntelHexWorkedExamples) {
  const std::string end = ":00000001FF\n";
  const std::vector<Example> examples = {
      {{}, 0, end, ihex_of(16)},
      {{}, 0xFFFFFFFF, end, ihex_of(16)},
      {{'H', 'e', 'l', 'l', 'o'}, 0, ":0500000048656C6C6F07\n" + end, ihex_of(16)},
      // A record ends at a page's end; the next page's upper address bits
      // come first, and its records go on from its start.
      {counting(40), 0xFFF8,
       ":08FFF8000001020304050607E5\n"
       ":020000040001F9\n"
       ":1000000008090A0B0C0D0E0F1011121314151617F8\n"
       ":1000100018191A1B1C1D1E1F2021222324252627E8\n" +
           end,
       ihex_of(16)},
      // The last address there is.
      {{0xAA}, 0xFFFFFFFF, ":02000004FFFFFC\n:01FFFF00AA57\n" + end, ihex_of(16)},
      {counting(16), 0xFFFFFFF0,
       ":02000004FFFFFC\r\n:10FFF000000102030405060708090A0B0C0D0E0F89\r\n:00000001FF\r\n",
       ihex_of(16, LineEnd::crlf)},
      // The start linear address record before the end, 0 included.
      {{0x01, 0x02},
       0x08000000,
       ":020000040800F2\n:020000000102FB\n:0400000508000043AC\n" + end,
       with_start(ihex_of(16), 0x08000043)},
      {{0x01, 0x02}, 0, ":020000000102FB\n:0400000500000000F7\n" + end, with_start(ihex_of(16), 0)},
      // The 16-bit form up to FFFF.
      {{0xAA, 0xBB, 0xCC},
       0xFFFD,
       ":03FFFD00AABBCCD0\n" + end,
       ihex_of(16, LineEnd::lf, AddressWidth::s1)},
      {counting(10), 0,
       ":0400000000010203F6\r\n:0400040004050607E2\r\n:020008000809E5\r\n:00000001FF\r\n",
       ihex_of(4, LineEnd::crlf)},
      {Bytes(3, 0x5A), 0x1234, ":011234005A5F\r\n:011235005A5E\r\n:011236005A5D\r\n:00000001FF\r\n",
       ihex_of(1, LineEnd::crlf)},
      // 255 bytes a record, which S-records cannot carry, cut at a page's
      // end.
      {counting(300), 0x1FF80,
       ":020000040001F9\n"
       ":80FF8000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526"
       "2728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F5051"
       "52535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C"
       "7D7E7F41\n"
       ":020000040002F8\n"
       ":AC000000808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6"
       "A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1"
       "D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFC"
       "FDFEFF000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627"
       "28292A2BE2\n" +
           end,
       ihex_of(mkload::max_ihex_bytes_per_record)},
  };
  for (const Example& e : examples) {
    EXPECT_EQ(convert(e.bytes, e.offset, e.shape), e.text)
        << e.bytes.size() << " bytes at " << std::hex << e.offset << std::dec << ", "
        << e.shape.bytes_per_record << " a record";
  }
}

// The state carries the upper address bits and the count of data records
// from one call to the next: the writer's blocks and images each format
// their own records.
TEST(FormatRecords, IntelHexGivesUpperAddressBitsOnlyWhenTheyChange) {
  const RecordShape shape = ihex_of(16);
  const struct {
    std::uint16_t upper_before;
    std::uint32_t offset;
    std::size_t length;
    std::string text;
    std::uint16_t upper_after;
    std::uint64_t data_records;
  } cases[] = {
      {0, 0x100, 1, ":0101000000FE\n", 0, 1},
      {0x0800, 0x08000000, 1, ":0100000000FF\n", 0x0800, 1},
      {0x0800, 0x100, 1, ":020000040000FA\n:0101000000FE\n", 0, 1},
      {0x0001, 0x0001FFFF, 2, ":01FFFF000001\n:020000040002F8\n:0100000000FF\n", 0x0002, 2},
      // Nothing to write needs no address.
      {0x0800, 0x100, 0, "", 0x0800, 0},
  };
  for (const auto& c : cases) {
    RecordState state;
    state.upper_address = c.upper_before;
    state.data_records = 7;
    EXPECT_EQ(data_records(Bytes(c.length), c.offset, shape, state), c.text)
        << std::hex << c.upper_before << " then " << c.offset;
    EXPECT_EQ(state.upper_address, c.upper_after) << std::hex << c.offset;
    EXPECT_EQ(state.data_records, 7 + c.data_records) << std::hex << c.offset;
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
    RecordState state;
    const std::string records = data_records(Bytes(c.length, 0x5A), c.offset, c.shape, state);
    const std::size_t previous_end = records.rfind('\n', records.size() - 2);
    const std::string last =
        records.substr(previous_end == std::string::npos ? 0 : previous_end + 1);
    EXPECT_EQ(last.substr(2, 2), c.last_count) << c.length << " at " << c.offset;
    EXPECT_EQ(last.size(), c.last_line) << c.length << " at " << c.offset;
    EXPECT_EQ(records.size(), records_text_length(c.shape, RecordState{}, c.offset, c.length))
        << c.length << " at " << c.offset;
  }
}

std::vector<FormatPath> available_paths() {
  std::vector<FormatPath> paths;
  for (const FormatPath path :
       {FormatPath::portable, FormatPath::sse2, FormatPath::avx2, FormatPath::neon}) {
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
// byte changes, and an Intel HEX record is cut), of a 16 MiB bank (where
// the classic record type changes, or where the top address byte of S3
// records does), or of the width's whole range.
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

// S-records in any width, or Intel HEX in either form, with either line end.
RecordShape random_shape(std::mt19937& random, RecordFormat format, std::size_t bytes_per_record) {
  const LineEnd line_end = random() % 2 == 0 ? LineEnd::lf : LineEnd::crlf;
  if (format == RecordFormat::ihex) {
    return ihex_of(bytes_per_record, line_end,
                   random() % 4 == 0 ? AddressWidth::s1 : AddressWidth::classic);
  }
  constexpr AddressWidth widths[] = {AddressWidth::classic, AddressWidth::s1, AddressWidth::s2,
                                     AddressWidth::s3};
  return shape_of(bytes_per_record, widths[random() % std::size(widths)], line_end);
}

std::size_t longest_record(RecordFormat format) {
  return format == RecordFormat::ihex ? mkload::max_ihex_bytes_per_record
                                      : mkload::max_bytes_per_record;
}

// The data records of `bytes` at `offset` one by one from the field-by-field
// formatters, with Intel HEX's cuts at the end of every page and its
// extended linear address records, after `upper` was given.
std::string field_by_field(const RecordShape& shape, const Bytes& bytes, std::uint32_t offset,
                           std::uint16_t upper) {
  std::string text;
  char record[mkload::longest_record_length];
  const bool ihex = shape.format == RecordFormat::ihex;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto address = offset + static_cast<std::uint32_t>(at);
    std::size_t n = std::min(shape.bytes_per_record, bytes.size() - at);
    if (ihex) {
      if (address >> 16 != upper) {
        upper = static_cast<std::uint16_t>(address >> 16);
        const std::uint8_t upper_bytes[] = {static_cast<std::uint8_t>(upper >> 8),
                                            static_cast<std::uint8_t>(upper)};
        text.append(record,
                    mkload::format_ihex_record(4, 0, upper_bytes, 2, shape.line_end, record));
      }
      n = std::min<std::size_t>(n, 0x10000 - (address & 0xFFFF));
    }
    text.append(record, format_data_record(shape, bytes.data() + at, n, address, record));
    at += n;
  }
  return text;
}

// Every block path against the plain one-field-at-a-time formatters, for
// every record length of each format in random widths, line ends, lengths,
// offsets (many near the end of a page) and upper address bits given
// before. Input and output are allocated to their exact sizes, so that a
// path reading or writing past them shows under AddressSanitizer.
TEST(FormatRecords, EveryPathMatchesFieldByFieldFormatting) {
  const std::vector<FormatPath> paths = available_paths();
  // A test that checked no path would pass by checking nothing.
  ASSERT_TRUE(contains(paths, FormatPath::portable));
#if defined(__x86_64__)
  ASSERT_TRUE(contains(paths, FormatPath::sse2));
#endif
#if defined(__aarch64__)
  ASSERT_TRUE(contains(paths, FormatPath::neon));
#endif
  std::mt19937 random(12345);
  for (const FormatPath path : paths) {
    for (const RecordFormat format : {RecordFormat::srec, RecordFormat::ihex}) {
      for (std::size_t per_record = mkload::min_bytes_per_record;
           per_record <= longest_record(format); ++per_record) {
        const int rounds = emphasised(per_record) ? 24 : 4;
        for (int round = 0; round < rounds; ++round) {
          const RecordShape shape = random_shape(random, format, per_record);
          // No record, a short one alone, and enough for vectors and what
          // they leave at the end.
          const std::size_t length = random() % (5 * per_record + 48);
          Bytes bytes(length);
          for (auto& b : bytes) {
            // All ones first: the largest sums.
            b = static_cast<std::uint8_t>(round == 0 ? 0xFF : random());
          }
          const std::uint32_t offset = random_offset(random, length, shape.address_width, round);
          // The offset's own upper bits given before, or others.
          RecordState state;
          state.upper_address = static_cast<std::uint16_t>(
              random() % 2 == 0 ? offset >> 16 : random() % 3 * (offset >> 16));
          const std::string expected = field_by_field(shape, bytes, offset, state.upper_address);

          std::vector<char> text(records_text_length(shape, state, offset, length));
          const std::size_t written =
              format_records(path, shape, state, bytes.data(), length, offset, text.data());
          ASSERT_EQ(std::string(text.data(), written), expected)
              << "path " << static_cast<int>(path) << ", format " << static_cast<int>(format)
              << ", " << length << " bytes at " << std::hex << offset << std::dec << ", "
              << per_record << " a record, width " << static_cast<int>(shape.address_width)
              << ", line end " << static_cast<int>(shape.line_end);
          ASSERT_EQ(written, text.size());
        }
      }
    }
  }
}

TEST(FormatRecords, ReadsBackToTheSameBytes) {
  std::mt19937 random(2026);
  for (const RecordFormat format : {RecordFormat::srec, RecordFormat::ihex}) {
    for (int round = 0; round < 300; ++round) {
      const std::size_t per_record = round % 3 == 0
                                         ? (format == RecordFormat::ihex ? 16 : classic_length)
                                         : random() % longest_record(format) + 1;
      RecordShape shape = random_shape(random, format, per_record);
      Bytes bytes(random() % 2000);
      for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
      }
      const std::uint32_t offset = random_offset(random, bytes.size(), shape.address_width, round);
      if (round % 5 == 0 && (shape.address_width == AddressWidth::classic ||
                             shape.address_width == AddressWidth::s3)) {
        shape.start_address = static_cast<std::uint32_t>(random());
      }
      const std::string text = convert(bytes, offset, shape);
      if (format == RecordFormat::ihex) {
        ASSERT_TRUE(is_ihex_conversion_of(text, {{bytes, offset}}, shape))
            << bytes.size() << " bytes at " << offset << ", " << per_record << " a record";
      } else {
        ASSERT_TRUE(is_conversion_of(text, {{bytes, offset}}, shape))
            << bytes.size() << " bytes at " << offset << ", " << per_record << " a record";
      }
    }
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

TEST(RecordsAfterData, S7OnlyAfterAnS3Record) {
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
    RecordState state;
    data_records(Bytes(c.length), c.offset, classic(), state);
    EXPECT_EQ(records_after_data(classic(), state), c.end)
        << std::hex << c.offset << " + " << std::dec << c.length;
  }
}

TEST(RecordsAfterData, EveryFormatsOwn) {
  RecordShape counted = classic();
  counted.count_record = true;
  RecordShape header = classic();
  header.header = "HDR";
  const struct {
    RecordShape shape;
    std::uint64_t data_records;
    std::string before;
    std::string after;
  } cases[] = {
      {classic(), 3, "", "S9030000FC\n"},
      {header, 3, "S00600004844521B\n", "S9030000FC\n"},
      {counted, 0xFFFF, "", "S503FFFFFE\nS9030000FC\n"},
      {counted, 0x10000, "", "S604010000FA\nS9030000FC\n"},
      {with_start(counted, 0x08000043), 2, "", "S5030002FA\nS70508000043AF\n"},
      {ihex_of(16), 3, "", ":00000001FF\n"},
      {with_start(ihex_of(16, LineEnd::crlf), 0xFFFFFFFF), 3, "",
       ":04000005FFFFFFFFFB\r\n:00000001FF\r\n"},
  };
  for (const auto& c : cases) {
    RecordState state;
    state.data_records = c.data_records;
    EXPECT_EQ(mkload::records_before_data(c.shape), c.before);
    EXPECT_EQ(records_after_data(c.shape, state), c.after);
  }
}

}  // namespace
