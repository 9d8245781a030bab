// A small S-record reader for the tests, written apart from the writer: it
// parses with the C library instead of tables, and checks every rule of the
// text that a loader would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record_shape.h"

struct SrecRecord {
  char type = 0;  // '2', '3', '7', '9', ...
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

// `bytes` (each below 0x100) as upper-case hex digit pairs, the text of a
// record's fields in both formats.
std::string hex_pairs(const std::vector<unsigned>& bytes);

// The lines of `text`, each ended by `line_end`, without it; fails on a last
// line without one.
::testing::AssertionResult split_lines(std::string_view text, std::string_view line_end,
                                       std::vector<std::string_view>& lines);

// Parses every line of `text`: "S", a type digit, a count, that many bytes
// of address, data and checksum as upper-case hex digits, and `line_end`.
// Fails on anything else, a bad checksum included.
::testing::AssertionResult read_srec(std::string_view text, std::vector<SrecRecord>& records,
                                     std::string_view line_end = "\n");

// One record written out with the C library's formatting, apart from the
// program's own formatter: "S", the type digit, the count, the address in
// `address_bytes` bytes, the data, the checksum, and `line_end`.
std::string srec_line(char type, int address_bytes, std::uint32_t address,
                      const std::vector<std::uint8_t>& data, std::string_view line_end = "\n");

// One image of a conversion: its bytes and where they go.
struct SrecImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t offset = 0;
};

// Checks that `text` is what mkload must write for `images`, in the order
// given (ascending addresses), in `shape`: the header record when asked for;
// each image's records, full ones of the shape's length with rising
// contiguous addresses from the image's offset, only its last one short, of
// the type the width gives (classic: S2 where they start at or below FFFFFF,
// S3 above); the count record when asked for; then the end record alone,
// carrying the start address, of the width's type (classic: S9, widened for
// the start address, S7 after any S3 record). Every line ends as the shape
// says.
::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<SrecImage>& images,
                                            const mkload::RecordShape& shape);

// The classic shape with line feeds, one image.
::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t offset);
