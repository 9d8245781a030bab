#include "record_format.h"

#include <algorithm>
#include <cstring>

#include "record_fields.h"
#include "record_format_paths.h"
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

// The portable path: full records for processors without a vector path and
// for the records a vector path leaves. Where a machine word holds 8 bytes,
// the bytes are loaded a word at a time, least significant byte first
// whatever the byte order (a compiler that does not tell the order builds
// for a little-endian processor), and summed 8 at a time in 16-bit lanes.
// 32-bit processors have too few registers for that and take them a byte at
// a time, the loop unrolled. Either way the sum is kept in a full int and
// cut to a byte once.
constexpr bool word_at_a_time = sizeof(std::uintptr_t) == 8;

inline std::uint64_t load_little_endian(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The data of a full record as hex digits, summed into `sum`: the portable
// path's hex-conversion core, the same for both formats. `fixed_bytes` is
// the record length when it is known at compile time, 0 when `bytes` tells
// it. Always inlined, so that the sum stays in a register: a compiler that
// weighs the kernels of both formats may call it otherwise.
template <std::size_t fixed_bytes>
__attribute__((always_inline)) inline char* put_full_record_data(char* out,
                                                                 const std::uint8_t* data,
                                                                 std::size_t bytes, unsigned& sum) {
  const std::size_t length = fixed_bytes != 0 ? fixed_bytes : bytes;
  std::size_t i = 0;
  if constexpr (word_at_a_time) {
    constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FF;
    // Each of the four 16-bit lanes sums a quarter of the record's bytes.
    static_assert((max_ihex_bytes_per_record + 3) / 4 * 0xFF <= 0xFFFF,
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
// classic record) and 32 bytes, whose loops then unroll whole; longer fixed
// records cost more code than they save on some processors (see
// docs/performance.md).
using portable_path_lengths = vector_path::RecordLengths<16, classic_bytes_per_record, 32>;

template <RecordFormat format, std::size_t fixed_bytes>
struct PortableRecords {
  static char* run(const fields::RecordFrame& shared_frame, const std::uint8_t* data,
                   std::size_t records, std::uint32_t address, char* out) {
    // A copy of its own, which no store of text can change: the compiler keeps it in registers
    // instead of loading it again after every store.
    const fields::RecordFrame frame = shared_frame;
    const std::size_t bytes = fixed_bytes != 0 ? fixed_bytes : frame.bytes_per_record;
    for (std::size_t record = 0; record < records; ++record) {
      unsigned sum = 0;
      out = fields::put_head<format>(out, frame, address, sum);
      out = put_full_record_data<fixed_bytes>(out, data, bytes, sum);
      out = fields::put_tail(out, frame, sum);
      data += bytes;
      address += static_cast<std::uint32_t>(bytes);
    }
    return out;
  }
};

char* format_full_records_portable(RecordFormat format, const fields::RecordFrame& frame,
                                   const std::uint8_t* data, std::size_t records,
                                   std::uint32_t address, char* out) {
  return vector_path::run_for_shape<PortableRecords, portable_path_lengths>(
      format, frame.bytes_per_record, frame, data, records, address, out);
}

// How many full records from the start of `length` input bytes a vector
// path may take: those followed by vector_path::bytes_read_past more bytes
// (see record_format_vector.h).
std::size_t vector_records_allowed(FormatPath path, std::size_t length,
                                   std::size_t bytes_per_record) {
  if (path == FormatPath::portable || length < vector_path::bytes_read_past) {
    return 0;
  }
  return (length - vector_path::bytes_read_past) / bytes_per_record;
}

char* format_full_records(FormatPath path, RecordFormat format, const fields::RecordFrame& frame,
                          const std::uint8_t* data, std::size_t records, std::uint32_t address,
                          char* out) {
  switch (path) {
#if MKLOAD_X86_64_PATHS
    case FormatPath::sse2:
      return vector_path::format_full_records_sse2(format, frame, data, records, address, out);
    case FormatPath::avx2:
      return vector_path::format_full_records_avx2(format, frame, data, records, address, out);
#endif
#if MKLOAD_AARCH64_PATHS
    case FormatPath::neon:
      return vector_path::format_full_records_neon(format, frame, data, records, address, out);
#endif
    default:
      return format_full_records_portable(format, frame, data, records, address, out);
  }
}

// Whether the data records of `length` bytes at `offset` include an S3
// record: in the classic shape, whether the last one starts past FFFFFF.
bool writes_s3_record(const RecordShape& shape, std::uint32_t offset, std::uint64_t length) {
  if (shape.format != RecordFormat::srec || length == 0) {
    return false;
  }
  const std::uint64_t last_record =
      offset + (length - 1) / shape.bytes_per_record * shape.bytes_per_record;
  return last_record <= 0xFFFFFFFF &&
         address_bytes_at(shape.address_width, static_cast<std::uint32_t>(last_record)) ==
             s3_address_bytes;
}

// The address bytes of the S-records' end record. With a width chosen, that
// width's own; in the classic shape the 16-bit S9, widened to S8 or S7 for a
// start address that needs 24 or 32 bits, and S7 once an S3 record was
// written.
std::size_t end_address_bytes(const RecordShape& shape, bool wrote_s3_record) {
  if (shape.address_width != AddressWidth::classic) {
    return static_cast<std::size_t>(shape.address_width);
  }
  const std::size_t for_start = address_bytes_needed(shape.start_address.value_or(0));
  return wrote_s3_record ? s3_address_bytes : for_start;
}

// The count record for `records` data records, at most max_counted_records:
// S5 with a 16-bit count up to FFFF, S6 with a 24-bit count above.
std::string count_record(const RecordShape& shape, std::uint64_t records) {
  const bool fits_16_bits = records <= max_s1_address;
  char record[longest_record_length];
  const std::size_t length =
      format_record(fits_16_bits ? '5' : '6', fits_16_bits ? s1_address_bytes : s2_address_bytes,
                    static_cast<std::uint32_t>(records), nullptr, 0, shape.line_end, record);
  return {record, length};
}

// The S-records' end record, carrying the start address (0 without one).
std::string end_record(const RecordShape& shape, bool wrote_s3_record) {
  const std::size_t address_bytes = end_address_bytes(shape, wrote_s3_record);
  // S9, S8 and S7 carry 2, 3 and 4 address bytes.
  const auto type = static_cast<char>('9' - (address_bytes - s1_address_bytes));
  char record[longest_record_length];
  const std::size_t length = format_record(type, address_bytes, shape.start_address.value_or(0),
                                           nullptr, 0, shape.line_end, record);
  return {record, length};
}

// An Intel HEX record that carries a value, not data: `bytes` of `value`,
// most significant first, with 0 in the address field.
std::size_t format_ihex_value_record(std::uint8_t type, std::uint32_t value, std::size_t bytes,
                                     LineEnd line_end, char* out) {
  std::uint8_t data[sizeof value] = {};
  for (std::size_t i = 0; i < bytes; ++i) {
    data[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
  return format_ihex_record(type, 0, data, bytes, line_end, out);
}

std::string ihex_value_record(std::uint8_t type, std::uint32_t value, std::size_t bytes,
                              LineEnd line_end) {
  char record[longest_record_length];
  return {record, format_ihex_value_record(type, value, bytes, line_end, record)};
}

}  // namespace

std::size_t format_record(char type, std::size_t address_bytes, std::uint32_t address,
                          const std::uint8_t* data, std::size_t data_bytes, LineEnd line_end,
                          char* out) {
  char* p = out;
  *p++ = 'S';
  *p++ = type;

  const auto count = static_cast<std::uint8_t>(count_field(address_bytes, data_bytes));
  p = fields::put_hex_byte(p, count);
  std::uint8_t sum = count;

  for (std::size_t i = address_bytes; i > 0; --i) {
    const auto address_byte = static_cast<std::uint8_t>(address >> (8 * (i - 1)));
    p = fields::put_hex_byte(p, address_byte);
    sum = static_cast<std::uint8_t>(sum + address_byte);
  }

  p = put_data(p, data, data_bytes, sum);

  // The one's complement of the sum.
  p = fields::put_hex_byte(p, static_cast<std::uint8_t>(~sum));
  if (line_end == LineEnd::crlf) {
    *p++ = '\r';
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::size_t format_ihex_record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                               std::size_t data_bytes, LineEnd line_end, char* out) {
  char* p = out;
  *p++ = ':';

  const auto length = static_cast<std::uint8_t>(data_bytes);
  p = fields::put_hex_byte(p, length);
  std::uint8_t sum = length;

  const auto address_high = static_cast<std::uint8_t>(address >> 8);
  const auto address_low = static_cast<std::uint8_t>(address);
  p = fields::put_hex_byte(fields::put_hex_byte(p, address_high), address_low);
  sum = static_cast<std::uint8_t>(sum + address_high + address_low);

  p = fields::put_hex_byte(p, type);
  sum = static_cast<std::uint8_t>(sum + type);

  p = put_data(p, data, data_bytes, sum);

  // The two's complement of the sum.
  p = fields::put_hex_byte(p, static_cast<std::uint8_t>(0x100 - sum));
  if (line_end == LineEnd::crlf) {
    *p++ = '\r';
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::size_t format_data_record(const RecordShape& shape, const std::uint8_t* data,
                               std::size_t data_bytes, std::uint32_t address, char* out) {
  if (shape.format == RecordFormat::ihex) {
    return format_ihex_record(ihex_data_type, static_cast<std::uint16_t>(address), data, data_bytes,
                              shape.line_end, out);
  }
  const std::size_t address_bytes = address_bytes_at(shape.address_width, address);
  return format_record(data_record_type(address_bytes), address_bytes, address, data, data_bytes,
                       shape.line_end, out);
}

bool format_path_available(FormatPath path) {
#if MKLOAD_X86_64_PATHS
  // SSE2 is part of every x86-64 processor; AVX2 is not.
  return path == FormatPath::portable || path == FormatPath::sse2 ||
         (path == FormatPath::avx2 && vector_path::avx2_available());
#elif MKLOAD_AARCH64_PATHS
  // NEON is part of every aarch64 processor.
  return path == FormatPath::portable || path == FormatPath::neon;
#else
  return path == FormatPath::portable;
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
  return FormatPath::portable;
#endif
}

std::size_t format_records(FormatPath path, const RecordShape& shape, RecordState& state,
                           const std::uint8_t* data, std::size_t length, std::uint32_t address,
                           char* out) {
  char* p = out;
  const std::size_t per_record = shape.bytes_per_record;
  const bool ihex = shape.format == RecordFormat::ihex;
  state.data_records += data_records_for(shape, address, length);
  state.wrote_s3_record = state.wrote_s3_record || writes_s3_record(shape, address, length);
  while (length > 0) {
    // A stretch of records that share one frame, and then a short record:
    // for S-records the full records that start in this page, or the last
    // record; in Intel HEX every record up to the page's end, the last one
    // ending there or with the bytes.
    std::size_t stretch = 0;
    std::size_t records = 0;
    if (ihex) {
      const std::uint16_t upper = upper_address_bits(address);
      if (upper != state.upper_address) {
        p += format_ihex_value_record(ihex_extended_linear_address_type, upper,
                                      ihex_extended_address_bytes, shape.line_end, p);
        state.upper_address = upper;
      }
      stretch =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, page_end(address) - address));
      records = stretch / per_record;
    } else {
      records = std::min(length / per_record, records_in_page(address, per_record));
      stretch = records > 0 ? records * per_record : length;
    }
    if (records > 0) {
      const fields::RecordFrame frame = fields::record_frame(shape, address);
      const std::size_t vector =
          std::min(records, vector_records_allowed(path, length, per_record));
      if (vector > 0) {
        p = format_full_records(path, shape.format, frame, data, vector, address, p);
      }
      if (records > vector) {
        p = format_full_records_portable(
            shape.format, frame, data + vector * per_record, records - vector,
            address + static_cast<std::uint32_t>(vector * per_record), p);
      }
    }
    const std::size_t full = records * per_record;
    if (stretch > full) {
      p += format_data_record(shape, data + full, stretch - full,
                              address + static_cast<std::uint32_t>(full), p);
    }
    data += stretch;
    length -= stretch;
    address += static_cast<std::uint32_t>(stretch);
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t format_records(const RecordShape& shape, RecordState& state, const std::uint8_t* data,
                           std::size_t length, std::uint32_t address, char* out) {
  return format_records(best_format_path(), shape, state, data, length, address, out);
}

std::string records_before_data(const RecordShape& shape) {
  if (shape.format != RecordFormat::srec || !shape.header) {
    return {};
  }
  const std::string& text = *shape.header;
  char record[longest_record_length];
  const std::size_t length =
      format_record('0', s1_address_bytes, 0, reinterpret_cast<const std::uint8_t*>(text.data()),
                    text.size(), shape.line_end, record);
  return {record, length};
}

std::string records_after_data(const RecordShape& shape, const RecordState& state) {
  if (shape.format == RecordFormat::ihex) {
    std::string records;
    if (shape.start_address) {
      records = ihex_value_record(ihex_start_linear_address_type, *shape.start_address,
                                  ihex_start_address_bytes, shape.line_end);
    }
    return records + ihex_value_record(ihex_end_type, 0, 0, shape.line_end);
  }
  std::string records;
  if (shape.count_record) {
    records = count_record(shape, state.data_records);
  }
  return records + end_record(shape, state.wrote_s3_record);
}

}  // namespace mkload
