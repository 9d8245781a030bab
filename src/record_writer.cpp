#include "record_writer.h"

#include <cstring>
#include <string>

#include "messages.h"
#include "platform.h"

namespace mkload {

namespace {

// File-scope so that the program allocates nothing while converting and its
// memory does not grow with the input.
std::uint8_t record_buffer[block_bytes];
constexpr std::size_t output_buffer_size = records_length(block_bytes) + termination_record.size();
char output_buffer[output_buffer_size];

}  // namespace

WriteResult write_records(std::uint32_t object_offset, int input_fd, int output_fd, bool verbose) {
  if (verbose) {
    const std::string message = messages::placing_object_at(object_offset);
    if (!write_all(standard_output, message.data(), message.size())) {
      return {WriteFailure::write_messages};
    }
  }

  std::uint32_t address = object_offset;
  for (;;) {
    const auto got = read_block(input_fd, record_buffer, block_bytes);
    if (!got) {
      return {WriteFailure::read_input};
    }
    const std::size_t length = *got;

    const auto past_limit = first_address_past_limit(address, length);
    const std::size_t fitting = past_limit ? std::size_t{*past_limit - address} : length;
    std::size_t text = format_records(record_buffer, fitting, address, output_buffer);
    address += static_cast<std::uint32_t>(fitting);

    const bool at_end = length < block_bytes && !past_limit;
    if (at_end) {
      std::memcpy(output_buffer + text, termination_record.data(), termination_record.size());
      text += termination_record.size();
    }
    if (!write_all(output_fd, output_buffer, text)) {
      return {WriteFailure::write_output};
    }
    if (past_limit) {
      return {WriteFailure::address_past_limit, *past_limit};
    }
    if (at_end) {
      return {};
    }
  }
}

}  // namespace mkload
