/*
 * Checks how plan_regions lays a Layout's images, fills and checksums out as regions in address
 * order, or names the first problem it finds instead. Small builders make images with a known size
 * (file) or an unknown one (pipe), one-byte fills and checksum settings. expect_plans runs each
 * PlanCase through plan_regions at one byte a record and compares a compact text with the expected
 * string: the region list from regions_of, or the problem from problem_of. Later tests read what
 * that text leaves out: the room an unknown-length image may grow into, which checksums are
 * computed ahead, and the record count data_records gives.
 */
#include "regions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

using mkload::AddressWidth;
using mkload::ChecksumSetting;
using mkload::FillSetting;
using mkload::Image;
using mkload::Layout;
using mkload::plan_regions;
using mkload::Region;
using mkload::RegionProblem;
using Kind = mkload::RegionProblem::Kind;

namespace {

// An image with its length fixed up front; one of size 0 still gets a region, but the cases show
// it covers no byte.
Image file(std::uint32_t address, std::uint64_t size) {
  Image image;
  image.address = address;
  image.size_known = true;
  image.size = size;
  return image;
}

// A pipe, with the bytes known to be there so far.
Image pipe(std::uint32_t address, std::uint64_t known = 0) {
  // size_known is left at Image's default, which the expected strings show as '?'; the known bytes
  // still count against limits and overlaps, as the rows with pipe(0xFFFF, 2) and pipe(0x100,
  // 0x20) show.
  Image image;
  image.address = address;
  image.size = known;
  return image;
}

// With no range, the cases show the fill covers only gaps between data, e.g. 103+5 between images
// at 100+3 and 108+2.
FillSetting fill(std::uint8_t byte) {
  FillSetting setting;
  setting.pattern.bytes[0] = byte;
  setting.pattern.size = 1;
  return setting;
}

// first and last are both inclusive: 0xF0-0x10F around images at 100+3 and 108+2 yields F0+10,
// 103+5 and 10A+6, the last piece ending at 0x10F.
FillSetting fill(std::uint8_t byte, std::uint32_t first, std::uint32_t last) {
  FillSetting setting = fill(byte);
  setting.range = mkload::AddressRange{first, last};
  return setting;
}

// Given as LAST, the cases show it resolves to the highest image or fill byte; given as ADDRESS,
// to the address after it. Checksum values never move it.
constexpr std::optional<std::uint32_t> end = std::nullopt;

// The value's size follows the algorithm in the expected regions: 4 bytes for crc32, the default,
// 2 for crc16_xmodem and 1 for sum8.
ChecksumSetting checksum(std::uint32_t first, std::optional<std::uint32_t> last,
                         std::optional<std::uint32_t> address,
                         mkload::ChecksumAlgorithm algorithm = mkload::ChecksumAlgorithm::crc32) {
  ChecksumSetting setting;
  setting.algorithm = algorithm;
  setting.first = first;
  setting.last = last;
  setting.address = address;
  return setting;
}

// Uppercase hex with no prefix or padding, e.g. 256 gives "100", so expected strings read like
// addresses.
std::string hex(std::uint64_t value) {
  std::ostringstream text;
  text << std::uppercase << std::hex << value;
  return text.str();
}

// "I0 100+3" for image 0 at 100 holding 3 bytes, "F1" for fill 1, "C0" for
// checksum 0; "I1 200+2?" for an image whose length is not known yet.
std::string regions_of(const mkload::Plan& plan) {
  std::string text;
  for (const Region& region : plan.regions) {
    const char kind = region.kind == Region::Kind::image  ? 'I'
                      : region.kind == Region::Kind::fill ? 'F'
                                                          : 'C';
    // source is the index in the input list, not the position in the plan, so every piece of one
    // fill prints the same index.
    text += (text.empty() ? "" : ", ") + std::string(1, kind) + std::to_string(region.source) +
            " " + hex(region.first) + "+" + hex(region.size) + (region.size_known ? "" : "?");
  }
  return text;
}

// "images_overlap 1 at 100", with the range and image where the kind has them.
std::string problem_of(const RegionProblem& problem) {
  // Indexed by the Kind's underlying value, so the order here must follow the enumerators of
  // RegionProblem::Kind, and a new kind needs its name at the matching place.
  static const char* const names[] = {"image_passes_limit",
                                      "images_overlap",
                                      "fill_passes_limit",
                                      "checksum_no_data",
                                      "checksum_gap",
                                      "checksum_overlap",
                                      "checksum_passes_limit",
                                      "checksum_end_passes_limit",
                                      "checksum_before_its_data",
                                      "too_many_records"};
  // index is the input position of the image, fill or checksum the problem is about; address is
  // where the problem is found.
  std::string text = std::string(names[static_cast<int>(problem.kind)]) + " " +
                     std::to_string(problem.index) + " at " + hex(problem.address);
  // Printed only for a gap: the checksum's span with an end LAST already resolved, e.g. 100-113
  // for images ending at 0x113.
  if (problem.kind == Kind::checksum_gap) {
    text += " of " + hex(problem.range.first) + "-" + hex(problem.range.last);
  }
  // image is the input index of the unknown-length image the checksum's range reaches.
  if (problem.kind == Kind::checksum_before_its_data) {
    text += " before image " + std::to_string(problem.image);
  }
  return text;
}

// One row of a table; expected holds either the regions text or the problem text. width and
// count_record default to the classic width without a count record.
struct PlanCase {
  std::string what;
  std::vector<Image> images;
  std::vector<FillSetting> fills;
  std::vector<ChecksumSetting> checksums;
  // The regions, or the problem.
  std::string expected;
  AddressWidth width = AddressWidth::classic;
  bool count_record = false;
};

void expect_plans(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    Layout layout;
    // At one byte a record, a region's size equals its record count, which the too_many_records
    // rows rely on.
    layout.shape.bytes_per_record = 1;
    layout.shape.address_width = c.width;
    layout.shape.count_record = c.count_record;
    layout.images = c.images;
    layout.fills = c.fills;
    layout.checksums = c.checksums;
    const mkload::Planning planning = plan_regions(layout);
    EXPECT_EQ(planning.problem ? problem_of(*planning.problem) : regions_of(planning.plan),
              c.expected)
        << c.what;
  }
}

// One byte a record, so that a size is a number of records.
constexpr std::uint64_t most_records = 0xFFFFFF;
constexpr auto s1 = AddressWidth::s1;
constexpr auto s2 = AddressWidth::s2;

TEST(PlanRegions, ImagesInAddressOrderWithTheirChecks) {
  // Images are ordered by address, with equal addresses kept in the given order. So file(5,0)
  // given after file(5,1) lies inside it and overlaps, while given before it, it is fine. Limits
  // are checked per image in the given order, before any overlap. An overlap names the later image
  // in address order at its start, e.g. 0 at 100 for images at 100+1 and F0+11. An empty image
  // passes any limit. With count_record, 0xFFFFFF records fit; one more, from an image or a fill,
  // is too_many_records, and a pipe leaves the count open.
  expect_plans({
      {"one image", {file(0, 100)}, {}, {}, "I0 0+64"},
      {"in address order, equal addresses as given",
       {file(5, 0), file(5, 1), file(0, 1), file(6, 0), file(5, 0)},
       {},
       {},
       "images_overlap 4 at 5"},
      {"an empty image first at its address",
       {file(5, 0), file(5, 1), file(0, 1), file(6, 0)},
       {},
       {},
       "I2 0+1, I0 5+0, I1 5+1, I3 6+0"},
      {"up to the last address", {file(0xFFFFFF00, 256)}, {}, {}, "I0 FFFFFF00+100"},
      {"one byte past it", {file(0xFFFFFF00, 257)}, {}, {}, "image_passes_limit 0 at FFFFFF00"},
      {"an empty image anywhere",
       {file(0xFFFFFFFF, 0), file(0xFFFFFFFF, 1)},
       {},
       {},
       "I0 FFFFFFFF+0, I1 FFFFFFFF+1"},
      {"S1 past FFFF", {file(0xFFFF, 2)}, {}, {}, "image_passes_limit 0 at FFFF", s1},
      {"an empty S1 image past FFFF", {file(0x20000, 0)}, {}, {}, "I0 20000+0", s1},
      {"S2 past FFFFFF", {file(0xFFFFFF, 2)}, {}, {}, "image_passes_limit 0 at FFFFFF", s2},
      {"a pipe's limit is not known", {pipe(0xFFFF)}, {}, {}, "I0 FFFF+0?", s1},
      {"but the bytes it has shown count",
       {pipe(0xFFFF, 2)},
       {},
       {},
       "image_passes_limit 0 at FFFF",
       s1},
      {"limits in the order given, before overlaps",
       {file(0, 10), file(5, 10), file(0xFFFF, 2), file(0xFFFE, 5)},
       {},
       {},
       "image_passes_limit 2 at FFFF",
       s1},
      {"overlapping by one byte", {file(0, 3), file(2, 2)}, {}, {}, "images_overlap 1 at 2"},
      {"an added image that runs into the main input",
       {file(0x100, 1), file(0xF0, 0x11)},
       {},
       {},
       "images_overlap 0 at 100"},
      {"an empty image inside another", {file(5, 1), file(5, 0)}, {}, {}, "images_overlap 1 at 5"},
      {"a regular image before a pipe", {pipe(3), file(0, 4)}, {}, {}, "images_overlap 0 at 3"},
      {"a pipe before a regular image: found while reading",
       {pipe(0), file(3, 4)},
       {},
       {},
       "I0 0+0?, I1 3+4"},
      {"overlaps in address order: the first one met",
       {file(0x30, 0x20), file(0, 0x20), file(0x10, 1)},
       {},
       {},
       "images_overlap 2 at 10"},
      {"as many records as a count can count",
       {file(0, most_records)},
       {},
       {},
       "I0 0+FFFFFF",
       AddressWidth::classic,
       true},
      {"one more",
       {file(0, most_records), file(0x1000000, 1)},
       {},
       {},
       "too_many_records 0 at 0",
       AddressWidth::classic,
       true},
      {"fill counts",
       {file(0, 1), file(most_records, 1)},
       {fill(0xFF)},
       {},
       "too_many_records 0 at 0",
       AddressWidth::classic,
       true},
      {"with a pipe, the count is known only at the end",
       {file(0, most_records + 1), pipe(0x2000000)},
       {},
       {},
       "I0 0+1000000, I1 2000000+0?",
       AddressWidth::classic,
       true},
  });
}

TEST(PlanRegions, FillPiecesAreWhatNothingElseCovers) {
  // A fill with no range covers each gap from the lowest data to the highest, including checksum
  // values, which it yields to. An empty image neither breaks a gap nor stretches the span, so
  // nothing fills 10A-1FF before the empty I3 at 200. A ranged fill pads its range wherever no
  // image or value is. Fill limits are checked after image limits. The span stops at a pipe, and
  // its far side waits until the pipe's length is known.
  expect_plans({
      {"a gap between two images",
       {file(0x100, 3), file(0x108, 2)},
       {fill(0xFF)},
       {},
       "I0 100+3, F0 103+5, I1 108+2"},
      {"one image has no gap", {file(0x100, 3)}, {fill(0xFF)}, {}, "I0 100+3"},
      {"adjacent images have none",
       {file(0x100, 3), file(0x103, 2)},
       {fill(0xFF)},
       {},
       "I0 100+3, I1 103+2"},
      {"empty images cover nothing and span nothing",
       {file(0x100, 3), file(0x104, 0), file(0x108, 2), file(0x200, 0)},
       {fill(0xFF)},
       {},
       "I0 100+3, F0 103+5, I1 104+0, I2 108+2, I3 200+0"},
      {"a range pads before, between and after",
       {file(0x100, 3), file(0x108, 2)},
       {fill(0xFF, 0xF0, 0x10F)},
       {},
       "F0 F0+10, I0 100+3, F0 103+5, I1 108+2, F0 10A+6"},
      {"a range apart from the images",
       {file(0x100, 3)},
       {fill(0, 0x200, 0x2FF), fill(1, 0, 0)},
       {},
       "F1 0+1, I0 100+3, F0 200+100"},
      {"a range inside an image writes nothing",
       {file(0x100, 16)},
       {fill(0, 0x104, 0x108)},
       {},
       "I0 100+10"},
      {"up to the last address", {}, {fill(0, 0xFFFFFF00, 0xFFFFFFFF)}, {}, "F0 FFFFFF00+100"},
      {"a range past the width",
       {file(0, 1)},
       {fill(0, 0x10, 0x1F), fill(0, 0xFFF0, 0x10000)},
       {},
       "fill_passes_limit 1 at FFF0",
       s1},
      {"limits of images first",
       {file(0xFFFF, 2)},
       {fill(0, 0xFFF0, 0x10000)},
       {},
       "image_passes_limit 0 at FFFF",
       s1},
      {"a checksum value is spanned, and the fill yields to it",
       {file(0x100, 3)},
       {fill(0xFF)},
       {checksum(0x100, 0x102, 0x110)},
       "I0 100+3, F0 103+D, C0 110+4"},
      {"a range yields to a value too",
       {file(0x100, 4)},
       {fill(0xFF, 0x100, 0x10F)},
       {checksum(0x100, 0x10B, 0x10C)},
       "I0 100+4, F0 104+8, C0 10C+4"},
      {"a pipe: up to it, and after once its length is known",
       {file(0x100, 3), pipe(0x108), file(0x200, 1)},
       {fill(0xFF)},
       {},
       "I0 100+3, F0 103+5, I1 108+0?, I2 200+1"},
  });
}

TEST(PlanRegions, ChecksumsPlacedAndCheckedInTheOrderGiven) {
  const auto crc16 = mkload::ChecksumAlgorithm::crc16_xmodem;
  const auto sum8 = mkload::ChecksumAlgorithm::sum8;
  // Each checksum is checked in turn. The gap comes first: the lowest address in its range that no
  // image, fill or earlier value covers. Then the overlap, at the lowest address its value shares
  // with data or another value, and then the value's limit. A later value is not data for an
  // earlier range. Where a fill covers that later value's place, the value overlaps the fill
  // instead. An end LAST below FIRST, or with no data, is checksum_no_data at FIRST. An end one
  // past the width's last address is reported at 0.
  expect_plans({
      {"after its range",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, 0x10F, 0x110)},
       "I0 100+10, C0 110+4"},
      {"before its range",
       {file(0x104, 0xC)},
       {},
       {checksum(0x104, 0x10F, 0x100)},
       "C0 100+4, I0 104+C"},
      {"end as LAST and as ADDRESS",
       {file(0x100, 0x10), file(0x80, 1)},
       {},
       {checksum(0x100, end, end, crc16)},
       "I1 80+1, I0 100+10, C0 110+2"},
      {"end is the highest fill LAST when that is higher",
       {file(0x100, 0x10)},
       {fill(0xFF, 0x100, 0x1FF)},
       {checksum(0x100, end, end, sum8)},
       "I0 100+10, F0 110+F0, C0 200+1"},
      {"end ignores checksum values",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, end, 0x200, sum8), checksum(0x100, end, end, sum8)},
       "I0 100+10, C1 110+1, C0 200+1"},
      {"end without data",
       {file(0x100, 0)},
       {},
       {checksum(0x100, end, end)},
       "checksum_no_data 0 at 100"},
      {"end below FIRST",
       {file(0x100, 4)},
       {},
       {checksum(0x200, end, 0x300)},
       "checksum_no_data 0 at 200"},
      {"end past the last address",
       {file(0xFFFFFF00, 0x100)},
       {},
       {checksum(0xFFFFFF00, end, end)},
       "checksum_end_passes_limit 0 at 0"},
      {"end past FFFF",
       {file(0xFFF0, 0x10)},
       {},
       {checksum(0xFFF0, end, end, sum8)},
       "checksum_end_passes_limit 0 at 0",
       s1},
      {"a value that passes the last address",
       {file(0, 1)},
       {},
       {checksum(0, 0, 0xFFFFFFFF, crc16)},
       "checksum_passes_limit 0 at FFFFFFFF"},
      {"a value past FFFFFF",
       {file(0, 1)},
       {},
       {checksum(0, 0, 0xFFFFFF, crc16)},
       "checksum_passes_limit 0 at FFFFFF",
       s2},
      {"the lowest gap, LAST resolved",
       {file(0x100, 4), file(0x108, 4), file(0x110, 4)},
       {},
       {checksum(0x100, end, end)},
       "checksum_gap 0 at 104 of 100-113"},
      {"a range past the images",
       {file(0x100, 4)},
       {},
       {checksum(0x100, 0x104, 0x200)},
       "checksum_gap 0 at 104 of 100-104"},
      {"an empty image covers nothing",
       {file(0x100, 4), file(0x104, 0)},
       {},
       {checksum(0x100, 0x104, 0x200)},
       "checksum_gap 0 at 104 of 100-104"},
      {"a fill covers the gap",
       {file(0x100, 4), file(0x108, 4)},
       {fill(0xFF)},
       {checksum(0x100, end, end)},
       "I0 100+4, F0 104+4, I1 108+4, C0 10C+4"},
      {"an earlier value covers",
       {file(0x100, 0xC)},
       {},
       {checksum(0x100, 0x10B, 0x10C), checksum(0x100, 0x10F, 0x110)},
       "I0 100+C, C0 10C+4, C1 110+4"},
      {"a later value does not",
       {file(0x100, 0xC)},
       {},
       {checksum(0x100, 0x10F, 0x110), checksum(0x100, 0x10B, 0x10C)},
       "checksum_gap 0 at 10C of 100-10F"},
      {"a later value inside a filled range overlaps it",
       {file(0x100, 0xC)},
       {fill(0xFF, 0x100, 0x10F)},
       {checksum(0x100, 0x10F, 0x110), checksum(0x100, 0x10B, 0x10C)},
       "checksum_overlap 1 at 10C"},
      {"a value over an image",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, 0x107, 0x10E)},
       "checksum_overlap 0 at 10E"},
      {"a value at an empty image's address",
       {file(0x100, 0x10), file(0x110, 0)},
       {},
       {checksum(0x100, 0x10F, 0x110)},
       "I0 100+10, I1 110+0, C0 110+4"},
      {"a value over another value, at the lowest shared address",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, 0x10F, 0x112), checksum(0x100, 0x10F, 0x110)},
       "checksum_overlap 0 at 112"},
      {"a value inside its own range",
       {file(0x100, 0x10)},
       {fill(0, 0x100, 0x11F)},
       {checksum(0x100, 0x11F, 0x118)},
       "checksum_overlap 0 at 118"},
      {"a value inside an earlier range",
       {file(0x100, 0x10)},
       {fill(0, 0x100, 0x11F)},
       {checksum(0x110, 0x11F, 0x120), checksum(0x100, 0x10F, 0x11C)},
       "checksum_overlap 1 at 11C"},
      {"gaps before overlaps",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, 0x110, 0x108)},
       "checksum_gap 0 at 110 of 100-110"},
      {"overlaps before limits",
       {file(0xFFF0, 0x10)},
       {},
       {checksum(0xFFF0, 0xFFFF, 0xFFFE)},
       "checksum_overlap 0 at FFFE",
       s1},
      {"one checksum after another",
       {file(0x100, 0x10)},
       {},
       {checksum(0x100, 0x10F, 0x110), checksum(0x100, 0x200, 0x300)},
       "checksum_gap 1 at 114 of 100-200"},
  });
}

TEST(PlanRegions, WhatAnUnknownLengthLeavesForLater) {
  // With a pipe, only what its length cannot change is judged. An end checksum after a pipe gets
  // no region yet. A gap the pipe could fill from its start passes, but one below the pipe's
  // address does not. A checksum stored below its range is checksum_before_its_data when a pipe
  // lies in that range, or below it, since the pipe may run into it. With end, every pipe counts.
  // Bytes a pipe has already shown still overlap a value.
  expect_plans({
      {"end after a pipe streams",
       {file(0x100, 4), pipe(0x104)},
       {},
       {checksum(0x100, end, end)},
       "I0 100+4, I1 104+0?"},
      {"a gap a pipe may fill",
       {file(0x100, 8), pipe(0x108)},
       {},
       {checksum(0x100, 0x10F, 0x110)},
       "I0 100+8, I1 108+0?, C0 110+4"},
      {"a gap no pipe can reach",
       {file(0x100, 2), file(0x104, 4), pipe(0x108)},
       {},
       {checksum(0x100, 0x10F, 0x110)},
       "checksum_gap 0 at 102 of 100-10F"},
      {"a pipe before its checksum",
       {file(0x104, 4), pipe(0x108)},
       {},
       {checksum(0x104, 0x10F, 0x100)},
       "checksum_before_its_data 0 at 100 before image 1"},
      {"a pipe below FIRST may run into the range",
       {pipe(0), file(0x104, 4)},
       {},
       {checksum(0x104, 0x107, 0x100)},
       "checksum_before_its_data 0 at 100 before image 0"},
      {"a pipe after LAST is no matter",
       {file(0x104, 4), pipe(0x108)},
       {},
       {checksum(0x104, 0x107, 0x100)},
       "C0 100+4, I0 104+4, I1 108+0?"},
      {"with end, every pipe is",
       {file(0x104, 4), pipe(0x200)},
       {fill(0, 0x104, 0x1FF)},
       {checksum(0x104, end, 0x100)},
       "checksum_before_its_data 0 at 100 before image 1"},
      {"a value inside the range of one that comes before its data",
       {file(0x104, 4), pipe(0x300)},
       {fill(0, 0x104, 0x1FF)},
       {checksum(0x104, end, end), checksum(0x104, 0x1FF, 0x100)},
       "checksum_before_its_data 1 at 100 before image 1"},
      {"what a pipe has shown overlaps a value",
       {pipe(0x100, 0x20)},
       {},
       {checksum(0x100, 0x10F, 0x110)},
       "checksum_overlap 0 at 110"},
  });
}

TEST(PlanRegions, APipeMayRunUpToWhatComesNext) {
  // room_end is one past the last address the pipe may grow to, and at_room_end is the problem
  // that reading past it would be. Growth stops at the width's limit, the next image or a checksum
  // value, whichever comes first, and an image wins over a value at the same address. A pipe that
  // starts inside a value gets its own address as room_end. With the Layout's default shape, the
  // width's limit here is 0x100000000.
  const struct {
    std::string what;
    std::vector<Image> images;
    std::vector<ChecksumSetting> checksums;
    std::uint64_t room_end;
    std::string at_room_end;
  } cases[] = {
      {"the width's last address", {pipe(0x100)}, {}, 0x100000000, "image_passes_limit 0 at 100"},
      {"the next image", {pipe(0x100), file(0x200, 0)}, {}, 0x200, "images_overlap 1 at 200"},
      {"a value",
       {pipe(0x100)},
       {checksum(0x100, 0x10F, 0x180)},
       0x180,
       "checksum_overlap 0 at 180"},
      {"the image before a value at the same address",
       {pipe(0x100), file(0x180, 0)},
       {checksum(0x100, 0x10F, 0x180)},
       0x180,
       "images_overlap 1 at 180"},
      {"a value it starts inside",
       {file(0, 1), pipe(0x102)},
       {checksum(0x0, 0x0, 0x100)},
       0x102,
       "checksum_overlap 0 at 102"},
  };
  for (const auto& c : cases) {
    Layout layout;
    layout.images = c.images;
    layout.checksums = c.checksums;
    const mkload::Planning planning = plan_regions(layout);
    ASSERT_FALSE(planning.problem) << c.what;
    for (const Region& region : planning.plan.regions) {
      // Each row holds one pipe, and only a region of unknown length carries room to check.
      if (region.kind == Region::Kind::image && !region.size_known) {
        EXPECT_EQ(region.room_end, c.room_end) << c.what;
        EXPECT_EQ(problem_of(region.at_room_end), c.at_room_end) << c.what;
      }
    }
  }
}

TEST(PlanRegions, ChecksumsStoredBeforeTheirRangeAreComputedAhead) {
  Layout layout;
  layout.images = {file(0x100, 0xF0)};
  layout.fills = {fill(0xFF, 0x1F0, 0x3FF)};
  // 0: an application's CRC after it, inside the range of 1, stored before
  // its range; 2: after everything.
  layout.checksums = {checksum(0x180, 0x1EF, 0x1F0), checksum(0x100, 0x2FF, 0x300),
                      checksum(0x100, 0x2FF, 0x304)};
  layout.checksums[1].address = 0xF0;
  const mkload::Planning planning = plan_regions(layout);
  ASSERT_FALSE(planning.problem);
  // Checksum 0's value lies in the range of checksum 1, which is computed ahead, so checksum 0
  // must be ready ahead as well.
  EXPECT_TRUE(planning.plan.checksums[0].ahead);
  EXPECT_TRUE(planning.plan.checksums[1].ahead);
  // Stored at 304, past its whole range 100-2FF, so nothing forces it ahead.
  EXPECT_FALSE(planning.plan.checksums[2].ahead);
}

TEST(DataRecords, OnePerRecordLengthOrPart) {
  // data_records rounds up, so a partial last record still takes one: 26 bytes at 25 a record give
  // 2, 2^32 bytes at 16 give 2^28, and zero bytes give zero.
  mkload::RecordShape shape;
  const struct {
    std::size_t per_record;
    std::uint64_t length;
    std::uint64_t records;
  } cases[] = {{25, 0, 0},
               {25, 1, 1},
               {25, 25, 1},
               {25, 26, 2},
               {1, 65536, 65536},
               {250, 251, 2},
               {16, std::uint64_t{1} << 32, std::uint64_t{1} << 28}};
  for (const auto& c : cases) {
    shape.bytes_per_record = c.per_record;
    EXPECT_EQ(mkload::data_records(shape, c.length), c.records) << c.per_record << " " << c.length;
  }
}

}  // namespace
