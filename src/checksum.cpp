#include "checksum.h"

namespace mkload {

namespace {

constexpr std::uint32_t width_mask(unsigned width) {
  return width == 32 ? 0xFFFFFFFFU : (std::uint32_t{1} << width) - 1;
}

constexpr std::uint32_t reflect(std::uint32_t value, unsigned width) {
  std::uint32_t reflected = 0;
  for (unsigned bit = 0; bit < width; ++bit) {
    if (((value >> bit) & 1U) != 0) {
      reflected |= std::uint32_t{1} << (width - 1 - bit);
    }
  }
  return reflected;
}

// One byte's effect on a CRC register, for each byte value: a reflected
// register shifts right and takes its byte at the bottom, a plain one
// shifts left and takes it at the top.
struct CrcTable {
  std::uint32_t entries[256] = {};
  constexpr explicit CrcTable(const ChecksumParameters& crc) {
    const std::uint32_t mask = width_mask(crc.width);
    if (crc.reflected) {
      const std::uint32_t polynomial = reflect(crc.polynomial, crc.width);
      for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) {
          value = (value & 1U) != 0 ? (value >> 1) ^ polynomial : value >> 1;
        }
        entries[byte] = value & mask;
      }
    } else {
      const std::uint32_t top = std::uint32_t{1} << (crc.width - 1);
      for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte << (crc.width - 8);
        for (int bit = 0; bit < 8; ++bit) {
          value = (value & top) != 0 ? (value << 1) ^ crc.polynomial : value << 1;
        }
        entries[byte] = value & mask;
      }
    }
  }
};

template <std::size_t... algorithms>
struct CrcTables {
  CrcTable tables[sizeof...(algorithms)];
  constexpr CrcTables() : tables{CrcTable(checksum_catalogue[algorithms])...} {}
};

constexpr CrcTables<0, 1, 2, 3, 4, 5, 6, 7, 8, 9> crc_tables;

const CrcTable& table_of(ChecksumAlgorithm algorithm) {
  return crc_tables.tables[static_cast<std::size_t>(algorithm)];
}

}  // namespace

Checksum::Checksum(ChecksumAlgorithm algorithm) : algorithm_(algorithm), state_(0) {
  const ChecksumParameters& parameters = parameters_of(algorithm);
  if (parameters.is_crc) {
    state_ =
        parameters.reflected ? reflect(parameters.initial, parameters.width) : parameters.initial;
  }
}

void Checksum::update(const std::uint8_t* data, std::size_t size) {
  const ChecksumParameters& parameters = parameters_of(algorithm_);
  if (!parameters.is_crc) {
    for (std::size_t i = 0; i < size; ++i) {
      state_ += data[i];
    }
    return;
  }
  const std::uint32_t* table = table_of(algorithm_).entries;
  const unsigned width = parameters.width;
  const std::uint32_t mask = width_mask(width);
  if (parameters.reflected) {
    for (std::size_t i = 0; i < size; ++i) {
      state_ = (state_ >> 8) ^ table[(state_ ^ data[i]) & 0xFF];
    }
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      state_ = ((state_ << 8) ^ table[((state_ >> (width - 8)) ^ data[i]) & 0xFF]) & mask;
    }
  }
}

std::uint32_t Checksum::value() const {
  const ChecksumParameters& parameters = parameters_of(algorithm_);
  const std::uint32_t mask = width_mask(parameters.width);
  if (!parameters.is_crc) {
    return (parameters.negated ? 0U - state_ : state_) & mask;
  }
  // A reflected register already holds the reflected result.
  return (state_ ^ parameters.final_xor) & mask;
}

StoredValue stored_value(ChecksumAlgorithm algorithm, std::uint32_t value, ByteOrder order) {
  StoredValue stored;
  stored.size = value_bytes(algorithm);
  for (std::size_t i = 0; i < stored.size; ++i) {
    const std::size_t shift = 8 * (order == ByteOrder::little_endian ? i : stored.size - 1 - i);
    stored.bytes[i] = static_cast<std::uint8_t>(value >> shift);
  }
  return stored;
}

}  // namespace mkload
