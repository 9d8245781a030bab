// libFuzzer target: write_records on any bytes at any offset, its output read
// back by the tests' own S-record reader. Every line must be a well-formed
// record with a good checksum, at most 25 bytes each, at contiguous
// addresses, S2 where it starts at or below FFFFFF and S3 above, giving back
// the input bytes, then S9, or S7 after any S3 record. An input that would
// pass address FFFFFFFF must stop at the first record that does, with the
// records before it written and no end record.
//
// Input: 4 bytes of offset (little endian), a mode byte, 3 bytes of length
// (little endian), then the data. The mode's low two bits choose how the
// offset is used, so that the S2/S3 boundary and the end of the address
// space come within reach of a short input. With bits 2 and 3 both set the
// data is repeated up to the length, so that an input can span the writer's
// blocks without a huge fuzz input; such runs are slow, so only a quarter of
// the mode bytes ask for one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record_writer.h"
#include "srec_reader.h"

namespace {

constexpr std::uint64_t past_24_bits = std::uint64_t{1} << 24;
constexpr std::uint64_t past_32_bits = std::uint64_t{1} << 32;
constexpr std::size_t header_bytes = 8;
// Two records into a second block: enough to see records stay whole across
// blocks and a boundary met in a later one, while a run stays short.
constexpr std::size_t longest_stretch = mkload::block_bytes + 50;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_writer: %s\n", what.c_str());
  std::abort();
}

std::uint32_t little_endian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) {
    value = value << 8 | bytes[i - 1];
  }
  return value;
}

// Two in-memory files, kept across runs and emptied for each.
struct Files {
  int input = memfd_create("fuzz-input", MFD_CLOEXEC);
  int output = memfd_create("fuzz-output", MFD_CLOEXEC);
};

void reset(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    fail("cannot empty a memory file");
  }
}

std::string read_all(int fd) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got < 0) {
      fail("cannot read the output back");
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_bytes) {
    return -1;  // not kept in the corpus
  }
  const std::uint32_t raw_offset = little_endian(data, 4);
  const std::uint8_t mode = data[4];
  const std::uint32_t stretch = little_endian(data + 5, 3);
  const std::vector<std::uint8_t> piece(data + header_bytes, data + size);

  std::uint32_t offset = raw_offset;
  switch (mode & 3) {
    case 0:  // anywhere
      break;
    case 1:  // just below the S2/S3 boundary: a short input crosses it
      offset = static_cast<std::uint32_t>(past_24_bits - 1 - raw_offset % 0x2000);
      break;
    case 2:  // within a stretched input's reach of the boundary
      offset = static_cast<std::uint32_t>(past_24_bits - 1 - raw_offset % longest_stretch);
      break;
    case 3:  // within a stretched input's reach of the end of the address space
      offset = static_cast<std::uint32_t>(past_32_bits - 1 - raw_offset % longest_stretch);
      break;
  }

  std::vector<std::uint8_t> bytes = piece;
  constexpr std::uint8_t stretch_bits = 0x0C;
  if ((mode & stretch_bits) == stretch_bits && !piece.empty()) {
    bytes.resize(stretch % (longest_stretch + 1));
    for (std::size_t i = piece.size(); i < bytes.size(); ++i) {
      bytes[i] = piece[i % piece.size()];
    }
  }

  static const Files files;
  if (files.input < 0 || files.output < 0) {
    fail("memfd_create failed");
  }
  reset(files.input);
  reset(files.output);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(files.input, bytes.data() + at, bytes.size() - at);
    if (put <= 0) {
      fail("cannot write the input");
    }
    at += static_cast<std::size_t>(put);
  }
  if (lseek(files.input, 0, SEEK_SET) != 0) {
    fail("cannot rewind the input");
  }

  const mkload::WriteFailure result =
      mkload::write_records(offset, files.input, files.output, false);
  const std::string text = read_all(files.output);

  // In 64 bits, so that nothing wraps at the end of the address space.
  if (offset + std::uint64_t{bytes.size()} <= past_32_bits) {
    if (result != mkload::WriteFailure::none) {
      fail("a conversion that fits failed");
    }
    const auto converted = is_conversion_of(text, bytes, offset);
    if (!converted) {
      fail(converted.message());
    }
    return 0;
  }

  if (result != mkload::WriteFailure::passes_address_space) {
    fail("an input past FFFFFFFF was not stopped");
  }
  std::vector<SrecRecord> written;
  const auto parsed = read_srec(text, written);
  if (!parsed) {
    fail(parsed.message());
  }
  // The whole records that end at or below FFFFFFFF.
  if (written.size() != (past_32_bits - offset) / 25) {
    fail("not every record before the end of the address space was written");
  }
  std::uint64_t address = offset;
  std::size_t at = 0;
  for (const SrecRecord& record : written) {
    const char type = address > 0xFFFFFF ? '3' : '2';
    if (record.type != type || record.address != address || record.data.size() != 25) {
      fail("a record before the end is wrong");
    }
    for (std::uint8_t byte : record.data) {
      if (byte != bytes[at++]) {
        fail("a byte before the end differs");
      }
    }
    address += 25;
  }
  return 0;
}
