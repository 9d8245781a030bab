// A small Intel HEX reader for the tests, written apart from the writer: it
// parses with the C library instead of tables, and checks every rule of the
// text that a loader would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record_shape.h"
#include "srec_reader.h"

struct IhexRecord {
  std::uint8_t type = 0;  // 0 data, 1 end of file, 4 extended linear address, ...
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// Parses every line of `text`: ":", a length, two address bytes, a type,
// that many data bytes and a checksum (the two's complement of the sum of
// the others) as upper-case hex digits, and `line_end`. Fails on anything
// else, a bad checksum included.
::testing::AssertionResult read_ihex(std::string_view text, std::vector<IhexRecord>& records,
                                     std::string_view line_end = "\n");

// One record written out with the C library's formatting, apart from the
// program's own formatter.
std::string ihex_line(std::uint8_t type, std::uint16_t address,
                      const std::vector<std::uint8_t>& data, std::string_view line_end = "\n");

// Checks that `text` is what mkload must write for `images`, in the order
// given (ascending addresses), in `shape`'s Intel HEX: each image's data
// records of the shape's length with rising contiguous addresses from the
// image's offset, a record cut short only where the image or a 64 KiB page
// ends, the next going on from the page's start; an extended linear address
// record right before every data record whose upper 16 address bits differ
// from those last given (0 before any); then, when `closed`, the start
// linear address record when the shape has a start address and the
// end-of-file record. Every line ends as the shape says.
::testing::AssertionResult is_ihex_conversion_of(std::string_view text,
                                                 const std::vector<SrecImage>& images,
                                                 const mkload::RecordShape& shape,
                                                 bool closed = true);
