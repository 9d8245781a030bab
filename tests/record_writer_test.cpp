/*
 * Tests for mkload::write_records, which turns images read from pipes or regular files into
 * S-records written to an output descriptor. Each test builds a Layout from a shape, a list of
 * images and optional fill and checksum settings. Capture collects the output in a temporary file,
 * and Feeder or MemoryFile supply the input. The text is then checked with is_conversion_of or
 * parsed back with read_srec. Pipe inputs arrive in pieces from a second thread, so the writer
 * must keep records whole across short reads and stop cleanly when input, output or layout goes
 * wrong.
 */
#include "record_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checksum.h"
#include "srec_reader.h"

using mkload::Image;
using mkload::Layout;
using mkload::RecordShape;
using mkload::WriteFailure;
using mkload::WriteOutcome;

namespace {

// Only the line end is set; every other field keeps RecordShape's defaults, which the tests call
// the classic shape.
RecordShape classic() {
  RecordShape shape;
  shape.line_end = mkload::LineEnd::lf;
  return shape;
}

// Derived once from the classic shape, so the cases below can sit exactly at, just past or across
// block boundaries without knowing the block size.
const std::size_t block_bytes = mkload::block_bytes(classic());
const std::size_t records_per_block = mkload::records_per_block(classic());

// With size_known false the writer learns the image's length only by reading to the end, which is
// how pipe inputs are described here.
Image image(int fd, std::uint32_t address, bool size_known = false, std::uint64_t size = 0) {
  Image image;
  image.fd = fd;
  image.address = address;
  image.size_known = size_known;
  image.size = size;
  return image;
}

// Empty fills and checksums by default, so most tests write plain images only.
WriteOutcome write_records(const RecordShape& shape, const std::vector<Image>& images,
                           int output_fd, const std::vector<mkload::FillSetting>& fills = {},
                           const std::vector<mkload::ChecksumSetting>& checksums = {}) {
  Layout layout;
  layout.shape = shape;
  layout.images = images;
  layout.fills = fills;
  layout.checksums = checksums;
  return mkload::write_records(layout, output_fd);
}

// One image from a pipe or a device, in the classic shape.
WriteFailure write_one(std::uint32_t offset, int input_fd, int output_fd) {
  return write_records(classic(), {image(input_fd, offset)}, output_fd).failure;
}

using Bytes = std::vector<std::uint8_t>;

// Seeded, so a failing case is reproducible; each draw keeps only its low byte.
Bytes random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// An unnamed temporary file to write the records into.
struct Capture {
  // Opened when the Capture is made; fd() shares its descriptor, so the writer's output lands in
  // this file.
  std::FILE* file = std::tmpfile();
  // Checking fclose here fails the test if the temporary file could not be closed cleanly.
  ~Capture() { EXPECT_EQ(std::fclose(file), 0); }
  int fd() const { return fileno(file); }
  // Reads through pread from offset 0, so the result does not depend on where the writer left the
  // file position. A read error ends the loop like end of file and returns what was read so far.
  std::string text() const {
    std::string content;
    char chunk[65536];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd(), chunk, sizeof chunk, at);
      if (got <= 0) {
        return content;
      }
      content.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
  }
};

// Feeds `bytes` into a pipe `piece` bytes at a time from another thread, the
// way a slow producer would.
struct Feeder {
  // fds[0] is the read end handed to the writer, fds[1] is written by the thread.
  int fds[2] = {-1, -1};
  std::thread thread;
  // The thread captures `bytes` by reference and `this` by pointer, so `bytes` must outlive the
  // Feeder and the Feeder must stay where it was built.
  Feeder(const Bytes& bytes, std::size_t piece) {
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe");
    }
    // A writer that stops reading early must not end the tests.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
      throw std::runtime_error("signal");
    }
    // A short or failed write, such as EPIPE once the read end is closed, stops the loop early
    // instead of blocking or retrying.
    thread = std::thread([this, &bytes, piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        if (write(fds[1], bytes.data() + at, size) != static_cast<ssize_t>(size)) {
          break;
        }
        // `at` is always a multiple of `piece`, so this yields on the first piece and on every
        // 64th after it, letting the writer see partial data.
        if (at % (piece * 64) == 0) {
          std::this_thread::yield();
        }
      }
      // Closing the write end is what the writer sees as end of input.
      close(fds[1]);
    });
  }
  // The read end is closed before the join, so a thread blocked on a full pipe gets an error and
  // exits instead of hanging the join.
  ~Feeder() {
    close(fds[0]);
    thread.join();
  }
  int read_end() const { return fds[0]; }
};

// Each case feeds `length` random bytes at `offset` in pieces of `piece` bytes and expects output
// that converts back to exactly those bytes.
TEST(WriteRecords, RecordsStayWholeWhateverTheReadsDeliver) {
  const struct {
    std::uint32_t offset;
    std::size_t length;
    std::size_t piece;
  } cases[] = {
      {0x2000, 0, 1},
      {0x2000, 1, 1},
      {0x2000, 24, 3},
      {0x2000, 25, 7},
      {0x2000, 1000, 1},
      {0x2000, 1001, 13},
      {0x2000, block_bytes, 4096},
      {0x2000, block_bytes + 1, 999},
      {0x2000, 3 * block_bytes + 17, 65536},
      // S2 records, then S3 records from the block where they begin.
      {static_cast<std::uint32_t>(0xFFFFFF - block_bytes), 2 * block_bytes + 3, 65536},
      // Up to the very last address.
      {0xFFFFFF00, 256, 7},
      {static_cast<std::uint32_t>(mkload::address_space_end - block_bytes - 30), block_bytes + 30,
       65536},
  };
  for (const auto& c : cases) {
    // The length doubles as the seed, so each case gets its own bytes.
    const Bytes bytes = random_bytes(c.length, static_cast<unsigned>(c.length));
    Capture output;
    {
      Feeder input(bytes, c.piece);
      EXPECT_EQ(write_one(c.offset, input.read_end(), output.fd()), WriteFailure::none);
    }
    EXPECT_TRUE(is_conversion_of(output.text(), bytes, c.offset))
        << c.length << " bytes at " << std::hex << c.offset << " in pieces of " << std::dec
        << c.piece;
  }
}

TEST(WriteRecords, ReportsAReadFailureInsteadOfAnEnd) {
  // Reading from a directory descriptor fails, which the writer must report as read_input and not
  // treat as end of input.
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  Capture output;
  EXPECT_EQ(write_one(0, directory, output.fd()), WriteFailure::read_input);
  close(directory);
  // No S9 text in the output means no closing record was written after the failed read.
  EXPECT_EQ(output.text().find("S9"), std::string::npos);
}

TEST(WriteRecords, ReportsAWriteFailure) {
  // Every write to /dev/full fails with "no space", so the first record written must surface as
  // write_output.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Bytes bytes = random_bytes(100, 1);
  Feeder input(bytes, 100);
  EXPECT_EQ(write_one(0, input.read_end(), full), WriteFailure::write_output);
  close(full);
}

// The counts assume 25-byte records. At 0xFFFFFFE7, one record of 25 bytes ends exactly at
// 0xFFFFFFFF, and the 26th byte would start past it. At 0xFFFFFF00, ten records cover 250 bytes,
// and the eleventh, holding the last 7 bytes, would pass the limit.
TEST(WriteRecords, StopsAtTheFirstRecordThatPassesFFFFFFFF) {
  const struct {
    std::uint32_t offset;
    std::size_t length;
    std::size_t records_written;
  } cases[] = {
      {0xFFFFFF00, 257, 10},
      {0xFFFFFFFF, 2, 0},
      {0xFFFFFFE7, 26, 1},
      // The record that passes lies in the second block.
      {static_cast<std::uint32_t>(mkload::address_space_end - block_bytes - 30), block_bytes + 50,
       records_per_block + 1},
  };
  for (const auto& c : cases) {
    const Bytes bytes = random_bytes(c.length, 7);
    Capture output;
    {
      Feeder input(bytes, 1000);
      const WriteOutcome outcome =
          write_records(classic(), {image(input.read_end(), c.offset)}, output.fd());
      EXPECT_EQ(outcome.failure, WriteFailure::problem) << std::hex << c.offset;
      EXPECT_EQ(outcome.problem.kind, mkload::RegionProblem::Kind::image_passes_limit);
    }
    // The records before it were written, and no end record pretends to be an end.
    std::vector<SrecRecord> records;
    ASSERT_TRUE(read_srec(output.text(), records));
    EXPECT_EQ(records.size(), c.records_written) << std::hex << c.offset;
    // A 64-bit counter, so adding the last record's length cannot wrap back below the offset being
    // checked.
    std::uint64_t address = c.offset;
    for (const SrecRecord& record : records) {
      // Every address here is above 24 bits, so every record written must be an S3 record.
      EXPECT_EQ(record.type, '3');
      EXPECT_EQ(record.address, address);
      EXPECT_EQ(record.data.size(), mkload::classic_bytes_per_record);
      address += record.data.size();
    }
  }
}

// A file in memory holding `bytes`, read from its start.
struct MemoryFile {
  // Its descriptor shares the stream's file offset, so flushing and rewinding make reads through
  // fd() start at the first byte.
  std::FILE* file = std::tmpfile();
  explicit MemoryFile(const Bytes& bytes) {
    // fwrite is skipped for an empty image; the file is then simply empty.
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
  }
  ~MemoryFile() { EXPECT_EQ(std::fclose(file), 0); }
  int fd() const { return fileno(file); }
};

// The loops cover record lengths from 1 byte to 250 bytes, each in both address widths, with a
// header, a count record, a start address and CRLF lines.
TEST(WriteRecords, SeveralImagesBetweenTheHeaderAndTheCount) {
  const Bytes boot = random_bytes(3000, 1);
  const Bytes app = random_bytes(block_bytes + 7, 2);
  const Bytes config = random_bytes(0, 3);
  const Bytes tail = random_bytes(1, 4);
  for (const std::size_t per_record :
       {std::size_t{1}, std::size_t{16}, std::size_t{25}, std::size_t{250}}) {
    for (const auto width : {mkload::AddressWidth::classic, mkload::AddressWidth::s3}) {
      RecordShape shape = classic();
      shape.bytes_per_record = per_record;
      shape.address_width = width;
      shape.header = "all of flash";
      shape.count_record = true;
      shape.start_address = 0x8000123;
      shape.line_end = mkload::LineEnd::crlf;
      MemoryFile boot_file(boot);
      MemoryFile app_file(app);
      MemoryFile config_file(config);
      Capture output;
      // Images as the run hands them over: in address order, the app from a pipe.
      {
        Feeder app_pipe(app, 4096);
        Feeder tail_pipe(tail, 1);
        // The boot image ends below 0x1000000, the first address above 24 bits, where the app
        // begins. The config image is known to be empty and shares 0x8000000 with the one-byte
        // tail, which the writer must accept.
        const std::vector<Image> images = {
            image(boot_file.fd(), 0xFFF000, true, boot.size()),
            image(app_pipe.read_end(), 0x1000000),
            image(config_file.fd(), 0x8000000, true, 0),
            image(tail_pipe.read_end(), 0x8000000),
        };
        EXPECT_EQ(write_records(shape, images, output.fd()).failure, WriteFailure::none);
      }
      EXPECT_TRUE(is_conversion_of(
          output.text(),
          {{boot, 0xFFF000}, {app, 0x1000000}, {config, 0x8000000}, {tail, 0x8000000}}, shape))
          << per_record << " bytes a record, width " << static_cast<int>(width);
    }
  }
}

TEST(WriteRecords, StopsWhereAPipeRunsIntoTheNextImage) {
  const Bytes first = random_bytes(100, 5);
  const Bytes second = random_bytes(10, 6);
  // The second image starts at 0x105F, inside the 100 bytes the pipe will deliver from 0x1000.
  MemoryFile second_file(second);
  Capture output;
  mkload::WriteOutcome outcome;
  {
    Feeder input(first, 7);
    // The fourth record (75 to 99) would reach 0x1060, where the next starts.
    outcome = write_records(
        classic(), {image(input.read_end(), 0x1000), image(second_file.fd(), 0x105F, true, 10)},
        output.fd());
  }
  EXPECT_EQ(outcome.failure, WriteFailure::problem);
  EXPECT_EQ(outcome.problem.kind, mkload::RegionProblem::Kind::images_overlap);
  // Index 1 is the second image, the one the pipe ran into.
  EXPECT_EQ(outcome.problem.index, 1U);
  EXPECT_EQ(outcome.problem.address, 0x105FU);
  std::vector<SrecRecord> records;
  ASSERT_TRUE(read_srec(output.text(), records));
  // Records start at 0x1000, 0x1019 and 0x1032; the third ends at 0x104A, short of 0x105F, so it
  // is the last one written.
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records.back().address, 0x1032U);
}

TEST(WriteRecords, AFileOfAnotherLengthThanWhenItWasOpenedHasChanged) {
  const Bytes bytes = random_bytes(block_bytes + 10, 7);
  const struct {
    std::uint64_t size_at_open;
    WriteFailure failure;
  } cases[] = {
      {bytes.size(), WriteFailure::none},
      {bytes.size() - 1, WriteFailure::input_changed},  // it grew
      {bytes.size() + 1, WriteFailure::input_changed},  // it shrank
      {10, WriteFailure::input_changed},
  };
  for (const auto& c : cases) {
    MemoryFile file(bytes);
    Capture output;
    // The file really holds bytes.size() bytes, so only a matching size_at_open passes; any other
    // value must be reported as input_changed.
    EXPECT_EQ(
        write_records(classic(), {image(file.fd(), 0, true, c.size_at_open)}, output.fd()).failure,
        c.failure)
        << c.size_at_open;
  }
}

// The pattern is copied into the setting's fixed byte array, so it must not be longer than that
// array. With no range, the fill covers the gaps between images.
mkload::FillSetting fill_of(const Bytes& pattern, std::optional<mkload::AddressRange> range = {}) {
  mkload::FillSetting fill;
  std::copy(pattern.begin(), pattern.end(), fill.pattern.bytes.begin());
  fill.pattern.size = pattern.size();
  fill.range = range;
  return fill;
}

// `length` bytes of `pattern` as it lies from `address` on.
Bytes pattern_at(const Bytes& pattern, std::uint32_t address, std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    // The pattern is aligned to absolute addresses, not to the start of the piece. A 3-byte
    // pattern starting at 0xFFF001, where 16773121 % 3 is 1, begins with pattern[1].
    bytes[i] = pattern[(address + i) % pattern.size()];
  }
  return bytes;
}

mkload::ChecksumSetting checksum_of(mkload::ChecksumAlgorithm algorithm, mkload::ByteOrder order,
                                    std::uint32_t first, std::optional<std::uint32_t> last,
                                    std::optional<std::uint32_t> address) {
  mkload::ChecksumSetting checksum;
  checksum.algorithm = algorithm;
  checksum.order = order;
  checksum.first = first;
  checksum.last = last;
  checksum.address = address;
  return checksum;
}

// The stored value of `bytes`, computed in one piece.
Bytes value_of(mkload::ChecksumAlgorithm algorithm, mkload::ByteOrder order, const Bytes& bytes) {
  // The expected value is computed over all the bytes at once, while the writer computes it across
  // reads of whatever size.
  mkload::Checksum sum(algorithm);
  sum.update(bytes.data(), bytes.size());
  const mkload::StoredValue stored = mkload::stored_value(algorithm, sum.value(), order);
  return {stored.bytes, stored.bytes + stored.size};
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Every fill piece starts a run of records of its own, with the pattern as
// it lies at its addresses, however long it is and whatever the record
// length: a block of fill is a slice of the pattern laid out once.
TEST(WriteRecords, EachFillPieceIsARunOfItsOwn) {
  const Bytes boot = random_bytes(3, 1);
  const Bytes app = random_bytes(block_bytes + 5, 2);
  for (const Bytes& pattern : {Bytes{0xFF}, Bytes{0x00, 0xBE}, Bytes{1, 2, 3}, Bytes{1, 2, 3, 4}}) {
    for (const std::size_t per_record : {std::size_t{7}, std::size_t{16}, std::size_t{25}}) {
      RecordShape shape = classic();
      shape.bytes_per_record = per_record;
      shape.count_record = true;
      MemoryFile boot_file(boot);
      MemoryFile app_file(app);
      Capture output;
      // A ranged fill before, between and after, over more than a block.
      const std::uint32_t first = 0xFFF001;
      const std::uint32_t app_at = 0x1000003 + 3 * block_bytes;
      const std::uint32_t last = static_cast<std::uint32_t>(app_at + app.size() + 6);
      // The images are listed app first, though boot lies lower, and the expected output is still
      // in address order.
      const WriteOutcome outcome =
          write_records(shape,
                        {image(app_file.fd(), app_at, true, app.size()),
                         image(boot_file.fd(), 0x1000000, true, boot.size())},
                        output.fd(), {fill_of(pattern, mkload::AddressRange{first, last})});
      ASSERT_EQ(outcome.failure, WriteFailure::none);
      const std::uint32_t after_app = static_cast<std::uint32_t>(app_at + app.size());
      EXPECT_TRUE(
          is_conversion_of(output.text(),
                           {{pattern_at(pattern, first, 0x1000000 - first), first},
                            {boot, 0x1000000},
                            {pattern_at(pattern, 0x1000003, app_at - 0x1000003), 0x1000003},
                            {app, app_at},
                            {pattern_at(pattern, after_app, last - after_app + 1), after_app}},
                           shape))
          << pattern.size() << "-byte pattern, " << per_record << " bytes a record";
    }
  }
}

TEST(WriteRecords, ChecksumsAfterAndBeforeTheirRange) {
  using mkload::ByteOrder;
  using mkload::ChecksumAlgorithm;
  const Bytes app = random_bytes(2 * block_bytes + 11, 3);
  const std::uint32_t app_at = 0x8004000;
  const std::uint32_t app_end = static_cast<std::uint32_t>(app_at + app.size());
  // Pads from the end of the app up to 0x803FFFB, the byte before the CRC-32 stored at 0x803FFFC.
  const Bytes pad = pattern_at({0xFF}, app_end, 0x8040000 - 4 - app_end);
  // The application, padded up to the CRC in the region's last four bytes;
  // a CRC-16 of the region before it; and a sum of both CRCs' region after.
  const Bytes region = joined({app, pad});
  const Bytes crc32 = value_of(ChecksumAlgorithm::crc32, ByteOrder::little_endian, region);
  const Bytes crc16 = value_of(ChecksumAlgorithm::crc16_ccitt, ByteOrder::big_endian, region);
  // The sum's range runs to 0x803FFFF, so it covers the CRC-32's stored bytes as well as the
  // region.
  const Bytes sum =
      value_of(ChecksumAlgorithm::sum32_negated, ByteOrder::big_endian, joined({region, crc32}));
  for (const bool from_pipe : {false, true}) {
    MemoryFile app_file(app);
    Capture output;
    WriteOutcome outcome;
    // The sum has no address of its own, and the test expects it right after its range, at
    // 0x8040000.
    const std::vector<mkload::ChecksumSetting> checksums = {
        checksum_of(ChecksumAlgorithm::crc32, ByteOrder::little_endian, app_at, 0x803FFFB,
                    0x803FFFC),
        checksum_of(ChecksumAlgorithm::sum32_negated, ByteOrder::big_endian, app_at, 0x803FFFF,
                    std::nullopt),
    };
    {
      Feeder app_pipe(app, 4096);
      // Both inputs hold the same bytes: a pipe of unknown length and a regular file of known
      // length.
      const Image app_image = from_pipe ? image(app_pipe.read_end(), app_at)
                                        : image(app_file.fd(), app_at, true, app.size());
      outcome =
          write_records(classic(), {app_image}, output.fd(),
                        {fill_of({0xFF}, mkload::AddressRange{app_at, 0x803FFFB})}, checksums);
    }
    ASSERT_EQ(outcome.failure, WriteFailure::none) << from_pipe;
    EXPECT_TRUE(is_conversion_of(
        output.text(), {{app, app_at}, {pad, app_end}, {crc32, 0x803FFFC}, {sum, 0x8040000}},
        classic()))
        << from_pipe;
  }
  {
    // Before its range, from a regular file read twice.
    MemoryFile app_file(app);
    Capture output;
    const WriteOutcome outcome =
        write_records(classic(), {image(app_file.fd(), app_at, true, app.size())}, output.fd(),
                      {fill_of({0xFF}, mkload::AddressRange{app_at, 0x803FFFB})},
                      {checksum_of(ChecksumAlgorithm::crc16_ccitt, ByteOrder::big_endian, app_at,
                                   0x803FFFB, app_at - 2)});
    ASSERT_EQ(outcome.failure, WriteFailure::none);
    EXPECT_TRUE(is_conversion_of(output.text(),
                                 {{crc16, app_at - 2}, {app, app_at}, {pad, app_end}}, classic()));
  }
}

TEST(WriteRecords, AnEmptyPipeInAFillLeavesOnePiece) {
  const Bytes boot = random_bytes(10, 4);
  const Bytes tail = random_bytes(1, 5);
  // The fill has no range, so it fills the gaps between 0x100 and the tail at 0x140, with the
  // pipe's bytes, if any, at 0x120.
  for (const std::size_t pipe_bytes : {std::size_t{0}, std::size_t{7}}) {
    const Bytes piped = random_bytes(pipe_bytes, 6);
    MemoryFile boot_file(boot);
    MemoryFile tail_file(tail);
    Capture output;
    WriteOutcome outcome;
    {
      Feeder input(piped, 3);
      outcome =
          write_records(classic(),
                        {image(boot_file.fd(), 0x100, true, boot.size()),
                         image(input.read_end(), 0x120), image(tail_file.fd(), 0x140, true, 1)},
                        output.fd(), {fill_of({0xFF})});
    }
    ASSERT_EQ(outcome.failure, WriteFailure::none);
    // An empty pipe leaves one gap of 0x140 - 0x10A = 0x36 bytes. Seven piped bytes split it into
    // 0x16 bytes before 0x120 and 0x19 bytes from 0x127.
    const std::vector<SrecImage> expected =
        pipe_bytes == 0
            ? std::vector<SrecImage>{{boot, 0x100}, {Bytes(0x36, 0xFF), 0x10A}, {tail, 0x140}}
            : std::vector<SrecImage>{{boot, 0x100},
                                     {Bytes(0x16, 0xFF), 0x10A},
                                     {piped, 0x120},
                                     {Bytes(0x19, 0xFF), 0x127},
                                     {tail, 0x140}};
    EXPECT_TRUE(is_conversion_of(output.text(), expected, classic())) << pipe_bytes;
    // The plan written is the one the map shows.
    ASSERT_EQ(outcome.plan.regions.size(), expected.size() + (pipe_bytes == 0 ? 1 : 0));
  }
}

TEST(WriteRecords, APipeStopsAtAChecksumValue) {
  const Bytes bytes = random_bytes(100, 8);
  Capture output;
  WriteOutcome outcome;
  {
    Feeder input(bytes, 7);
    // The CRC-32 covers 0x1000 to 0x1031 and is stored from 0x1032, inside the 100 bytes the pipe
    // delivers.
    outcome =
        write_records(classic(), {image(input.read_end(), 0x1000)}, output.fd(), {},
                      {checksum_of(mkload::ChecksumAlgorithm::crc32,
                                   mkload::ByteOrder::little_endian, 0x1000, 0x1031, 0x1032)});
  }
  EXPECT_EQ(outcome.failure, WriteFailure::problem);
  EXPECT_EQ(outcome.problem.kind, mkload::RegionProblem::Kind::checksum_overlap);
  EXPECT_EQ(outcome.problem.address, 0x1032U);
  std::vector<SrecRecord> records;
  ASSERT_TRUE(read_srec(output.text(), records));
  // The range is 50 bytes, exactly two 25-byte records; the third would start at 0x1032, on the
  // stored value.
  EXPECT_EQ(records.size(), 2U);
}

}  // namespace
