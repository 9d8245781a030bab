#include "record_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "srec_reader.h"

using mkload::Image;
using mkload::RecordShape;
using mkload::write_records;
using mkload::WriteFailure;

namespace {

RecordShape classic() {
  RecordShape shape;
  shape.line_end = mkload::LineEnd::lf;
  return shape;
}

const std::size_t block_bytes = mkload::block_bytes(classic());
const std::size_t records_per_block = mkload::records_per_block(classic());

// One image from a pipe or a device, in the classic shape.
WriteFailure write_one(std::uint32_t offset, int input_fd, int output_fd) {
  return write_records(classic(), {Image{input_fd, offset, false, 0}}, output_fd).failure;
}

using Bytes = std::vector<std::uint8_t>;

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
  std::FILE* file = std::tmpfile();
  ~Capture() { std::fclose(file); }
  int fd() const { return fileno(file); }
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
  int fds[2] = {-1, -1};
  std::thread thread;
  Feeder(const Bytes& bytes, std::size_t piece) {
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe");
    }
    // A writer that stops reading early must not end the tests.
    std::signal(SIGPIPE, SIG_IGN);
    thread = std::thread([this, &bytes, piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        if (write(fds[1], bytes.data() + at, size) != static_cast<ssize_t>(size)) {
          break;
        }
        if (at % (piece * 64) == 0) {
          std::this_thread::yield();
        }
      }
      close(fds[1]);
    });
  }
  ~Feeder() {
    close(fds[0]);
    thread.join();
  }
  int read_end() const { return fds[0]; }
};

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
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  Capture output;
  EXPECT_EQ(write_one(0, directory, output.fd()), WriteFailure::read_input);
  close(directory);
  EXPECT_EQ(output.text().find("S9"), std::string::npos);
}

TEST(WriteRecords, ReportsAWriteFailure) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Bytes bytes = random_bytes(100, 1);
  Feeder input(bytes, 100);
  EXPECT_EQ(write_one(0, input.read_end(), full), WriteFailure::write_output);
  close(full);
}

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
      EXPECT_EQ(write_one(c.offset, input.read_end(), output.fd()), WriteFailure::passes_limit)
          << std::hex << c.offset;
    }
    // The records before it were written, and no end record pretends to be an end.
    std::vector<SrecRecord> records;
    ASSERT_TRUE(read_srec(output.text(), records));
    EXPECT_EQ(records.size(), c.records_written) << std::hex << c.offset;
    std::uint64_t address = c.offset;
    for (const SrecRecord& record : records) {
      EXPECT_EQ(record.type, '3');
      EXPECT_EQ(record.address, address);
      EXPECT_EQ(record.data.size(), mkload::classic_bytes_per_record);
      address += record.data.size();
    }
  }
}

// A file in memory holding `bytes`, read from its start.
struct MemoryFile {
  std::FILE* file = std::tmpfile();
  explicit MemoryFile(const Bytes& bytes) {
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fflush(file);
    std::rewind(file);
  }
  ~MemoryFile() { std::fclose(file); }
  int fd() const { return fileno(file); }
};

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
        const std::vector<Image> images = {
            {boot_file.fd(), 0xFFF000, true, boot.size()},
            {app_pipe.read_end(), 0x1000000, false, 0},
            {config_file.fd(), 0x8000000, true, 0},
            {tail_pipe.read_end(), 0x8000000, false, 0},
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
  MemoryFile second_file(second);
  Capture output;
  mkload::WriteOutcome outcome;
  {
    Feeder input(first, 7);
    // The fourth record (75 to 99) would reach 0x1060, where the next starts.
    outcome = write_records(
        classic(), {{input.read_end(), 0x1000, false, 0}, {second_file.fd(), 0x105F, true, 10}},
        output.fd());
  }
  EXPECT_EQ(outcome.failure, WriteFailure::overlap);
  EXPECT_EQ(outcome.image, 0U);
  std::vector<SrecRecord> records;
  ASSERT_TRUE(read_srec(output.text(), records));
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
    EXPECT_EQ(write_records(classic(), {{file.fd(), 0, true, c.size_at_open}}, output.fd()).failure,
              c.failure)
        << c.size_at_open;
  }
}

}  // namespace
