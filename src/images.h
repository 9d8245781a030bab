// The images of one run: the main input at the offset and every added file
// at its own address. Which order they are written in and what their sizes
// allow to be checked before anything is written, as pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "record_shape.h"

namespace mkload {

struct ImagePlacement {
  std::uint32_t address = 0;
  // A regular file's length is known from the start; a pipe's only once read.
  bool size_known = false;
  std::uint64_t size = 0;
};

// The images in ascending order of their addresses, equal addresses in the
// order given: indices into `images`, which holds the main input first and
// then the added files in command-line order.
std::vector<std::size_t> address_order(const std::vector<ImagePlacement>& images);

struct ImageProblem {
  enum class Kind {
    passes_limit,      // `image` puts a byte past the width's last address
    overlap,           // an image ends after `address`, where the next one starts
    too_many_records,  // more data records than a count record can count
  };
  Kind kind = Kind::passes_limit;
  std::size_t image = 0;  // index into the images given
  std::uint32_t address = 0;
};

// Every check that the known sizes allow, in this order: each image's address
// limit (in the order given), overlaps (in address order), and the count
// limit when every size is known and a count record is asked for.
std::optional<ImageProblem> check_images(const RecordShape& shape,
                                         const std::vector<ImagePlacement>& images);

// The data records of `length` bytes.
std::uint64_t data_records(const RecordShape& shape, std::uint64_t length);

}  // namespace mkload
