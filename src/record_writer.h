// The conversion loop: reads each image in large blocks and writes its
// records through raw descriptors, between the records that go before the
// data (an S0 header) and those that go after it (the count and end
// records, or Intel HEX's start and end-of-file records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record_format.h"
#include "record_layout.h"
#include "record_shape.h"

namespace mkload {

// Input bytes read at most per block, and the characters of records that one
// block fills at most, whatever the shape: a block holds whole records, so
// that only the end of an image (and in Intel HEX the end of a 64 KiB page)
// makes a short record however the input hands its bytes over. An Intel HEX
// record is three characters shorter than an S3 record of its length, which
// leaves room for the extended linear address records of the few pages that
// a block reaches.
constexpr std::size_t largest_block_bytes = 4096 * classic_bytes_per_record;
constexpr std::size_t block_text_capacity =
    4096 * record_length(s3_address_bytes, classic_bytes_per_record, LineEnd::crlf);

// The records of one block in this shape: as many as fit both limits.
constexpr std::size_t records_per_block(const RecordShape& shape) {
  const std::size_t by_input = largest_block_bytes / shape.bytes_per_record;
  const std::size_t by_text =
      block_text_capacity / record_length(s3_address_bytes, shape.bytes_per_record, shape.line_end);
  return by_input < by_text ? by_input : by_text;
}

constexpr std::size_t block_bytes(const RecordShape& shape) {
  return records_per_block(shape) * shape.bytes_per_record;
}

// One image to convert: its bytes come from `fd` and go to `address` on.
struct Image {
  int fd = -1;
  std::uint32_t address = 0;
  // A regular file's bytes from where it is read to its end, as found once it
  // was opened: reading more or fewer means it changed during the run.
  bool size_known = false;
  std::uint64_t size = 0;
};

enum class WriteFailure {
  none,
  read_input,        // `image` could not be read
  write_output,      // the records could not be written
  passes_limit,      // a byte of `image` would land past the width's last address
  overlap,           // `image` runs into the next image's start
  input_changed,     // `image` was of another length than when it was opened
  too_many_records,  // more data records than a count record can count
};

struct WriteOutcome {
  WriteFailure failure = WriteFailure::none;
  std::size_t image = 0;  // index into the images given
  int error = 0;          // the system's error number of a failed read or write
};

// Converts `images`, in ascending order of their addresses, into records on
// `output_fd`: the header record, each image's data records, the count record
// and the end record, as `shape` asks. Neither descriptor is closed. When an
// image passes its limit or runs into the next one, the records before the
// one that would are written, and nothing after them.
WriteOutcome write_records(const RecordShape& shape, const std::vector<Image>& images,
                           int output_fd);

}  // namespace mkload
