#include "checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

using mkload::Checksum;
using mkload::checksum_catalogue;
using mkload::ChecksumAlgorithm;

ChecksumAlgorithm algorithm_at(std::size_t index) { return static_cast<ChecksumAlgorithm>(index); }

std::uint32_t checksum_of(ChecksumAlgorithm algorithm, const std::vector<std::uint8_t>& bytes) {
  Checksum checksum(algorithm);
  checksum.update(bytes.data(), bytes.size());
  return checksum.value();
}

// The CRC as the catalogue defines it, one bit at a time, with nothing
// precomputed: the judge of every faster way.
std::uint32_t crc_bit_by_bit(const mkload::ChecksumParameters& crc,
                             const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t top = std::uint64_t{1} << (crc.width - 1);
  const std::uint64_t mask = (top << 1) - 1;
  std::uint64_t value = crc.initial;
  for (std::uint8_t byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      const int input_bit = crc.reflected ? (byte >> bit) & 1 : (byte >> (7 - bit)) & 1;
      const bool feedback = ((value & top) != 0) != (input_bit != 0);
      value = (value << 1) & mask;
      if (feedback) {
        value ^= crc.polynomial;
      }
    }
  }
  if (crc.reflected) {
    std::uint64_t reflected = 0;
    for (unsigned bit = 0; bit < crc.width; ++bit) {
      reflected |= ((value >> bit) & 1) << (crc.width - 1 - bit);
    }
    value = reflected;
  }
  return static_cast<std::uint32_t>((value ^ crc.final_xor) & mask);
}

std::uint32_t sum_by_hand(const mkload::ChecksumParameters& sum,
                          const std::vector<std::uint8_t>& bytes) {
  std::uint64_t total = 0;
  for (std::uint8_t byte : bytes) {
    total += byte;
  }
  const std::uint64_t mask = (std::uint64_t{1} << sum.width) - 1;
  return static_cast<std::uint32_t>((sum.negated ? (0 - total) : total) & mask);
}

TEST(Checksum, EveryAlgorithmGivesItsCatalogueCheckValue) {
  const std::string_view text = "123456789";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  for (std::size_t i = 0; i < std::size(checksum_catalogue); ++i) {
    EXPECT_EQ(checksum_of(algorithm_at(i), bytes), checksum_catalogue[i].check)
        << checksum_catalogue[i].name;
  }
}

TEST(Checksum, AgreesWithTheBitByBitDefinitionHoweverTheBytesAreCut) {
  std::mt19937 random(19);
  for (const std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 1000, 4099}) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) {
      byte = static_cast<std::uint8_t>(random());
    }
    for (std::size_t i = 0; i < std::size(checksum_catalogue); ++i) {
      const auto& parameters = checksum_catalogue[i];
      const std::uint32_t expected =
          parameters.is_crc ? crc_bit_by_bit(parameters, bytes) : sum_by_hand(parameters, bytes);
      // Whole, and in pieces of random sizes.
      EXPECT_EQ(checksum_of(algorithm_at(i), bytes), expected) << parameters.name << " " << length;
      Checksum pieces(algorithm_at(i));
      for (std::size_t at = 0; at < length;) {
        const std::size_t piece = std::min<std::size_t>(length - at, random() % 70);
        pieces.update(bytes.data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(pieces.value(), expected) << parameters.name << " in pieces, " << length;
    }
  }
}

TEST(StoredValue, TheAlgorithmsWidthInEitherOrder) {
  using mkload::ByteOrder;
  const struct {
    ChecksumAlgorithm algorithm;
    ByteOrder order;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {ChecksumAlgorithm::crc32, ByteOrder::little_endian, {0x26, 0x39, 0xF4, 0xCB}},
      {ChecksumAlgorithm::crc32, ByteOrder::big_endian, {0xCB, 0xF4, 0x39, 0x26}},
      {ChecksumAlgorithm::crc16_ccitt, ByteOrder::little_endian, {0x26, 0x39}},
      {ChecksumAlgorithm::crc16_ccitt, ByteOrder::big_endian, {0x39, 0x26}},
      {ChecksumAlgorithm::sum8, ByteOrder::big_endian, {0x26}},
  };
  for (const auto& c : cases) {
    const auto stored = mkload::stored_value(c.algorithm, 0xCBF43926, c.order);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.bytes, stored.bytes + stored.size), c.bytes);
  }
}

}  // namespace
