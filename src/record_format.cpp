#include "record_format.h"

#include "record_fields.h"
#include "record_format_vector.h"

namespace mkload {

std::size_t format_record(const std::uint8_t* data, std::size_t data_bytes, std::uint32_t address,
                          char* out) {
  std::uint8_t sum = 0;
  char* p = fields::put_head(out, data_bytes, address, sum);
  for (std::size_t i = 0; i < data_bytes; ++i) {
    p = fields::put_hex_byte(p, data[i]);
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  p = fields::put_tail(p, sum);
  return static_cast<std::size_t>(p - out);
}

bool format_path_available(FormatPath path) {
#if MKLOAD_X86_64_PATHS
  // SSE2 is part of every x86-64 processor; AVX2 is not.
  return path != FormatPath::avx2 || vector_path::avx2_available();
#else
  return path == FormatPath::scalar;
#endif
}

FormatPath best_format_path() {
#if MKLOAD_X86_64_PATHS
  static const FormatPath best =
      vector_path::avx2_available() ? FormatPath::avx2 : FormatPath::sse2;
  return best;
#else
  return FormatPath::scalar;
#endif
}

namespace {

// Formats with `path` the full records that a vector path may take, and
// returns how many input bytes they held. A vector record reads past its own
// bytes and writes past its own text, so it is used only where the following
// input and records cover both.
std::size_t format_vector_records(FormatPath path, const std::uint8_t* data, std::size_t length,
                                  std::uint32_t address, char*& out) {
#if MKLOAD_X86_64_PATHS
  if (path == FormatPath::scalar || length < vector_path::vector_bytes_read) {
    return 0;
  }
  const std::size_t records = (length - vector_path::vector_bytes_read) / bytes_per_record + 1;
  out = path == FormatPath::avx2
            ? vector_path::format_full_records_avx2(data, records, address, out)
            : vector_path::format_full_records_sse2(data, records, address, out);
  return records * bytes_per_record;
#else
  (void)path, (void)data, (void)length, (void)address, (void)out;
  return 0;
#endif
}

}  // namespace

std::size_t format_records(FormatPath path, const std::uint8_t* data, std::size_t length,
                           std::uint32_t address, char* out) {
  char* p = out;

  const std::size_t vector_bytes = format_vector_records(path, data, length, address, p);
  data += vector_bytes;
  length -= vector_bytes;
  address += static_cast<std::uint32_t>(vector_bytes);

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
