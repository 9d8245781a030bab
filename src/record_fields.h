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

// Everything in a head before its three low address bytes is the same for
// all the records of one length that start in one bank (see
// records_in_bank): type, count and, for S3, the top address byte. Made once
// per bank, it costs the same for both types.
struct BankHead {
  // "S3", count, top byte; stored as one word, the last two past an S2 head
  // written over by the address that follows.
  static constexpr std::size_t stored = 8;
  char text[stored] = {};
  std::size_t length = 0;
  std::uint8_t sum = 0;  // of the count and the top address byte
};

inline BankHead bank_head(AddressWidth width, std::uint32_t address, std::size_t data_bytes) {
  BankHead head;
  const std::size_t address_bytes = address_bytes_at(width, address);
  char* out = head.text;
  *out++ = 'S';
  *out++ = address_bytes == s3_address_bytes ? '3' : '2';

  const auto count = static_cast<std::uint8_t>(record_count(address_bytes, data_bytes));
  out = put_hex_byte(out, count);
  head.sum = count;

  if (address_bytes == s3_address_bytes) {
    const auto address_top = static_cast<std::uint8_t>(address >> 24);
    out = put_hex_byte(out, address_top);
    head.sum = static_cast<std::uint8_t>(head.sum + address_top);
  }
  head.length = static_cast<std::size_t>(out - head.text);
  return head;
}

// Writes a record's head: the bank's part, then the three low address
// bytes. Returns where the data goes and starts the checksum with the count
// and address bytes (modulo 256 by its type).
inline char* put_head(char* out, const BankHead& head, std::uint32_t address, std::uint8_t& sum) {
  std::memcpy(out, head.text, BankHead::stored);
  out += head.length;

  const auto address_high = static_cast<std::uint8_t>(address >> 16);
  const auto address_middle = static_cast<std::uint8_t>(address >> 8);
  const auto address_low = static_cast<std::uint8_t>(address);
  out = put_hex_byte(out, address_high);
  out = put_hex_byte(out, address_middle);
  out = put_hex_byte(out, address_low);

  sum = static_cast<std::uint8_t>(head.sum + address_high + address_middle + address_low);
  return out;
}

// Writes the checksum of everything summed into `sum`, and a line feed.
inline char* put_tail(char* out, std::uint8_t sum) {
  out = put_hex_byte(out, static_cast<std::uint8_t>(~sum));
  *out++ = '\n';
  return out;
}

}  // namespace mkload::fields
