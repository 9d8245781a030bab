// The fields every record writer in this program shares: the record head
// (an S-record's type, count and address; Intel HEX's length, address and
// type) and the tail (checksum, line end). Internal to the formatting
// modules.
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

// Intel HEX's data records: the two digits of every byte value followed by
// those of the data type, so that the low address byte and the type that
// follows it cost one store.
constexpr std::size_t byte_then_type_chars = byte_chars + byte_chars * ihex_type_bytes;
struct HexPairsThenDataType {
  char digits[byte_then_type_chars * 256] = {};
  constexpr HexPairsThenDataType() {
    for (std::size_t value = 0; value < 256; ++value) {
      for (std::size_t i = 0; i < byte_chars; ++i) {
        digits[byte_then_type_chars * value + i] = hex_pairs.digits[byte_chars * value + i];
        digits[byte_then_type_chars * value + byte_chars + i] =
            hex_pairs.digits[byte_chars * ihex_data_type + i];
      }
    }
  }
};
inline constexpr HexPairsThenDataType hex_pairs_then_data_type;

// The address bytes every record writes after its page's head (see
// RecordFrame): the low two.
constexpr std::size_t low_address_bytes = 2;
constexpr std::size_t low_address_chars = byte_chars * low_address_bytes;

// Everything about a full record that is the same for all the full records
// that start in one page (see records_in_page), made once per page: the
// head before the low two address bytes (an S-record's type, count and the
// address bytes above them; Intel HEX's ":" and length), where the fields
// go, and the line end.
struct RecordFrame {
  // The page's head, stored as one word: the longest, of S3, fills it; the
  // characters past a shorter one are written over by the fields after it.
  static constexpr std::size_t head_stored = data_offset(s3_address_bytes) - low_address_chars;
  char head[head_stored] = {};
  std::size_t head_chars = 0;
  // Of the count or length and the address bytes in the head. In Intel HEX
  // less one, so that the complement of the sum, the S-records' checksum,
  // is its two's complement, Intel HEX's: every path writes ~sum.
  unsigned head_sum = 0;

  std::size_t data_at = 0;
  std::size_t bytes_per_record = 0;

  // The first line-end character: a carriage return, or the line feed
  // alone; the line feed is the last either way.
  char line_end_first = '\n';
  std::size_t line_end_chars = 0;
  std::size_t record_chars = 0;
};

static_assert(RecordFrame::head_stored <= data_offset(s1_address_bytes) &&
                  RecordFrame::head_stored <= ihex_data_offset,
              "a head store stays within the shortest head and its address");
static_assert(RecordFrame::head_stored == sizeof(std::uint64_t),
              "the vector paths keep the head in one 64-bit register");

inline RecordFrame record_frame(const RecordShape& shape, std::uint32_t address) {
  RecordFrame frame;
  char* out = frame.head;
  if (shape.format == RecordFormat::ihex) {
    *out++ = ':';
    const auto length = static_cast<std::uint8_t>(shape.bytes_per_record);
    out = put_hex_byte(out, length);
    frame.head_sum = length + ihex_data_type - 1U;
    frame.data_at = ihex_data_offset;
    frame.record_chars = ihex_record_length(shape.bytes_per_record, shape.line_end);
  } else {
    const std::size_t address_bytes = address_bytes_at(shape.address_width, address);
    *out++ = 'S';
    *out++ = data_record_type(address_bytes);
    const auto count =
        static_cast<std::uint8_t>(count_field(address_bytes, shape.bytes_per_record));
    out = put_hex_byte(out, count);
    frame.head_sum = count;
    for (std::size_t i = address_bytes; i > low_address_bytes; --i) {
      const auto address_byte = static_cast<std::uint8_t>(address >> (8 * (i - 1)));
      out = put_hex_byte(out, address_byte);
      frame.head_sum += address_byte;
    }
    frame.data_at = data_offset(address_bytes);
    frame.record_chars = record_length(address_bytes, shape.bytes_per_record, shape.line_end);
  }
  frame.head_chars = static_cast<std::size_t>(out - frame.head);
  frame.bytes_per_record = shape.bytes_per_record;
  frame.line_end_first = shape.line_end == LineEnd::crlf ? '\r' : '\n';
  frame.line_end_chars = line_end_chars(shape.line_end);
  return frame;
}

// Writes the digits of the low two address bytes; returns their sum.
inline unsigned put_low_address(char* out, std::uint32_t address) {
  const auto high = static_cast<std::uint8_t>(address >> 8);
  const auto low = static_cast<std::uint8_t>(address);
  put_hex_byte(put_hex_byte(out, high), low);
  return unsigned{high} + low;
}

// Writes a record's head: the page's part (`head`, the frame's stored as a
// word), then the low two address bytes (in Intel HEX followed by the data
// type). Returns where the data goes and starts the checksum with the
// head's bytes. The format is a template argument, so that each path is
// compiled for each format and chooses once per run, as with the record
// length; the vector paths keep the frame's fields in registers.
template <RecordFormat format>
inline char* put_head(char* out, std::uint64_t head, unsigned head_sum, std::size_t data_at,
                      std::uint32_t address, unsigned& sum) {
  std::memcpy(out, &head, sizeof head);
  if constexpr (format == RecordFormat::ihex) {
    constexpr std::size_t address_at = ihex_start_chars + byte_chars;
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    put_hex_byte(out + address_at, high);
    std::memcpy(out + address_at + byte_chars,
                &hex_pairs_then_data_type.digits[byte_then_type_chars * std::size_t{low}],
                byte_then_type_chars);
    sum = head_sum + high + low;
    return out + ihex_data_offset;
  } else {
    char* data = out + data_at;
    sum = head_sum + put_low_address(data - low_address_chars, address);
    return data;
  }
}

inline std::uint64_t head_word(const RecordFrame& frame) {
  std::uint64_t head = 0;
  std::memcpy(&head, frame.head, sizeof head);
  return head;
}

template <RecordFormat format>
inline char* put_head(char* out, const RecordFrame& frame, std::uint32_t address, unsigned& sum) {
  return put_head<format>(out, head_word(frame), frame.head_sum, frame.data_at, address, sum);
}

// Writes the checksum of everything summed into `sum`, and the line end.
inline char* put_tail(char* out, const RecordFrame& frame, unsigned sum) {
  out = put_hex_byte(out, static_cast<std::uint8_t>(~sum));
  out[0] = frame.line_end_first;
  out[frame.line_end_chars - 1] = '\n';
  return out + frame.line_end_chars;
}

// For a record that another record follows, the checksum and the line end
// go in one store of four characters: after a line feed alone, the fourth
// lands on the next record's first, which that record writes again. This
// word holds the line end in the third and fourth characters' places.
inline std::uint32_t line_end_word(const RecordFrame& frame) {
  const char text[sizeof(std::uint32_t)] = {0, 0, frame.line_end_first, '\n'};
  std::uint32_t word = 0;
  std::memcpy(&word, text, sizeof word);
  return word;
}

inline void put_followed_tail(char* out, unsigned sum, std::uint32_t line_end) {
  std::uint16_t digits = 0;
  std::memcpy(&digits, &hex_pairs.digits[byte_chars * (~sum & 0xFF)], sizeof digits);
  // The two digits in the first two characters' places.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::uint32_t word = std::uint32_t{digits} << 16 | line_end;
#else
  const std::uint32_t word = digits | line_end;
#endif
  std::memcpy(out, &word, sizeof word);
}

}  // namespace mkload::fields
