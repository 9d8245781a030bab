#include "record_writer.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "checksum.h"
#include "platform.h"

namespace mkload {

namespace {

// File-scope so that the program allocates nothing per block and its
// memory does not grow with the input.
std::uint8_t record_buffer[largest_block_bytes];
// The first block of an image of unknown length, read ahead of its turn.
std::uint8_t peeked_buffer[largest_block_bytes];
char output_buffer[block_text_capacity];
// A fill pattern laid out from address 0, a pattern's length longer than a
// block, so that a block of fill starting at any address is a slice of it.
std::uint8_t fill_buffer[largest_block_bytes + FillPattern::most_bytes];

constexpr std::uint64_t no_last = ~std::uint64_t{0};

class Writer {
 public:
  Writer(Layout& layout, int output_fd)
      : layout_(layout), shape_(layout.shape), output_fd_(output_fd), block_(block_bytes(shape_)) {
    sums_.reserve(layout.checksums.size());
    std::transform(layout.checksums.begin(), layout.checksums.end(), std::back_inserter(sums_),
                   [](const ChecksumSetting& setting) { return Checksum(setting.algorithm); });
    values_.resize(layout.checksums.size());
  }

  WriteOutcome write() {
    if (!replan() || !compute_ahead()) {
      return finish();
    }
    if (!write_text(records_before_data(shape_))) {
      return finish();
    }
    if (!write_regions()) {
      return finish();
    }
    if (shape_.count_record && state_.data_records > max_counted_records) {
      outcome_.failure = WriteFailure::problem;
      outcome_.problem.kind = RegionProblem::Kind::too_many_records;
      return finish();
    }
    (void)write_text(records_after_data(shape_, state_));
    return finish();
  }

 private:
  Layout& layout_;
  const RecordShape& shape_;
  int output_fd_;
  std::size_t block_;
  Plan plan_;
  std::vector<Checksum> sums_;  // each checksum computed as its range passes
  std::vector<std::optional<std::uint32_t>> values_;
  // What the records written so far mean for those after them.
  RecordState state_;
  FillPattern laid_out_;  // what fill_buffer holds
  // The first block of an image of unknown length, read before the regions
  // ahead of it were written.
  std::optional<std::size_t> peeked_image_;
  std::size_t peeked_bytes_ = 0;
  WriteOutcome outcome_;

  bool write_regions() {
    // The regions before an image of unknown length stay as planned only
    // if it holds a byte: a fill piece up to it would otherwise go on.
    const bool emptiness_matters = !layout_.fills.empty() || !layout_.checksums.empty();
    for (std::size_t at = 0; at < plan_.regions.size();) {
      bool replanned = false;
      if (emptiness_matters && !peek_before(at, replanned)) {
        return false;
      }
      if (replanned) {
        continue;
      }
      const Region region = plan_.regions[at];
      if (!write_region(region)) {
        return false;
      }
      if (region.kind == Region::Kind::image && !region.size_known) {
        // Its length decides what comes after it: the regions are made again.
        if (!replan()) {
          return false;
        }
        at = index_of_image(region.source);
      }
      ++at;
    }
    return true;
  }

  bool write_region(const Region& region) {
    switch (region.kind) {
      case Region::Kind::image:
        return write_image(region);
      case Region::Kind::fill:
        return write_fill(region);
      case Region::Kind::checksum:
        return write_value(region);
    }
    return false;
  }

  WriteOutcome finish() {
    outcome_.plan = std::move(plan_);
    return std::move(outcome_);
  }

  bool fail(WriteFailure failure, std::size_t image, int error) {
    outcome_.failure = failure;
    outcome_.image = image;
    outcome_.error = error;
    return false;
  }

  bool replan() {
    Planning planning = plan_regions(layout_);
    if (planning.problem) {
      outcome_.failure = WriteFailure::problem;
      outcome_.problem = *planning.problem;
      return false;
    }
    plan_ = std::move(planning.plan);
    return true;
  }

  std::size_t index_of_image(std::size_t source) const {
    for (std::size_t at = 0; at < plan_.regions.size(); ++at) {
      const Region& region = plan_.regions[at];
      if (region.kind == Region::Kind::image && region.source == source) {
        return at;
      }
    }
    return plan_.regions.size();
  }

  bool write_text(const std::string& text) {
    if (!write_all(output_fd_, text.data(), text.size())) {
      return fail(WriteFailure::write_output, 0, last_error());
    }
    return true;
  }

  // Records of `length` bytes (a whole number of records, but at the end of
  // a region) at `address`, continuing the region's run of records.
  bool put(const std::uint8_t* data, std::size_t length, std::uint64_t address) {
    const auto start = static_cast<std::uint32_t>(address);
    const std::size_t text = format_records(shape_, state_, data, length, start, output_buffer);
    if (!write_all(output_fd_, output_buffer, text)) {
      return fail(WriteFailure::write_output, 0, last_error());
    }
    return true;
  }

  // The bytes at `address` pass every checksum whose range holds them and
  // whose value is not known already.
  void feed(const std::uint8_t* data, std::size_t length, std::uint64_t address) {
    for (std::size_t k = 0; k < sums_.size(); ++k) {
      if (plan_.checksums[k].ahead) {
        continue;
      }
      const PlacedChecksum& placed = plan_.checksums[k];
      // While "end" is not known, every byte written lies at or below it.
      const std::uint64_t last = placed.last.value_or(no_last);
      const std::uint64_t first = std::max(placed.first, address);
      const std::uint64_t end = std::min(last, address + length - 1) + 1;
      if (length != 0 && first < end) {
        sums_[k].update(data + (first - address), static_cast<std::size_t>(end - first));
      }
    }
  }

  // A slice of fill_buffer that holds `pattern` from `address` on.
  const std::uint8_t* fill_at(const FillPattern& pattern, std::uint64_t address) {
    if (pattern.size != laid_out_.size || pattern.bytes != laid_out_.bytes) {
      // Copied from the start, each copy a whole number of patterns so that
      // the bytes stay in step with the addresses; doubled up to a short
      // stretch first, and copied in stretches that short from there, which
      // the library copies with vector moves rather than byte by byte.
      constexpr std::size_t short_stretch = 1024;
      std::copy_n(pattern.bytes.begin(), pattern.size, fill_buffer);
      std::size_t stretch = pattern.size;
      for (; stretch < short_stretch; stretch *= 2) {
        std::copy_n(fill_buffer, stretch, fill_buffer + stretch);
      }
      for (std::size_t laid = stretch; laid < sizeof fill_buffer; laid += stretch) {
        std::copy_n(fill_buffer, std::min(stretch, sizeof fill_buffer - laid), fill_buffer + laid);
      }
      laid_out_ = pattern;
    }
    return fill_buffer + address % pattern.size;
  }

  // The bytes of a block of records from `address`, where a region's
  // records run on: whole records, which in Intel HEX end at every page's
  // end.
  std::size_t block_at(std::uint64_t address) const {
    return static_cast<std::size_t>(
        bytes_in_records(shape_, static_cast<std::uint32_t>(address), records_per_block(shape_)));
  }

  bool write_fill(const Region& region) {
    const FillPattern& pattern = layout_.fills[region.source].pattern;
    for (std::uint64_t done = 0; done < region.size;) {
      const std::uint64_t address = region.first + done;
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_at(address), region.size - done));
      const std::uint8_t* data = fill_at(pattern, address);
      if (!put(data, length, address)) {
        return false;
      }
      feed(data, length, address);
      done += length;
    }
    return true;
  }

  StoredValue stored(std::size_t k) {
    if (!values_[k]) {
      values_[k] = sums_[k].value();
    }
    const ChecksumSetting& setting = layout_.checksums[k];
    return stored_value(setting.algorithm, *values_[k], setting.order);
  }

  bool write_value(const Region& region) {
    const StoredValue value = stored(region.source);
    if (!put(value.bytes, value.size, region.first)) {
      return false;
    }
    feed(value.bytes, value.size, region.first);
    return true;
  }

  // Before writing a region ahead of the first image of unknown length, that
  // image's first block is read: whether it is empty decides the regions.
  bool peek_before(std::size_t at, bool& replanned) {
    replanned = false;
    auto unknown = std::find_if(plan_.regions.begin() + static_cast<std::ptrdiff_t>(at),
                                plan_.regions.end(), [](const Region& region) {
                                  return region.kind == Region::Kind::image && !region.size_known;
                                });
    if (unknown == plan_.regions.end() ||
        unknown == plan_.regions.begin() + static_cast<std::ptrdiff_t>(at) ||
        peeked_image_ == unknown->source) {
      return true;
    }
    const std::size_t source = unknown->source;
    Image& image = layout_.images[source];
    const std::size_t block = block_at(image.address);
    const auto got = read_block(image.fd, peeked_buffer, block);
    if (!got) {
      return fail(WriteFailure::read_input, source, last_error());
    }
    peeked_image_ = source;
    peeked_bytes_ = *got;
    image.size = *got;
    // A short block is the whole image.
    image.size_known = *got < block;
    replanned = true;
    return replan();
  }

  // The next block of an image: the one read ahead of its turn, if any.
  std::optional<std::size_t> next_block(const Region& region, std::size_t block, bool& first,
                                        const std::uint8_t*& data) {
    const bool peeked = first && peeked_image_ == region.source;
    first = false;
    if (peeked) {
      data = peeked_buffer;
      return peeked_bytes_;
    }
    data = record_buffer;
    const auto got = read_block(layout_.images[region.source].fd, record_buffer, block);
    if (!got) {
      (void)fail(WriteFailure::read_input, region.source, last_error());
    }
    return got;
  }

  bool write_image(const Region& region) {
    const Image& image = layout_.images[region.source];
    // Past the width's last address first: a byte there passes it, whatever
    // comes next. An image of unknown length stops where its room ends.
    std::uint64_t end = std::uint64_t{last_address(shape_.address_width)} + 1;
    RegionProblem at_end = problem_at(RegionProblem::Kind::image_passes_limit, region);
    if (!region.size_known) {
      end = region.room_end;
      at_end = region.at_room_end;
    }
    std::uint64_t converted = 0;
    bool first = true;
    for (;;) {
      const std::uint64_t address = image.address + converted;
      const std::size_t block = block_at(address);
      const std::uint8_t* data = nullptr;
      const auto got = next_block(region, block, first, data);
      if (!got) {
        return false;
      }
      const std::size_t length = *got;
      if (image.size_known && converted + length > image.size) {
        return fail(WriteFailure::input_changed, region.source, 0);
      }

      // Blocks hold whole records, so the record that crosses the end lies in
      // this block: the whole records before it are written. An empty image
      // passes nothing, wherever it is placed; a non-empty one placed past
      // the width's last address has no room at all.
      const bool crosses = length != 0 && address + length > end;
      const std::uint64_t room = address < end ? end - address : 0;
      const std::size_t fitting = crosses ? static_cast<std::size_t>(bytes_in_whole_records(
                                                shape_, static_cast<std::uint32_t>(address), room))
                                          : length;
      if (fitting != 0 && !put(data, fitting, address)) {
        return false;
      }
      feed(data, fitting, address);
      converted += fitting;
      if (crosses) {
        outcome_.failure = WriteFailure::problem;
        outcome_.problem = at_end;
        return false;
      }
      if (length < block) {
        return image_ends(region, converted);
      }
    }
  }

  static RegionProblem problem_at(RegionProblem::Kind kind, const Region& region) {
    RegionProblem problem;
    problem.kind = kind;
    problem.index = region.source;
    problem.address = region.first;
    return problem;
  }

  // The image ended after `converted` bytes: its length is known from now on.
  bool image_ends(const Region& region, std::uint64_t converted) {
    Image& image = layout_.images[region.source];
    if (image.size_known && converted != image.size) {
      return fail(WriteFailure::input_changed, region.source, 0);
    }
    if (peeked_image_ == region.source) {
      peeked_image_.reset();
    }
    image.size = converted;
    image.size_known = true;
    return true;
  }

  // Reads `length` bytes of an image from `offset` on into the checksum.
  bool read_again(std::size_t source, std::uint64_t offset, std::uint64_t length, Checksum& sum) {
    const Image& image = layout_.images[source];
    if (!seek_input(image.fd, image.position + offset)) {
      return fail(WriteFailure::read_input, source, last_error());
    }
    while (length != 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_, length));
      const auto got = read_block(image.fd, record_buffer, want);
      if (!got) {
        return fail(WriteFailure::read_input, source, last_error());
      }
      if (*got != want) {
        return fail(WriteFailure::input_changed, source, 0);
      }
      sum.update(record_buffer, want);
      length -= want;
    }
    return true;
  }

  // Every checksum that must be known before its range is written, in the
  // order given: its range read from the inputs, the fill and the values
  // before it. The images read go back to where they started.
  bool compute_ahead() {
    std::vector<bool> read(layout_.images.size(), false);
    for (std::size_t k = 0; k < plan_.checksums.size(); ++k) {
      const PlacedChecksum& placed = plan_.checksums[k];
      if (!placed.ahead) {
        continue;
      }
      Checksum sum(layout_.checksums[k].algorithm);
      const std::uint64_t last = *placed.last;
      for (const Region& region : plan_.regions) {
        const std::uint64_t first = std::max<std::uint64_t>(placed.first, region.first);
        const std::uint64_t end = std::min(last + 1, region.first + region.size);
        if (first >= end) {
          continue;
        }
        const std::uint64_t offset = first - region.first;
        const std::uint64_t length = end - first;
        if (region.kind == Region::Kind::image) {
          read[region.source] = true;
          if (!read_again(region.source, offset, length, sum)) {
            return false;
          }
        } else if (region.kind == Region::Kind::fill) {
          const FillPattern& pattern = layout_.fills[region.source].pattern;
          for (std::uint64_t done = 0; done < length;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_, length - done));
            sum.update(fill_at(pattern, first + done), piece);
            done += piece;
          }
        } else {
          const StoredValue value = stored(region.source);
          sum.update(value.bytes + offset, static_cast<std::size_t>(length));
        }
      }
      values_[k] = sum.value();
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (read[i] && !seek_input(layout_.images[i].fd, layout_.images[i].position)) {
        return fail(WriteFailure::read_input, i, last_error());
      }
    }
    return true;
  }
};

}  // namespace

WriteOutcome write_records(Layout& layout, int output_fd) {
  return Writer(layout, output_fd).write();
}

}  // namespace mkload
