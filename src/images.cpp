/*
 * Orders the images by address and checks, before anything is written, that each fits under its
 * width's last address, that none runs into the next, and that a count record could count all
 * their data records. check_images returns the first problem it finds, using address_order for the
 * overlap pass and data_records for the count.
 */
#include "images.h"

#include <algorithm>
#include <numeric>

#include "record_format.h"
#include "record_layout.h"

namespace mkload {

std::vector<std::size_t> address_order(const std::vector<ImagePlacement>& images) {
  std::vector<std::size_t> order(images.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps equal addresses in the given order, so the main input stays ahead of an
  // added file at the same address.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return images[a].address < images[b].address;
  });
  return order;
}

std::uint64_t data_records(const RecordShape& shape, std::uint64_t length) {
  // Rounds up: with 16 bytes per record, 33 bytes take (33 + 15) / 16 = 3 records, and 0 bytes
  // take none.
  return (length + shape.bytes_per_record - 1) / shape.bytes_per_record;
}

std::optional<ImageProblem> check_images(const RecordShape& shape,
                                         const std::vector<ImagePlacement>& images) {
  using Kind = ImageProblem::Kind;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImagePlacement& image = images[i];
    if (image.size_known && object_passes_limit(shape.address_width, image.address, image.size)) {
      return ImageProblem{Kind::passes_limit, i, image.address};
    }
  }

  // Sorted by start, an image can only run into the one after it.
  const std::vector<std::size_t> order = address_order(images);
  for (std::size_t at = 0; at + 1 < order.size(); ++at) {
    const ImagePlacement& image = images[order[at]];
    const ImagePlacement& next = images[order[at + 1]];
    if (image.size_known && image.address + image.size > next.address) {
      return ImageProblem{Kind::overlap, order[at + 1], next.address};
    }
  }

  if (shape.count_record) {
    std::uint64_t records = 0;
    for (const ImagePlacement& image : images) {
      // One unknown size makes the total unknowable, so the count check is skipped rather than
      // judged on part of the images.
      if (!image.size_known) {
        return std::nullopt;
      }
      records += data_records(shape, image.size);
    }
    if (records > max_counted_records) {
      return ImageProblem{Kind::too_many_records, 0, 0};
    }
  }
  return std::nullopt;
}

}  // namespace mkload
