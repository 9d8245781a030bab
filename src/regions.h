// The regions of the file: every image, every piece of fill and every stored
// checksum value, placed at its addresses. One pure function makes them from
// the settings and the lengths known so far, with every check that those
// lengths allow; the writer calls it again whenever it learns a length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "options.h"
#include "record_shape.h"

namespace mkload {

// One image: the main input at the offset, or an added file at its address.
struct Image {
  const char* name = nullptr;  // absent: standard input
  std::uint32_t address = 0;
  bool added = false;
  int fd = -1;
  // A regular file's length, the bytes from where it stood to its end, is
  // known from the start. A pipe's is known only once it has been read to
  // its end; until then `size` counts the bytes known to be there.
  bool size_known = false;
  std::uint64_t size = 0;
  // Where its bytes start in a regular file: a checksum stored before its
  // range reads them again from there.
  std::uint64_t position = 0;
};

// Everything the regions are made from.
struct Layout {
  RecordShape shape;
  std::vector<Image> images;  // the main input first, then the added files as given
  std::vector<FillSetting> fills;
  std::vector<ChecksumSetting> checksums;
};

// Why the regions cannot be written. `index` counts in the command line's
// order among the images, the fills or the checksums, as the kind says.
struct RegionProblem {
  enum class Kind : std::uint8_t {
    image_passes_limit,         // image `index` placed at `address`
    images_overlap,             // image `index` starts at `address`, inside another
    fill_passes_limit,          // fill `index`, whose range starts at `address`
    checksum_no_data,           // checksum `index`: its LAST is "end" and nothing is there
    checksum_gap,               // checksum `index`: `range`, first uncovered at `address`
    checksum_overlap,           // checksum `index`'s value, at `address`
    checksum_passes_limit,      // checksum `index` stored at `address`
    checksum_end_passes_limit,  // checksum `index` stored at "end"
    checksum_before_its_data,   // checksum `index` at `address`, before image `image`
    too_many_records,
  };
  Kind kind = Kind::too_many_records;
  std::size_t index = 0;
  std::size_t image = 0;
  std::uint32_t address = 0;
  AddressRange range;
};

struct Region {
  enum class Kind : std::uint8_t { image, fill, checksum };
  Kind kind = Kind::image;
  std::size_t source = 0;  // into the layout's images, fills or checksums
  std::uint32_t first = 0;
  // The bytes it holds; for an image of unknown length, those known so far.
  std::uint64_t size = 0;
  bool size_known = true;
  // An image of unknown length: the first address it may not reach, and
  // what reaching it means.
  std::uint64_t room_end = 0;
  RegionProblem at_room_end;
};

// A checksum as placed. 64 bits, so that "end" past the last address is a
// number like any other. While an unknown length may still move "end",
// what depends on it is absent.
struct PlacedChecksum {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> address;
  // Stored before its range, or inside the range of one that is: computed
  // from the inputs before the records are written.
  bool ahead = false;
};

struct Plan {
  // In ascending order of their addresses; an empty image before what
  // starts where it lies.
  std::vector<Region> regions;
  std::vector<PlacedChecksum> checksums;  // as given
  bool complete = false;                  // every length is known
};

struct Planning {
  std::optional<RegionProblem> problem;  // the first one, in the order of the checks
  Plan plan;
};

// Checks in this order, each as far as the known lengths allow: each image's
// address limit (in the order given), image overlaps (in address order),
// each fill range's limit, then each checksum in the order given (gaps,
// overlaps, limits, a value before an image of unknown length), and the
// count limit once every length is known. Without a problem, places every
// region.
Planning plan_regions(const Layout& layout);

// The data records of `length` bytes.
std::uint64_t data_records(const RecordShape& shape, std::uint64_t length);

}  // namespace mkload
