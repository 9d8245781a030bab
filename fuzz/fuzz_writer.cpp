// libFuzzer target: write_records on any bytes at any offset in any shape
// of file, its output read back by the tests' own S-record or Intel HEX
// reader (the Intel HEX rules are in ihex_reader.h). Every
// line must be a well-formed record with a good checksum and the shape's
// line end: the header record when asked for, data records of the shape's
// length at contiguous addresses, of the width's type (classic: S2 where it
// starts at or below FFFFFF, S3 above), giving back the input bytes, the
// count record when asked for, then the end record of the width carrying the
// start address. An input that would pass the width's last address must
// stop at the first record that does, with the records before it written
// and nothing after them.
//
// Input: 4 bytes of offset (little endian), a mode byte, 3 bytes of length
// (little endian), with mode bit 4 two bytes of shape, then the data. The
// mode's low two bits choose how the offset is used, so that the S2/S3
// boundary and the width's last address come within reach of a short input.
// With bits 2 and 3 both set the data is repeated up to the length, so that
// an input can span the writer's blocks without a huge fuzz input; such runs
// are slow, so only a quarter of the mode bytes ask for one.
//
// With mode bit 5, four more bytes after the shape lay regions around the
// image: a fill pattern, the fill bytes before and after the image, and a
// checksum over all of them stored right after them (from the image as a
// pipe) or right before them (from the image as a regular file, read twice).
// The output must then hold the fill pieces, the image and the value, each
// a run of records of its own; a fill or a value past the width's last
// address must be refused before anything is written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "checksum.h"
#include "ihex_reader.h"
#include "record_writer.h"
#include "srec_reader.h"

namespace {

constexpr std::uint64_t past_24_bits = std::uint64_t{1} << 24;
constexpr std::size_t header_bytes = 8;
constexpr std::size_t shape_bytes = 2;
// Two records into a second block: enough to see records stay whole across
// blocks and a boundary met in a later one, while a run stays short.
constexpr std::size_t longest_stretch = mkload::largest_block_bytes + 50;

[[noreturn]] void fail(const std::string& what) {
  (void)std::fprintf(stderr, "fuzz_writer: %s\n", what.c_str());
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

// The shape of the file: the classic one, or with mode bit 4 set, one read
// from the two bytes after the header.
mkload::RecordShape shape_of(std::uint8_t mode, const std::uint8_t*& data, std::size_t& size) {
  mkload::RecordShape shape;
  shape.line_end = mkload::LineEnd::lf;
  constexpr std::uint8_t shaped = 0x10;
  if ((mode & shaped) == 0 || size < shape_bytes) {
    return shape;
  }
  shape.bytes_per_record = 1 + data[0] % mkload::max_bytes_per_record;
  const std::uint8_t bits = data[1];
  constexpr mkload::AddressWidth widths[] = {mkload::AddressWidth::classic,
                                             mkload::AddressWidth::s1, mkload::AddressWidth::s2,
                                             mkload::AddressWidth::s3};
  shape.address_width = widths[bits & 3];
  shape.line_end = (bits & 4) != 0 ? mkload::LineEnd::crlf : mkload::LineEnd::lf;
  if ((bits & 8) != 0) {
    shape.header = "fuzz";
  }
  shape.count_record = (bits & 0x10) != 0;
  if ((bits & 0x20) != 0) {
    // Within every width.
    shape.start_address = static_cast<std::uint32_t>(bits) << 8 | data[0];
  }
  if ((bits & 0x40) != 0) {
    // Intel HEX: the 16-bit form, or the 32-bit one; no header, no count,
    // no start address in the 16-bit form.
    shape.format = mkload::RecordFormat::ihex;
    shape.bytes_per_record = 1 + data[0] % mkload::max_ihex_bytes_per_record;
    if (shape.address_width == mkload::AddressWidth::s2) {
      shape.address_width = mkload::AddressWidth::classic;
    }
    shape.header.reset();
    shape.count_record = false;
    if (shape.address_width == mkload::AddressWidth::s1) {
      shape.start_address.reset();
    }
  }
  data += shape_bytes;
  size -= shape_bytes;
  return shape;
}

// The regions around the image that mode bit 5 asks for.
struct Regions {
  mkload::FillPattern pattern;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  mkload::ChecksumAlgorithm algorithm = mkload::ChecksumAlgorithm::crc32;
  mkload::ByteOrder order = mkload::ByteOrder::little_endian;
  bool value_first = false;
};
constexpr std::size_t regions_bytes = 4;

std::optional<Regions> regions_of(std::uint8_t mode, const std::uint8_t*& data, std::size_t& size) {
  constexpr std::uint8_t with_regions = 0x20;
  if ((mode & with_regions) == 0 || size < regions_bytes) {
    return std::nullopt;
  }
  Regions regions;
  const std::uint8_t seed = data[0];
  regions.pattern.size = 1 + seed % mkload::FillPattern::most_bytes;
  for (std::size_t i = 0; i < regions.pattern.size; ++i) {
    regions.pattern.bytes[i] = static_cast<std::uint8_t>(seed * (i + 1) + i);
  }
  regions.before = data[1];
  regions.after = data[2];
  const std::uint8_t choice = data[3];
  regions.algorithm =
      static_cast<mkload::ChecksumAlgorithm>(choice % std::size(mkload::checksum_catalogue));
  regions.order =
      (choice & 0x10) != 0 ? mkload::ByteOrder::big_endian : mkload::ByteOrder::little_endian;
  regions.value_first = (choice & 0x20) != 0;
  data += regions_bytes;
  size -= regions_bytes;
  return regions;
}

std::vector<std::uint8_t> fill_bytes(const mkload::FillPattern& pattern, std::uint64_t address,
                                     std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint64_t i = 0; i < length; ++i) {
    bytes[i] = pattern.at(static_cast<std::uint32_t>(address + i));
  }
  return bytes;
}

// Writes the image with the regions around it and checks what came out.
void check_regions(const mkload::RecordShape& shape, Regions regions, std::uint32_t offset,
                   const std::vector<std::uint8_t>& bytes, int input_fd, int output_fd) {
  const std::uint64_t width_last = mkload::last_address(shape.address_width);
  regions.before = std::min<std::uint32_t>(regions.before, offset);
  const std::uint64_t first = offset - regions.before;
  const std::uint64_t image_end = offset + std::uint64_t{bytes.size()};
  const std::uint64_t last = image_end + regions.after - 1;
  const std::size_t width = mkload::value_bytes(regions.algorithm);
  if (last < first || last > 0xFFFFFFFF) {
    return;
  }
  regions.value_first = regions.value_first && first >= width;

  mkload::Layout layout;
  layout.shape = shape;
  mkload::Image image;
  image.fd = input_fd;
  image.address = offset;
  // Read twice for a value before its range, so a file of known length.
  image.size_known = regions.value_first;
  image.size = regions.value_first ? bytes.size() : 0;
  layout.images = {image};
  mkload::FillSetting fill;
  fill.pattern = regions.pattern;
  fill.range =
      mkload::AddressRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
  layout.fills = {fill};
  mkload::ChecksumSetting checksum;
  checksum.algorithm = regions.algorithm;
  checksum.order = regions.order;
  checksum.first = static_cast<std::uint32_t>(first);
  checksum.last = static_cast<std::uint32_t>(last);
  if (regions.value_first) {
    checksum.address = static_cast<std::uint32_t>(first - width);
  }
  layout.checksums = {checksum};
  const std::uint64_t value_at = regions.value_first ? first - width : last + 1;

  const mkload::WriteOutcome result = mkload::write_records(layout, output_fd);
  const std::string text = read_all(output_fd);
  using Kind = mkload::RegionProblem::Kind;
  std::optional<Kind> refused;
  if (last > width_last) {
    refused = regions.value_first && image_end - 1 > width_last && !bytes.empty()
                  ? Kind::image_passes_limit
                  : Kind::fill_passes_limit;
  } else if (!regions.value_first && value_at > width_last) {
    refused = Kind::checksum_end_passes_limit;
  } else if (value_at + width - 1 > width_last) {
    refused = Kind::checksum_passes_limit;
  }
  if (refused) {
    if (result.failure != mkload::WriteFailure::problem || result.problem.kind != *refused ||
        !text.empty()) {
      fail("a region past the width's last address was not refused before writing");
    }
    return;
  }
  if (result.failure != mkload::WriteFailure::none) {
    fail("a conversion with regions that fit failed");
  }

  std::vector<std::uint8_t> covered = fill_bytes(regions.pattern, first, regions.before);
  covered.insert(covered.end(), bytes.begin(), bytes.end());
  const auto after = fill_bytes(regions.pattern, image_end, regions.after);
  covered.insert(covered.end(), after.begin(), after.end());
  mkload::Checksum sum(regions.algorithm);
  sum.update(covered.data(), covered.size());
  const mkload::StoredValue stored =
      mkload::stored_value(regions.algorithm, sum.value(), regions.order);
  const SrecImage value{{stored.bytes, stored.bytes + stored.size},
                        static_cast<std::uint32_t>(value_at)};

  std::vector<SrecImage> expected;
  if (regions.value_first) {
    expected.push_back(value);
  }
  if (bytes.empty()) {
    // The fill runs through an empty image.
    if (!covered.empty()) {
      expected.push_back({covered, static_cast<std::uint32_t>(first)});
    }
  } else {
    if (regions.before != 0) {
      expected.push_back(
          {fill_bytes(regions.pattern, first, regions.before), static_cast<std::uint32_t>(first)});
    }
    expected.push_back({bytes, offset});
    if (regions.after != 0) {
      expected.push_back({after, static_cast<std::uint32_t>(image_end)});
    }
  }
  if (!regions.value_first) {
    expected.push_back(value);
  }
  const auto converted = shape.format == mkload::RecordFormat::ihex
                             ? is_ihex_conversion_of(text, expected, shape)
                             : is_conversion_of(text, expected, shape);
  if (!converted) {
    fail(converted.message());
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
  data += header_bytes;
  size -= header_bytes;
  const mkload::RecordShape shape = shape_of(mode, data, size);
  const std::optional<Regions> regions = regions_of(mode, data, size);
  const std::vector<std::uint8_t> piece(data, data + size);

  // The first address past the width's last one.
  const std::uint64_t width_end = std::uint64_t{mkload::last_address(shape.address_width)} + 1;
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
    case 3:  // within a stretched input's reach of the width's last address
      offset = static_cast<std::uint32_t>(width_end - 1 - raw_offset % longest_stretch);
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

  if (regions) {
    check_regions(shape, *regions, offset, bytes, files.input, files.output);
    return 0;
  }

  // As from a pipe: the size is not known ahead, so a limit is met while
  // writing.
  mkload::Layout layout;
  layout.shape = shape;
  mkload::Image image;
  image.fd = files.input;
  image.address = offset;
  layout.images = {image};
  const mkload::WriteOutcome result = mkload::write_records(layout, files.output);
  const std::string text = read_all(files.output);

  // In 64 bits, so that nothing wraps at the end of the address space.
  const bool passes = !bytes.empty() && offset + std::uint64_t{bytes.size()} > width_end;
  if (!passes) {
    // Too few bytes here for more records than a count record can count.
    if (result.failure != mkload::WriteFailure::none) {
      fail("a conversion that fits failed");
    }
    const auto converted = shape.format == mkload::RecordFormat::ihex
                               ? is_ihex_conversion_of(text, {SrecImage{bytes, offset}}, shape)
                               : is_conversion_of(text, {SrecImage{bytes, offset}}, shape);
    if (!converted) {
      fail(converted.message());
    }
    return 0;
  }

  if (result.failure != mkload::WriteFailure::problem ||
      result.problem.kind != mkload::RegionProblem::Kind::image_passes_limit) {
    fail("an input past the width's last address was not stopped");
  }
  if (shape.format == mkload::RecordFormat::ihex) {
    // Every byte up to the last address, in whole records, and nothing after.
    const std::uint64_t fitting =
        mkload::bytes_in_whole_records(shape, offset, offset < width_end ? width_end - offset : 0);
    const std::vector<std::uint8_t> written(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(fitting));
    const auto converted = is_ihex_conversion_of(text, {SrecImage{written, offset}}, shape, false);
    if (!converted) {
      fail(converted.message());
    }
    return 0;
  }
  std::vector<SrecRecord> written;
  const auto parsed =
      read_srec(text, written, shape.line_end == mkload::LineEnd::crlf ? "\r\n" : "\n");
  if (!parsed) {
    fail(parsed.message());
  }
  if (shape.header) {
    if (written.empty() || written.front().type != '0') {
      fail("the header record is missing");
    }
    written.erase(written.begin());
  }
  // The whole records that end at or below the last address.
  const std::size_t per_record = shape.bytes_per_record;
  const std::uint64_t room = offset < width_end ? width_end - offset : 0;
  if (written.size() != room / per_record) {
    fail("not every record before the width's last address was written");
  }
  std::uint64_t address = offset;
  std::size_t at = 0;
  for (const SrecRecord& record : written) {
    if (record.address != address || record.data.size() != per_record) {
      fail("a record before the end is wrong");
    }
    for (std::uint8_t byte : record.data) {
      if (byte != bytes[at++]) {
        fail("a byte before the end differs");
      }
    }
    address += per_record;
  }
  return 0;
}
