#include "record_writer.h"

#include <cstring>
#include <string>

#include "messages.h"
#include "platform.h"

namespace mkload {

namespace {

// File-scope so that the program allocates nothing while converting and its
// memory does not grow with the input. The text is sized for a block of S3
// records, the longer kind.
std::uint8_t record_buffer[block_bytes];
constexpr std::size_t output_buffer_size =
    records_length(max_s2_address + 1, block_bytes) + longest_end_record;
char output_buffer[output_buffer_size];

}  // namespace

WriteFailure write_records(std::uint32_t object_offset, int input_fd, int output_fd, bool verbose) {
  if (verbose) {
    const std::string message = messages::placing_object_at(object_offset);
    if (!write_all(standard_output, message.data(), message.size())) {
      return WriteFailure::write_messages;
    }
  }

  // 64 bits, so that the end of the address space is a number like any other.
  std::uint64_t converted = 0;
  for (;;) {
    const auto got = read_block(input_fd, record_buffer, block_bytes);
    if (!got) {
      return WriteFailure::read_input;
    }
    const std::size_t length = *got;
    const auto address = static_cast<std::uint32_t>(object_offset + converted);

    // Blocks hold whole records, so the record that passes the end lies in
    // this block: the whole records before it are written.
    const bool passes = object_passes_address_space(object_offset, converted + length);
    const std::size_t fitting =
        passes ? static_cast<std::size_t>((address_space_end - object_offset - converted) /
                                          bytes_per_record * bytes_per_record)
               : length;
    std::size_t text = format_records(record_buffer, fitting, address, output_buffer);
    converted += fitting;

    const bool at_end = length < block_bytes && !passes;
    if (at_end) {
      const std::string_view end = end_record(object_offset, converted);
      std::memcpy(output_buffer + text, end.data(), end.size());
      text += end.size();
    }
    if (!write_all(output_fd, output_buffer, text)) {
      return WriteFailure::write_output;
    }
    if (passes) {
      return WriteFailure::passes_address_space;
    }
    if (at_end) {
      return WriteFailure::none;
    }
  }
}

}  // namespace mkload
