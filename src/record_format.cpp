#include "record_format.h"

#include <algorithm>
#include <cstring>

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload {

namespace {

// The bytes of one record as hex digits, summed into the checksum.
char* put_data(char* out, const std::uint8_t* data, std::size_t data_bytes, std::uint8_t& sum) {
  for (std::size_t i = 0; i < data_bytes; ++i) {
    out = fields::put_hex_byte(out, data[i]);
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  return out;
}

// The portable formatter of full records, for processors without a vector
// path and for the records a vector path leaves. Where a machine word holds
// 8 bytes, the bytes are loaded a word at a time, least significant byte
// first whatever the byte order (a compiler that does not tell the order
// builds for a little-endian processor), and summed 8 at a time in 16-bit
// lanes. 32-bit processors have too few registers for that and take them a
// byte at a time, the loop unrolled. Either way the sum is kept in a full
// int and cut to a byte once.
constexpr bool word_at_a_time = sizeof(std::uintptr_t) == 8;

inline std::uint64_t load_little_endian(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// `fixed_bytes` is the record length when it is known at compile time, 0
// when `bytes` tells it.
template <std::size_t fixed_bytes>
char* put_full_record_data(char* out, const std::uint8_t* data, std::size_t bytes, unsigned& sum) {
  const std::size_t length = fixed_bytes != 0 ? fixed_bytes : bytes;
  std::size_t i = 0;
  if constexpr (word_at_a_time) {
    constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FF;
    // Each of the four 16-bit lanes sums a quarter of the record's bytes.
    static_assert((max_bytes_per_record + 3) / 4 * 0xFF <= 0xFFFF,
                  "a record's sum fits 16-bit lanes");
    std::uint64_t lanes = 0;
    for (; i + sizeof lanes <= length; i += sizeof lanes) {
      const std::uint64_t word = load_little_endian(data + i);
      lanes += (word & even_bytes) + ((word >> 8) & even_bytes);
      for (unsigned byte = 0; byte < sizeof word; ++byte) {
        out = fields::put_hex_byte(out, static_cast<std::uint8_t>(word >> (8 * byte)));
      }
    }
    lanes += lanes >> 32;
    lanes += lanes >> 16;
    sum += static_cast<unsigned>(lanes);
  }
#pragma GCC unroll 25
  for (; i < length; ++i) {
    out = fields::put_hex_byte(out, data[i]);
    sum += data[i];
  }
  return out;
}

// Compiled once for any length given at run time, and for 16, 25 (the
// classic record) and 32 bytes, whose loops then unroll whole: 8 to 19
// percent fewer instructions at 16 and 32 bytes on s390x and i686. For 64
// and 250 bytes that gains 6 percent on i686 and loses up to 17 on s390x.
using portable_path_lengths = vector_path::RecordLengths<16, classic_bytes_per_record, 32>;

template <std::size_t fixed_bytes>
struct ScalarRecords {
  static char* run(const fields::RecordFrame& shared_frame, const std::uint8_t* data,
                   std::size_t records, std::uint32_t address, char* out) {
    // A copy of its own, which no store of text can change: the compiler keeps it in registers
    // instead of loading it again after every store.
    const fields::RecordFrame frame = shared_frame;
    const std::size_t bytes = fixed_bytes != 0 ? fixed_bytes : frame.bytes_per_record;
    for (std::size_t record = 0; record < records; ++record) {
      unsigned sum = 0;
      out = fields::put_head(out, frame, address, sum);
      out = put_full_record_data<fixed_bytes>(out, data, bytes, sum);
      out = fields::put_tail(out, frame, sum);
      data += bytes;
      address += static_cast<std::uint32_t>(bytes);
    }
    return out;
  }
};

char* format_full_records_scalar(const fields::RecordFrame& frame, const std::uint8_t* data,
                                 std::size_t records, std::uint32_t address, char* out) {
  return vector_path::run_for_length<ScalarRecords>(portable_path_lengths{}, frame.bytes_per_record,
                                                    frame, data, records, address, out);
}

// How many full records from the start of `length` input bytes a vector
// path may take: those followed by vector_path::bytes_read_past more bytes
// (see record_format_vector.h).
std::size_t vector_records_allowed(FormatPath path, std::size_t length,
                                   std::size_t bytes_per_record) {
  if (path == FormatPath::scalar || length < vector_path::bytes_read_past) {
    return 0;
  }
  return (length - vector_path::bytes_read_past) / bytes_per_record;
}

char* format_full_records(FormatPath path, const fields::RecordFrame& frame,
                          const std::uint8_t* data, std::size_t records, std::uint32_t address,
                          char* out) {
  switch (path) {
#if MKLOAD_X86_64_PATHS
    case FormatPath::sse2:
      return vector_path::format_full_records_sse2(frame, data, records, address, out);
    case FormatPath::avx2:
      return vector_path::format_full_records_avx2(frame, data, records, address, out);
#endif
#if MKLOAD_AARCH64_PATHS
    case FormatPath::neon:
      return vector_path::format_full_records_neon(frame, data, records, address, out);
#endif
    default:
      return format_full_records_scalar(frame, data, records, address, out);
  }
}

}  // namespace

std::size_t format_record(char type, std::size_t address_bytes, std::uint32_t address,
                          const std::uint8_t* data, std::size_t data_bytes, LineEnd line_end,
                          char* out) {
  char* p = out;
  *p++ = 'S';
  *p++ = type;

  const auto count = static_cast<std::uint8_t>(record_count(address_bytes, data_bytes));
  p = fields::put_hex_byte(p, count);
  std::uint8_t sum = count;

  for (std::size_t i = address_bytes; i > 0; --i) {
    const auto address_byte = static_cast<std::uint8_t>(address >> (8 * (i - 1)));
    p = fields::put_hex_byte(p, address_byte);
    sum = static_cast<std::uint8_t>(sum + address_byte);
  }

  p = put_data(p, data, data_bytes, sum);

  p = fields::put_hex_byte(p, static_cast<std::uint8_t>(~sum));
  if (line_end == LineEnd::crlf) {
    *p++ = '\r';
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::size_t format_data_record(const RecordShape& shape, const std::uint8_t* data,
                               std::size_t data_bytes, std::uint32_t address, char* out) {
  const std::size_t address_bytes = address_bytes_at(shape.address_width, address);
  return format_record(data_record_type(address_bytes), address_bytes, address, data, data_bytes,
                       shape.line_end, out);
}

bool format_path_available(FormatPath path) {
#if MKLOAD_X86_64_PATHS
  // SSE2 is part of every x86-64 processor; AVX2 is not.
  return path == FormatPath::scalar || path == FormatPath::sse2 ||
         (path == FormatPath::avx2 && vector_path::avx2_available());
#elif MKLOAD_AARCH64_PATHS
  // NEON is part of every aarch64 processor.
  return path == FormatPath::scalar || path == FormatPath::neon;
#else
  return path == FormatPath::scalar;
#endif
}

FormatPath best_format_path() {
#if MKLOAD_X86_64_PATHS
  static const FormatPath best =
      vector_path::avx2_available() ? FormatPath::avx2 : FormatPath::sse2;
  return best;
#elif MKLOAD_AARCH64_PATHS
  return FormatPath::neon;
#else
  return FormatPath::scalar;
#endif
}

std::size_t format_records(FormatPath path, const RecordShape& shape, const std::uint8_t* data,
                           std::size_t length, std::uint32_t address, char* out) {
  char* p = out;
  const std::size_t per_record = shape.bytes_per_record;
  std::size_t full_records = length / per_record;
  std::size_t vector_records = vector_records_allowed(path, length, per_record);
  while (full_records > 0) {
    // The full records that start in this page share one frame.
    const std::size_t records = std::min(full_records, records_in_page(address, per_record));
    const fields::RecordFrame frame = fields::record_frame(shape, address);
    const std::size_t vector = std::min(records, vector_records);
    if (vector > 0) {
      p = format_full_records(path, frame, data, vector, address, p);
    }
    if (records > vector) {
      p = format_full_records_scalar(frame, data + vector * per_record, records - vector,
                                     address + static_cast<std::uint32_t>(vector * per_record), p);
    }
    const std::size_t bytes = records * per_record;
    data += bytes;
    length -= bytes;
    address += static_cast<std::uint32_t>(bytes);
    full_records -= records;
    vector_records -= vector;
  }
  if (length > 0) {
    p += format_data_record(shape, data, length, address, p);
  }
  return static_cast<std::size_t>(p - out);
}

std::string header_record(const RecordShape& shape) {
  if (!shape.header) {
    return {};
  }
  const std::string& text = *shape.header;
  char record[longest_record_length];
  const std::size_t length =
      format_record('0', s1_address_bytes, 0, reinterpret_cast<const std::uint8_t*>(text.data()),
                    text.size(), shape.line_end, record);
  return {record, length};
}

std::string count_record(const RecordShape& shape, std::uint64_t records) {
  const bool fits_16_bits = records <= max_s1_address;
  char record[longest_record_length];
  const std::size_t length =
      format_record(fits_16_bits ? '5' : '6', fits_16_bits ? s1_address_bytes : s2_address_bytes,
                    static_cast<std::uint32_t>(records), nullptr, 0, shape.line_end, record);
  return {record, length};
}

std::size_t end_address_bytes(const RecordShape& shape, bool wrote_s3_record) {
  if (shape.address_width != AddressWidth::classic) {
    return static_cast<std::size_t>(shape.address_width);
  }
  const std::size_t for_start = address_bytes_needed(shape.start_address.value_or(0));
  return wrote_s3_record ? s3_address_bytes : for_start;
}

std::string end_record(const RecordShape& shape, bool wrote_s3_record) {
  const std::size_t address_bytes = end_address_bytes(shape, wrote_s3_record);
  // S9, S8 and S7 carry 2, 3 and 4 address bytes.
  const auto type = static_cast<char>('9' - (address_bytes - s1_address_bytes));
  char record[longest_record_length];
  const std::size_t length = format_record(type, address_bytes, shape.start_address.value_or(0),
                                           nullptr, 0, shape.line_end, record);
  return {record, length};
}

}  // namespace mkload
