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
  switch (path) {
    case FormatPath::scalar:
      return true;
#if MKLOAD_VECTOR_X86_64
    case FormatPath::sse2:
      return true;
    case FormatPath::avx2:
      return vector_path::avx2_available();
#else
    case FormatPath::sse2:
    case FormatPath::avx2:
      return false;
#endif
  }
  return false;
}

FormatPath best_format_path() {
  static const FormatPath best = [] {
    for (const FormatPath path : {FormatPath::avx2, FormatPath::sse2}) {
      if (format_path_available(path)) {
        return path;
      }
    }
    return FormatPath::scalar;
  }();
  return best;
}

std::size_t format_records(FormatPath path, const std::uint8_t* data, std::size_t length,
                           std::uint32_t address, char* out) {
  char* p = out;

  // A vector record reads past its own bytes and writes past its own text,
  // so it is used only where the following input and records cover both.
  std::size_t vector_records = 0;
  if (path != FormatPath::scalar && length >= vector_path::vector_bytes_read) {
    vector_records = (length - vector_path::vector_bytes_read) / bytes_per_record + 1;
  }
#if MKLOAD_VECTOR_X86_64
  if (path == FormatPath::avx2) {
    p = vector_path::format_full_records_avx2(data, vector_records, address, p);
  } else if (path == FormatPath::sse2) {
    p = vector_path::format_full_records_sse2(data, vector_records, address, p);
  }
#else
  vector_records = 0;
#endif
  const std::size_t vector_bytes = vector_records * bytes_per_record;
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
