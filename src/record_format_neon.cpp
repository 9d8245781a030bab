#include <arm_neon.h>

#include <cstring>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

namespace {

constexpr std::size_t lanes = 16;

// After the bank head a record is the hex digits of 29 bytes: its three low
// address bytes, its data and its checksum, two vectors of 16. One table
// look-up puts the address bytes in front of the data, the second vector is
// loaded 3 bytes before the rest of the data, and the checksum goes into
// the lane after the data: one conversion writes the whole record but its
// line end, and the checksum sums the address and data bytes in one go.
constexpr std::size_t converted_bytes = s2_address_bytes + bytes_per_record;
constexpr std::size_t checksum_lane = converted_bytes - lanes;
constexpr std::size_t line_end_at = byte_chars * (converted_bytes + checksum_bytes);

static_assert(checksum_lane < lanes && converted_bytes > lanes,
              "the data of one record ends in the second vector");
static_assert(2 * lanes <= vector_bytes_read, "two vectors of data are read");
// The longer head, two vectors of digits, and the line end with the next
// head after the checksum.
constexpr std::size_t s3_bank_head_chars =
    data_offset(s3_address_bytes) - byte_chars * s2_address_bytes;
static_assert(s3_bank_head_chars + 2 * lanes * byte_chars <= vector_chars_written &&
                  s3_bank_head_chars + line_end_at + fields::BankHead::stored <=
                      vector_chars_written,
              "writes stay within what the caller allows");

// 0xFF for the lanes of the second vector that hold the record's own bytes.
struct RecordLanes {
  alignas(lanes) std::uint8_t bytes[lanes] = {};
  constexpr RecordLanes() {
    for (std::size_t i = 0; i < checksum_lane; ++i) {
      bytes[i] = 0xFF;
    }
  }
};
constexpr RecordLanes record_lanes;

// Picks the three low address bytes, most significant first, from the
// first table vector (a 32-bit address, least significant byte first), then
// the data bytes from the second.
struct AddressThenDataLanes {
  alignas(lanes) std::uint8_t bytes[lanes] = {};
  constexpr AddressThenDataLanes() {
    for (std::size_t i = 0; i < s2_address_bytes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(s2_address_bytes - 1 - i);
    }
    for (std::size_t i = s2_address_bytes; i < lanes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(lanes + i - s2_address_bytes);
    }
  }
};
constexpr AddressThenDataLanes address_then_data_lanes;

constexpr std::uint8_t hex_digits[lanes + 1] = "0123456789ABCDEF";

// 16 bytes to 32 hex digits, high nibble first: one table look-up per
// nibble, and the digits interleaved by the store.
inline void neon_put_hex16(char* out, uint8x16_t bytes, uint8x16_t hex, uint8x16_t nibble) {
  uint8x16x2_t digits;
  digits.val[0] = vqtbl1q_u8(hex, vshrq_n_u8(bytes, 4));
  digits.val[1] = vqtbl1q_u8(hex, vandq_u8(bytes, nibble));
  vst2q_u8(reinterpret_cast<std::uint8_t*>(out), digits);
}

}  // namespace

char* format_full_records_neon(fields::BankHead head, const std::uint8_t* data, std::size_t records,
                               std::uint32_t address, char* out) {
  if (records == 0) {
    return out;
  }
  const uint8x16_t hex = vld1q_u8(hex_digits);
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  const uint8x16_t own_lanes = vld1q_u8(record_lanes.bytes);
  const uint8x16_t address_then_data = vld1q_u8(address_then_data_lanes.bytes);
  const uint32x4_t step = vdupq_n_u32(bytes_per_record);
  // The checksum is the complement of the sum of the head and the rest:
  // (0xFF - head) - rest.
  const auto checksum_base = static_cast<std::uint8_t>(~head.sum);

  // A record's line end and the next record's bank head, in one store. The
  // first record's head goes before the loop; the last record's store
  // writes a head past the end, which the text after it covers.
  char line_end_and_head[fields::BankHead::stored] = {};
  std::memcpy(out, head.text, fields::BankHead::stored);
  line_end_and_head[0] = '\n';
  std::memcpy(line_end_and_head + 1, head.text, fields::BankHead::stored - 1);
  std::uint64_t tail = 0;
  std::memcpy(&tail, line_end_and_head, sizeof tail);

  // From the second vector of digits to the next record's second vector,
  // and from there back to the line end.
  const std::size_t second_vector_chars = byte_chars * lanes;
  const std::size_t record_chars = head.length + line_end_at + line_end_chars;
  const std::ptrdiff_t line_end_back =
      static_cast<std::ptrdiff_t>(line_end_at) - static_cast<std::ptrdiff_t>(record_chars);

  uint32x4_t addresses = vdupq_n_u32(address);
  char* text = out + head.length;
  for (std::size_t record = 0; record < records; ++record) {
    uint8x16x2_t address_and_data;
    address_and_data.val[0] = vreinterpretq_u8_u32(addresses);
    address_and_data.val[1] = vld1q_u8(data);
    const uint8x16_t first = vqtbl2q_u8(address_and_data, address_then_data);
    uint8x16_t second = vld1q_u8(data + lanes - s2_address_bytes);

    const std::uint8_t sum = vaddvq_u8(vaddq_u8(first, vandq_u8(second, own_lanes)));
    second = vsetq_lane_u8(static_cast<std::uint8_t>(checksum_base - sum), second, checksum_lane);

    neon_put_hex16(text, first, hex, nibble);
    text += second_vector_chars;
    neon_put_hex16(text, second, hex, nibble);
    text += record_chars - second_vector_chars;
    std::memcpy(text + line_end_back, &tail, sizeof tail);

    data += bytes_per_record;
    addresses = vaddq_u32(addresses, step);
  }
  return text - head.length;
}

}  // namespace mkload::vector_path
