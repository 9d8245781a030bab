// The checksums a bootloader checks before it starts an application: CRCs
// with the parameters of the standard catalogue, and plain sums. The names
// are those of the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mkload {

enum class ChecksumAlgorithm : std::uint8_t {
  crc8,
  crc16_ccitt,
  crc16_xmodem,
  crc16_kermit,
  crc16_modbus,
  crc16_arc,
  crc32,
  crc32c,
  crc32_mpeg2,
  crc32_bzip2,
  sum8,
  sum16,
  sum32,
  sum8_negated,
  sum16_negated,
  sum32_negated,
};

// The order in which the value's bytes are stored.
enum class ByteOrder : std::uint8_t { little_endian, big_endian };

// A CRC as the catalogue gives it: width, polynomial (normal form), initial
// value, final XOR, and whether input bytes and the result are reflected.
// For a sum, the width alone counts, and whether it is negated.
struct ChecksumParameters {
  std::string_view name;
  std::string_view catalogue_name;
  unsigned width;  // bits: 8, 16 or 32
  std::uint32_t polynomial;
  std::uint32_t initial;
  std::uint32_t final_xor;
  // The value for the ASCII bytes "123456789".
  std::uint32_t check;
  bool is_crc;
  // Input bytes and the result alike: every algorithm here reflects both or
  // neither.
  bool reflected;
  bool negated;  // sums: the two's complement of the sum
};

// name, catalogue name, width, polynomial, initial value, final XOR, check,
// CRC, reflected, negated.
inline constexpr ChecksumParameters checksum_catalogue[] = {
    {"crc8", "CRC-8/SMBUS", 8, 0x07, 0x00, 0x00, 0xF4, true, false, false},
    {"crc16-ccitt", "CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, 0x0000, 0x29B1, true, false, false},
    {"crc16-xmodem", "CRC-16/XMODEM", 16, 0x1021, 0x0000, 0x0000, 0x31C3, true, false, false},
    {"crc16-kermit", "CRC-16/KERMIT", 16, 0x1021, 0x0000, 0x0000, 0x2189, true, true, false},
    {"crc16-modbus", "CRC-16/MODBUS", 16, 0x8005, 0xFFFF, 0x0000, 0x4B37, true, true, false},
    {"crc16-arc", "CRC-16/ARC", 16, 0x8005, 0x0000, 0x0000, 0xBB3D, true, true, false},
    {"crc32", "CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926, true, true,
     false},
    {"crc32c", "CRC-32/ISCSI", 32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283, true, true,
     false},
    {"crc32-mpeg2", "CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, 0x00000000, 0x0376E6E7, true,
     false, false},
    {"crc32-bzip2", "CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 0xFC891918, true, false,
     false},
    {"sum8", "", 8, 0, 0, 0, 0xDD, false, false, false},
    {"sum16", "", 16, 0, 0, 0, 0x01DD, false, false, false},
    {"sum32", "", 32, 0, 0, 0, 0x000001DD, false, false, false},
    {"sum8-negated", "", 8, 0, 0, 0, 0x23, false, false, true},
    {"sum16-negated", "", 16, 0, 0, 0, 0xFE23, false, false, true},
    {"sum32-negated", "", 32, 0, 0, 0, 0xFFFFFE23, false, false, true},
};

constexpr const ChecksumParameters& parameters_of(ChecksumAlgorithm algorithm) {
  return checksum_catalogue[static_cast<std::size_t>(algorithm)];
}

// The bytes the stored value takes: 1, 2 or 4.
constexpr std::size_t value_bytes(ChecksumAlgorithm algorithm) {
  return parameters_of(algorithm).width / 8;
}

// The algorithm of that name on the command line.
constexpr std::optional<ChecksumAlgorithm> checksum_algorithm_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(checksum_catalogue); ++i) {
    if (checksum_catalogue[i].name == name) {
      return static_cast<ChecksumAlgorithm>(i);
    }
  }
  return std::nullopt;
}

static_assert(parameters_of(ChecksumAlgorithm::sum32_negated).name == "sum32-negated",
              "the catalogue is in the order of the algorithms");

// A checksum computed over bytes handed over in pieces of any size, in
// address order: the same value whichever way the bytes are cut.
class Checksum {
 public:
  explicit Checksum(ChecksumAlgorithm algorithm);

  void update(const std::uint8_t* data, std::size_t size);

  // The value of the bytes so far, in the algorithm's width.
  std::uint32_t value() const;

  ChecksumAlgorithm algorithm() const { return algorithm_; }

 private:
  ChecksumAlgorithm algorithm_;
  // A CRC's register or the sum, as checksum_paths.h keeps them.
  std::uint32_t state_;
};

// The value's bytes as stored: value_bytes(algorithm) of them, in `order`.
struct StoredValue {
  std::uint8_t bytes[4] = {};
  std::size_t size = 0;
};
StoredValue stored_value(ChecksumAlgorithm algorithm, std::uint32_t value, ByteOrder order);

}  // namespace mkload
