// The conversion loop: reads the input in large blocks and writes their
// records, then the end record, through raw descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_format.h"

namespace mkload {

// Input bytes per block: a whole number of records, so that only the end of
// the input makes a short record however the input hands its bytes over.
constexpr std::size_t records_per_block = 4096;
constexpr std::size_t block_bytes = records_per_block * bytes_per_record;

enum class WriteFailure {
  none,
  read_input,
  write_output,
  write_messages,        // the offset message, on standard output
  passes_address_space,  // a byte would land past address FFFFFFFF
};

// Converts everything `input_fd` delivers into records on `output_fd`, the
// first placed at `object_offset`, and ends them with the end record. When
// verbose it first prints the offset message on standard output. Neither
// descriptor is closed. The records before one that would pass address
// FFFFFFFF are written before that is reported, with no end record.
WriteFailure write_records(std::uint32_t object_offset, int input_fd, int output_fd, bool verbose);

}  // namespace mkload
