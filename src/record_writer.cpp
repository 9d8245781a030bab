#include "record_writer.h"

#include <string>

#include "images.h"
#include "platform.h"

namespace mkload {

namespace {

// File-scope so that the program allocates nothing while converting and its
// memory does not grow with the input.
std::uint8_t record_buffer[largest_block_bytes];
char output_buffer[block_text_capacity];

struct ImageResult {
  WriteOutcome outcome;
  std::uint64_t converted = 0;
};

bool write_text(int output_fd, const std::string& text, WriteOutcome& outcome) {
  if (!write_all(output_fd, text.data(), text.size())) {
    outcome = {WriteFailure::write_output, 0, last_error()};
    return false;
  }
  return true;
}

// Converts one image. `end` is the first address its bytes may not reach:
// past the width's last address, or where the next image starts.
ImageResult write_image(const RecordShape& shape, RecordState& state, const Image& image,
                        std::size_t index, std::uint64_t end, WriteFailure at_end, int output_fd) {
  ImageResult result;
  // 64 bits, so that the end of the address space is a number like any other.
  std::uint64_t& converted = result.converted;
  for (;;) {
    // The records of a block start where the image's records would.
    const std::uint64_t block_address = image.address + converted;
    const auto block = static_cast<std::size_t>(bytes_in_records(
        shape, static_cast<std::uint32_t>(block_address), records_per_block(shape)));
    const auto got = read_block(image.fd, record_buffer, block);
    if (!got) {
      result.outcome = {WriteFailure::read_input, index, last_error()};
      return result;
    }
    const std::size_t length = *got;
    if (image.size_known && converted + length > image.size) {
      result.outcome = {WriteFailure::input_changed, index, 0};
      return result;
    }
    const std::uint64_t address = block_address;

    // Blocks hold whole records, so the record that crosses the end lies in
    // this block: the whole records before it are written. An empty image
    // passes nothing, wherever it is placed; a non-empty one placed past
    // the width's last address has no room at all.
    const bool crosses = length != 0 && address + length > end;
    const std::uint64_t room = address < end ? end - address : 0;
    const std::size_t fitting = crosses ? static_cast<std::size_t>(bytes_in_whole_records(
                                              shape, static_cast<std::uint32_t>(address), room))
                                        : length;
    const std::size_t text = format_records(shape, state, record_buffer, fitting,
                                            static_cast<std::uint32_t>(address), output_buffer);
    converted += fitting;
    if (!write_all(output_fd, output_buffer, text)) {
      result.outcome = {WriteFailure::write_output, index, last_error()};
      return result;
    }
    if (crosses) {
      result.outcome = {at_end, index, 0};
      return result;
    }
    if (length < block) {
      if (image.size_known && converted != image.size) {
        result.outcome = {WriteFailure::input_changed, index, 0};
      }
      return result;
    }
  }
}

}  // namespace

WriteOutcome write_records(const RecordShape& shape, const std::vector<Image>& images,
                           int output_fd) {
  WriteOutcome outcome;
  if (!write_text(output_fd, records_before_data(shape), outcome)) {
    return outcome;
  }

  const std::uint64_t width_end = std::uint64_t{last_address(shape.address_width)} + 1;
  RecordState state;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image& image = images[i];
    // Past the width's last address first: a byte there passes it, whatever
    // comes next.
    std::uint64_t end = width_end;
    WriteFailure at_end = WriteFailure::passes_limit;
    if (i + 1 < images.size() && images[i + 1].address < width_end) {
      end = images[i + 1].address;
      at_end = WriteFailure::overlap;
    }
    const ImageResult result = write_image(shape, state, image, i, end, at_end, output_fd);
    if (result.outcome.failure != WriteFailure::none) {
      return result.outcome;
    }
  }

  if (shape.count_record && state.data_records > max_counted_records) {
    return {WriteFailure::too_many_records, 0, 0};
  }
  write_text(output_fd, records_after_data(shape, state), outcome);
  return outcome;
}

}  // namespace mkload
