// The fields every record writer in this program shares: the record head
// (type, count, address) and the tail (checksum, line end). Internal to the
// formatting modules.
#pragma once

#include <cstdint>
#include <cstring>

#include "record_layout.h"

namespace mkload::fields {

// Two upper-case hex digits for every byte value, so that a byte costs one
// table load and one two-character store instead of a formatted print.
struct HexPairs {
  char digits[byte_chars * 256] = {};
  constexpr HexPairs() {
    constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t value = 0; value < 256; ++value) {
      digits[byte_chars * value] = hex[value >> 4];
      digits[byte_chars * value + 1] = hex[value & 0xF];
    }
  }
};
inline constexpr HexPairs hex_pairs;

inline char* put_hex_byte(char* out, std::uint8_t value) {
  std::memcpy(out, &hex_pairs.digits[byte_chars * std::size_t{value}], byte_chars);
  return out + byte_chars;
}

// Writes type, count and address; returns where the data goes and starts
// the checksum with the count and address bytes (modulo 256 by its type).
inline char* put_head(char* out, std::size_t data_bytes, std::uint32_t address, std::uint8_t& sum) {
  *out++ = 'S';
  *out++ = '2';

  const auto count = static_cast<std::uint8_t>(record_count(data_bytes));
  out = put_hex_byte(out, count);

  const auto address_high = static_cast<std::uint8_t>(address >> 16);
  const auto address_middle = static_cast<std::uint8_t>(address >> 8);
  const auto address_low = static_cast<std::uint8_t>(address);
  out = put_hex_byte(out, address_high);
  out = put_hex_byte(out, address_middle);
  out = put_hex_byte(out, address_low);

  sum = static_cast<std::uint8_t>(count + address_high + address_middle + address_low);
  return out;
}

// Writes the checksum of everything summed into `sum`, and the line end.
inline char* put_tail(char* out, std::uint8_t sum) {
  out = put_hex_byte(out, static_cast<std::uint8_t>(~sum));
  *out++ = '\n';
  return out;
}

}  // namespace mkload::fields
