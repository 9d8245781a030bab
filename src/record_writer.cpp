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
ImageResult write_image(const RecordShape& shape, const Image& image, std::size_t index,
                        std::uint64_t end, WriteFailure at_end, int output_fd) {
  const std::size_t block = block_bytes(shape);
  const std::size_t per_record = shape.bytes_per_record;
  ImageResult result;
  // 64 bits, so that the end of the address space is a number like any other.
  std::uint64_t& converted = result.converted;
  for (;;) {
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
    const std::uint64_t address = image.address + converted;

    // Blocks hold whole records, so the record that crosses the end lies in
    // this block: the whole records before it are written. An empty image
    // passes nothing, wherever it is placed; a non-empty one placed past
    // the width's last address has no room at all.
    const bool crosses = length != 0 && address + length > end;
    const std::uint64_t room = address < end ? end - address : 0;
    const std::size_t fitting =
        crosses ? static_cast<std::size_t>(room / per_record * per_record) : length;
    const std::size_t text = format_records(shape, record_buffer, fitting,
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
  if (shape.header && !write_text(output_fd, header_record(shape), outcome)) {
    return outcome;
  }

  const std::uint64_t width_end = std::uint64_t{last_address(shape.address_width)} + 1;
  std::uint64_t records = 0;
  bool wrote_s3_record = false;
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
    const ImageResult result = write_image(shape, image, i, end, at_end, output_fd);
    if (result.outcome.failure != WriteFailure::none) {
      return result.outcome;
    }
    records += data_records(shape, result.converted);
    wrote_s3_record = wrote_s3_record || writes_s3_record(shape, image.address, result.converted);
  }

  if (shape.count_record) {
    if (records > max_counted_records) {
      return {WriteFailure::too_many_records, 0, 0};
    }
    if (!write_text(output_fd, count_record(shape, records), outcome)) {
      return outcome;
    }
  }
  write_text(output_fd, end_record(shape, wrote_s3_record), outcome);
  return outcome;
}

}  // namespace mkload
