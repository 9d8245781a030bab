// Full records with NEON, which every aarch64 processor has. Compiled for
// each format, once for any length given at run time, and for each of 16,
// 25 (the classic record), 32, 64 and 250 bytes, whose vectors and lanes are
// then fixed, so that the loop keeps no length in a register and tests none.
#include <arm_neon.h>

#include <cstring>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload::vector_path {

namespace {

constexpr std::size_t lanes = 16;

// After the page's head a record is the hex digits of a stream of bytes:
// its low two address bytes (in Intel HEX followed by the data type, 00),
// its data and its checksum, converted 16 at a time: the hex-conversion core
// of both formats. One table look-up puts the address bytes in front of the
// first data bytes; every later vector is loaded from the data as many
// bytes before its place. The checksum goes into the lane after the data,
// so that one conversion writes all but the line end, and one sum takes the
// address and the data bytes together.
template <RecordFormat format>
constexpr std::size_t prefix_bytes =
    format == RecordFormat::ihex ? fields::low_address_bytes + ihex_type_bytes
                                 : fields::low_address_bytes;

template <RecordFormat format>
constexpr std::size_t stream_bytes(std::size_t bytes) {
  return prefix_bytes<format> + bytes + checksum_bytes;
}
template <RecordFormat format>
constexpr std::size_t stream_vectors(std::size_t bytes) {
  return (stream_bytes<format>(bytes) + lanes - 1) / lanes;
}

// The last vector starts within the stream, so it reads at most a vector
// past the record's bytes (when it holds the checksum alone), and writes the
// digits of at most 15 lanes past the checksum.
static_assert(lanes <= bytes_read_past && byte_chars * (lanes - 1) <= chars_covered_past,
              "a record's last vector stays within what the caller allows");

// A record's line end and the next record's head, in one store of a vector.
constexpr std::size_t most_line_end_chars = 2;
static_assert(most_line_end_chars + fields::RecordFrame::head_stored <= lanes &&
                  lanes - 1 <= chars_covered_past,
              "a line end and a head fit one vector, which the text after them covers");

// Picks the low two address bytes, most significant first, from the first
// table vector (a 32-bit address, least significant byte first), in Intel
// HEX a zero for the type (a lane past both table vectors), then the data
// bytes from the second.
template <RecordFormat format>
struct AddressThenDataLanes {
  alignas(lanes) std::uint8_t bytes[lanes] = {};
  constexpr AddressThenDataLanes() {
    constexpr std::uint8_t past_the_tables = 2 * lanes;
    for (std::size_t i = 0; i < fields::low_address_bytes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(fields::low_address_bytes - 1 - i);
    }
    for (std::size_t i = fields::low_address_bytes; i < prefix_bytes<format>; ++i) {
      bytes[i] = past_the_tables;
    }
    for (std::size_t i = prefix_bytes<format>; i < lanes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(lanes + i - prefix_bytes<format>);
    }
  }
};
template <RecordFormat format>
constexpr AddressThenDataLanes<format> address_then_data_lanes;
static_assert(ihex_data_type == 0, "a lane past the tables looks up Intel HEX's data type");

// 0xFF in lane n of the 16 bytes from one_lane.bytes + 16 - n, 0 elsewhere.
struct OneLane {
  std::uint8_t bytes[2 * lanes] = {};
  constexpr OneLane() { bytes[lanes] = 0xFF; }
};
constexpr OneLane one_lane;

constexpr std::uint8_t hex_digits[lanes + 1] = "0123456789ABCDEF";

// 16 bytes to 32 hex digits, high nibble first: one table look-up per
// nibble, and the digits interleaved by the store.
inline void neon_put_hex16(char* out, uint8x16_t bytes, uint8x16_t hex, uint8x16_t nibble) {
  uint8x16x2_t digits;
  digits.val[0] = vqtbl1q_u8(hex, vshrq_n_u8(bytes, 4));
  digits.val[1] = vqtbl1q_u8(hex, vandq_u8(bytes, nibble));
  vst2q_u8(reinterpret_cast<std::uint8_t*>(out), digits);
}

// `fixed_bytes` is the record length when it is known at compile time, 0
// when the frame tells it.
template <RecordFormat format, std::size_t fixed_bytes>
struct NeonRecords {
  static char* run(const fields::RecordFrame& shared_frame, const std::uint8_t* data,
                   std::size_t records, std::uint32_t address, char* out) {
    if (records == 0) {
      return out;
    }
    // A copy of its own, which no store of text can change: the compiler keeps it in registers
    // instead of loading it again after every store.
    const fields::RecordFrame frame = shared_frame;
    const std::size_t bytes = fixed_bytes != 0 ? fixed_bytes : frame.bytes_per_record;
    const std::size_t vectors = stream_vectors<format>(bytes);
    const std::size_t last = vectors - 1;
    const std::size_t checksum_lane = (stream_bytes<format>(bytes) - 1) % lanes;

    const uint8x16_t hex = vld1q_u8(hex_digits);
    const uint8x16_t nibble = vdupq_n_u8(0x0F);
    const uint8x16_t own_lanes = vld1q_u8(first_bytes_mask(checksum_lane));
    const uint8x16_t checksum_lanes = vld1q_u8(one_lane.bytes + lanes - checksum_lane);
    const uint8x16_t address_then_data = vld1q_u8(address_then_data_lanes<format>.bytes);
    const uint32x4_t step = vdupq_n_u32(static_cast<std::uint32_t>(bytes));
    // The checksum is the complement of the sum of the head and the rest:
    // (0xFF - head) - rest. Each record takes its bytes off this vector lane
    // by lane, and the sum across the lanes is the checksum, which so never
    // leaves the vector registers.
    const uint8x16_t checksum_start =
        vsetq_lane_u8(static_cast<std::uint8_t>(~frame.head_sum), vdupq_n_u8(0), 0);

    // The first record's head goes before the loop; every record's tail store
    // writes the next one's, and the last record's one past the end, which
    // the text after it covers.
    std::uint8_t line_end_and_head[lanes] = {};
    line_end_and_head[0] = static_cast<std::uint8_t>(frame.line_end_first);
    line_end_and_head[frame.line_end_chars - 1] = '\n';
    std::memcpy(line_end_and_head + frame.line_end_chars, frame.head,
                fields::RecordFrame::head_stored);
    const uint8x16_t tail = vld1q_u8(line_end_and_head);
    std::memcpy(out, frame.head, fields::RecordFrame::head_stored);

    const std::size_t stream_chars = byte_chars * stream_bytes<format>(bytes);
    const std::size_t record_chars = frame.record_chars;
    // Vector i from 1 on starts the prefix's bytes before data byte 16 * i.
    const std::size_t second_at = lanes - prefix_bytes<format>;
    uint32x4_t addresses = vdupq_n_u32(address);
    char* text = out + frame.head_chars;
    for (std::size_t record = 0; record < records; ++record) {
      uint8x16x2_t address_and_data;
      address_and_data.val[0] = vreinterpretq_u8_u32(addresses);
      address_and_data.val[1] = vld1q_u8(data);
      const uint8x16_t first = vqtbl2q_u8(address_and_data, address_then_data);

      uint8x16_t final = first;
      uint8x16_t rest = vsubq_u8(checksum_start, vandq_u8(first, own_lanes));
      if (vectors > 1) {
        rest = vsubq_u8(checksum_start, first);
        neon_put_hex16(text, first, hex, nibble);
        for (std::size_t i = 1; i < last; ++i) {
          const uint8x16_t vector = vld1q_u8(data + second_at + lanes * (i - 1));
          rest = vsubq_u8(rest, vector);
          neon_put_hex16(text + byte_chars * lanes * i, vector, hex, nibble);
        }
        final = vld1q_u8(data + second_at + lanes * (last - 1));
        rest = vsubq_u8(rest, vandq_u8(final, own_lanes));
      }

      const std::uint8_t checksum = vaddvq_u8(rest);
      if constexpr (fixed_bytes != 0) {
        constexpr int lane = static_cast<int>((stream_bytes<format>(fixed_bytes) - 1) % lanes);
        final = vsetq_lane_u8(checksum, final, lane);
      } else {
        final = vbslq_u8(checksum_lanes, vdupq_n_u8(checksum), final);
      }
      neon_put_hex16(text + byte_chars * lanes * last, final, hex, nibble);
      vst1q_u8(reinterpret_cast<std::uint8_t*>(text + stream_chars), tail);

      text += record_chars;
      data += bytes;
      addresses = vaddq_u32(addresses, step);
    }
    return text - frame.head_chars;
  }
};

}  // namespace

char* format_full_records_neon(RecordFormat format, const fields::RecordFrame& frame,
                               const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out) {
  return run_for_shape<NeonRecords, vector_path_lengths>(format, frame.bytes_per_record, frame,
                                                         data, records, address, out);
}

}  // namespace mkload::vector_path
