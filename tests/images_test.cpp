/*
 * Table-driven tests of mkload's placement helpers: address ordering, the image checks and the
 * count of data records. file and pipe build placements whose size is known or unknown. For each
 * case, check_images must report either no problem or the expected kind, image index and address.
 * Each case runs with one byte a record, so an image's size equals its record count.
 */
#include "images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mkload::address_order;
using mkload::AddressWidth;
using mkload::check_images;
using mkload::ImagePlacement;
using mkload::ImageProblem;
using mkload::RecordShape;

namespace {

// file gives a placement with the flag set and a size; pipe clears the flag and leaves the size at
// 0.
ImagePlacement file(std::uint32_t address, std::uint64_t size) { return {address, true, size}; }
ImagePlacement pipe(std::uint32_t address) { return {address, false, 0}; }

// Equal addresses keep their given order. In the third case, index 2 (address 0) comes first, then
// the three images at 5 in index order 0, 1, 3. Pipes sort by their address like files.
TEST(AddressOrder, AscendingAndStableForEqualAddresses) {
  const struct {
    std::vector<ImagePlacement> images;
    std::vector<std::size_t> order;
  } cases[] = {
      {{file(0, 1)}, {0}},
      {{file(0x100, 1), file(0, 1)}, {1, 0}},
      // The main input first, then the added files as given.
      {{file(5, 0), file(5, 1), file(0, 1), file(5, 2)}, {2, 0, 1, 3}},
      {{pipe(0xFFFFFFFF), file(0, 1), pipe(0x80000000)}, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_order(c.images), c.order);
  }
}

// kind, image and address are compared only when problem is true; otherwise they are filler.
struct CheckCase {
  std::string what;
  std::vector<ImagePlacement> images;
  AddressWidth width;
  bool count_record;
  bool problem;
  ImageProblem::Kind kind;
  std::size_t image;
  std::uint32_t address;
};

TEST(CheckImages, WhatTheKnownSizesAllow) {
  using Kind = ImageProblem::Kind;
  constexpr auto classic = AddressWidth::classic;
  // One byte a record, so that a size is a number of records.
  const std::uint64_t most_records = 0xFFFFFF;
  // Worked examples. 0xFFFFFF00 plus 257 bytes ends one past 0xFFFFFFFF, so the problem is
  // reported at the image's start. In "limits in the order given", image 2 passes FFFF and is
  // reported ahead of the overlap between images 0 and 1. In "overlaps in address order", sorting
  // gives [0,0x20) and then 0x10, so image 2 is reported at 0x10.
  const std::vector<CheckCase> cases = {
      {"one image that fits", {file(0, 100)}, classic, false, false, Kind::passes_limit, 0, 0},
      {"up to the last address",
       {file(0xFFFFFF00, 256)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"one byte past it",
       {file(0xFFFFFF00, 257)},
       classic,
       false,
       true,
       Kind::passes_limit,
       0,
       0xFFFFFF00},
      {"an empty image anywhere",
       {file(0xFFFFFFFF, 0), file(0xFFFFFFFF, 1)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"S1 up to FFFF",
       {file(0xFFFF, 1)},
       AddressWidth::s1,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"S1 past FFFF",
       {file(0xFFFF, 2)},
       AddressWidth::s1,
       false,
       true,
       Kind::passes_limit,
       0,
       0xFFFF},
      {"an empty S1 image past FFFF",
       {file(0x20000, 0)},
       AddressWidth::s1,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"S2 past FFFFFF",
       {file(0xFFFFFF, 2)},
       AddressWidth::s2,
       false,
       true,
       Kind::passes_limit,
       0,
       0xFFFFFF},
      {"a pipe's limit is not known",
       {pipe(0xFFFFFFFF)},
       AddressWidth::s1,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"limits in the order given, before overlaps",
       {file(0, 10), file(5, 10), file(0xFFFF, 2), file(0xFFFE, 5)},
       AddressWidth::s1,
       false,
       true,
       Kind::passes_limit,
       2,
       0xFFFF},
      {"adjacent images",
       {file(0, 3), file(3, 2)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"overlapping by one byte",
       {file(0, 3), file(2, 2)},
       classic,
       false,
       true,
       Kind::overlap,
       1,
       2},
      {"an added image that runs into the main input",
       {file(0x100, 1), file(0xF0, 0x11)},
       classic,
       false,
       true,
       Kind::overlap,
       0,
       0x100},
      {"an empty image at the start of a later one",
       {file(5, 0), file(5, 1)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"an empty image inside another",
       {file(5, 1), file(5, 0)},
       classic,
       false,
       true,
       Kind::overlap,
       1,
       5},
      {"a regular image before a pipe",
       {pipe(3), file(0, 4)},
       classic,
       false,
       true,
       Kind::overlap,
       0,
       3},
      {"a pipe before a regular image: found while reading",
       {pipe(0), file(3, 4)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"overlaps in address order: the first one met",
       {file(0x30, 0x20), file(0, 0x20), file(0x10, 1)},
       classic,
       false,
       true,
       Kind::overlap,
       2,
       0x10},
      {"as many records as a count can count",
       {file(0, most_records)},
       classic,
       true,
       false,
       Kind::passes_limit,
       0,
       0},
      {"one more",
       {file(0, most_records), file(0x1000000, 1)},
       classic,
       true,
       true,
       Kind::too_many_records,
       0,
       0},
      {"without a count record, no count limit",
       {file(0, most_records + 1)},
       classic,
       false,
       false,
       Kind::passes_limit,
       0,
       0},
      {"with a pipe, the count is known only at the end",
       {file(0, most_records + 1), pipe(0x2000000)},
       classic,
       true,
       false,
       Kind::passes_limit,
       0,
       0},
  };
  // ASSERT_EQ ends the whole test at the first case with a wrong presence of a problem, so later
  // cases go unchecked.
  for (const CheckCase& c : cases) {
    RecordShape shape;
    shape.bytes_per_record = 1;
    shape.address_width = c.width;
    shape.count_record = c.count_record;
    const auto problem = check_images(shape, c.images);
    ASSERT_EQ(problem.has_value(), c.problem) << c.what;
    if (problem) {
      EXPECT_EQ(problem->kind, c.kind) << c.what;
      EXPECT_EQ(problem->image, c.image) << c.what;
      EXPECT_EQ(problem->address, c.address) << c.what;
    }
  }
}

// data_records is length divided by bytes a record, rounded up: 26 at 25 gives 2, and 2^32 at 16
// gives 2^28, which needs 64 bits.
TEST(DataRecords, OnePerRecordLengthOrPart) {
  RecordShape shape;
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
    // One shape is reused across cases, and only bytes_per_record changes.
    shape.bytes_per_record = c.per_record;
    EXPECT_EQ(mkload::data_records(shape, c.length), c.records) << c.per_record << " " << c.length;
  }
}

}  // namespace
