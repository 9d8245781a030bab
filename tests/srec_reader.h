// A small S-record reader for the tests, written apart from the writer: it
// parses with the C library instead of tables, and checks every rule of the
// text that a loader would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SrecRecord {
  char type = 0;  // '2', '3', '7', '9', ...
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

// Parses every line of `text`: "S", a type digit, a count, that many bytes
// of address, data and checksum as upper-case hex digits, and a line feed.
// Fails on anything else, a bad checksum included.
::testing::AssertionResult read_srec(std::string_view text, std::vector<SrecRecord>& records);

// Checks that `text` is what mkload must write for `bytes` placed at
// `offset`: full records with rising contiguous addresses, only the last one
// short, S2 where they start at or below FFFFFF and S3 above, then the end
// record alone: S7 after any S3 record, else S9.
::testing::AssertionResult is_conversion_of(std::string_view text,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t offset);
