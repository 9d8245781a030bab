// The conversion loop: writes every region of the file through raw
// descriptors, in address order, between the records that go before the
// data (an S0 header) and those that go after it (the count and end
// records, or Intel HEX's start and end-of-file records). Images are read in large blocks, fill is
// formatted from its pattern laid out in a block, and checksums are computed as their ranges pass
// by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record_format.h"
#include "record_layout.h"
#include "record_shape.h"
#include "regions.h"

namespace mkload {

// Input bytes read at most per block, and the characters of records that one
// block fills at most, whatever the shape: a block holds whole records, so
// that only the end of a region (and in Intel HEX the end of a 64 KiB page)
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

enum class WriteFailure {
  none,
  read_input,     // `image` could not be read
  write_output,   // the records could not be written
  input_changed,  // `image` gave more or fewer bytes than its size said were left
  problem,        // the regions cannot be written: `problem`
};

struct WriteOutcome {
  WriteFailure failure = WriteFailure::none;
  std::size_t image = 0;  // into the layout's images
  int error = 0;          // the system's error number of a failed read or write
  RegionProblem problem;
  // The regions as written; after a success every length in it is known.
  Plan plan;
};

// Converts the regions of `layout` into records on `output_fd`: the header
// record, each region's data records from its own first address, the count
// record and the end record, as the shape asks. Checksums stored before
// their range are computed first, reading their images again from where
// they start. An image of unknown length is read to its end and its length
// kept in `layout`; what that length decides is checked as soon as it is
// known. When an image passes its limit or runs into the next region, the
// records before the one that would are written, and nothing after them.
// No descriptor is closed.
WriteOutcome write_records(Layout& layout, int output_fd);

}  // namespace mkload
