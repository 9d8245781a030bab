#include "record_format.h"

#include <array>
#include <cstring>

namespace mkload {

namespace {

// Two upper-case hex digits for every byte value, so that a byte costs one
// table load and one two-character store instead of a formatted print.
struct HexPairs {
  std::array<char, byte_chars * 256> digits{};
  constexpr HexPairs() {
    constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t value = 0; value < 256; ++value) {
      digits[2 * value] = hex[value >> 4];
      digits[2 * value + 1] = hex[value & 0xF];
    }
  }
};
constexpr HexPairs hex_pairs;

char* put_hex_byte(char* out, std::uint8_t value) {
  std::memcpy(out, &hex_pairs.digits[2 * std::size_t{value}], byte_chars);
  return out + byte_chars;
}

}  // namespace

std::size_t format_record(const std::uint8_t* data, std::size_t data_bytes, std::uint32_t address,
                          char* out) {
  char* p = out;

  *p++ = 'S';
  *p++ = '2';

  const auto count = static_cast<std::uint8_t>(record_count(data_bytes));
  p = put_hex_byte(p, count);

  const auto address_high = static_cast<std::uint8_t>(address >> 16);
  const auto address_middle = static_cast<std::uint8_t>(address >> 8);
  const auto address_low = static_cast<std::uint8_t>(address);
  p = put_hex_byte(p, address_high);
  p = put_hex_byte(p, address_middle);
  p = put_hex_byte(p, address_low);

  // The checksum byte is kept modulo 256 by its type.
  std::uint8_t sum = count + address_high + address_middle + address_low;
  for (std::size_t i = 0; i < data_bytes; ++i) {
    p = put_hex_byte(p, data[i]);
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }

  p = put_hex_byte(p, static_cast<std::uint8_t>(~sum));

  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::size_t format_records(const std::uint8_t* data, std::size_t length, std::uint32_t address,
                           char* out) {
  char* p = out;
  while (length > 0) {
    const std::size_t data_bytes = length < bytes_per_record ? length : bytes_per_record;
    p += format_record(data, data_bytes, address, p);
    data += data_bytes;
    length -= data_bytes;
    address += static_cast<std::uint32_t>(data_bytes);
  }
  return static_cast<std::size_t>(p - out);
}

std::optional<std::uint32_t> first_address_past_limit(std::uint32_t address, std::uint64_t length) {
  if (length == 0) {
    return std::nullopt;
  }
  if (address > max_record_address) {
    return address;
  }
  const std::uint64_t records = (length + bytes_per_record - 1) / bytes_per_record;
  const std::uint64_t records_that_fit = (max_record_address - address) / bytes_per_record + 1;
  if (records <= records_that_fit) {
    return std::nullopt;
  }
  // At most bytes_per_record past max_record_address: fits 32 bits.
  return static_cast<std::uint32_t>(address + records_that_fit * bytes_per_record);
}

}  // namespace mkload
