/*
 * Tests the checksums of the catalogue in three ways. Checksum is checked against each entry's
 * check value, and against a slow reference (a one-bit-at-a-time CRC or a plain byte sum) on
 * random bytes fed whole and in random pieces. Each processor-specific path is compared with the
 * portable path through the state-level start, update and value calls, and the default path choice
 * is checked. The last test checks the byte order of a stored value. Fixed random seeds make every
 * failure repeat exactly.
 */
#include "checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "checksum_paths.h"

namespace {

using mkload::Checksum;
using mkload::checksum_catalogue;
using mkload::ChecksumAlgorithm;

// The tests treat the catalogue's index as the enumerator's value, so entry i of
// checksum_catalogue is the algorithm whose value is i.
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
  // With width 16, top is 0x8000 and mask is 0xFFFF; with width 32, top << 1 is 2^32, which still
  // fits in 64 bits, so the mask comes out as 0xFFFFFFFF without overflow.
  const std::uint64_t top = std::uint64_t{1} << (crc.width - 1);
  const std::uint64_t mask = (top << 1) - 1;
  std::uint64_t value = crc.initial;
  for (std::uint8_t byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      // A reflected CRC takes each byte from its lowest bit up; any other CRC takes it from its
      // highest bit down.
      const int input_bit = crc.reflected ? (byte >> bit) & 1 : (byte >> (7 - bit)) & 1;
      // The bit leaving the register, combined by XOR with the incoming bit, decides whether the
      // polynomial is applied after the shift: polynomial division done one bit at a time on a
      // left-shifting register.
      const bool feedback = ((value & top) != 0) != (input_bit != 0);
      value = (value << 1) & mask;
      if (feedback) {
        value ^= crc.polynomial;
      }
    }
  }
  // The register shifts left even for reflected CRCs, so their result is reversed across the width
  // bits before the final XOR.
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
  // A negated sum is the two's complement cut to width: bytes 01 and 02 at width 8 give 0 - 3,
  // masked to 0xFD.
  const std::uint64_t mask = (std::uint64_t{1} << sum.width) - 1;
  return static_cast<std::uint32_t>((sum.negated ? (0 - total) : total) & mask);
}

TEST(Checksum, EveryAlgorithmGivesItsCatalogueCheckValue) {
  const std::string_view text = "123456789";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Each entry's check value is its result over the nine ASCII digits.
  for (std::size_t i = 0; i < std::size(checksum_catalogue); ++i) {
    EXPECT_EQ(checksum_of(algorithm_at(i), bytes), checksum_catalogue[i].check)
        << checksum_catalogue[i].name;
  }
}

TEST(Checksum, AgreesWithTheBitByBitDefinitionHoweverTheBytesAreCut) {
  // The lengths fall on either side of multiples of 8, 16 and 64, and include zero.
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
        // A piece may be zero bytes long, so an empty update must leave the result unchanged.
        const std::size_t piece = std::min<std::size_t>(length - at, random() % 70);
        pieces.update(bytes.data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(pieces.value(), expected) << parameters.name << " in pieces, " << length;
    }
  }
}

// Every way this processor has of computing an algorithm, on random bytes
// and on bytes of 0xFF (which fill a sum's lanes soonest), of lengths about
// each path's steps and runs, from each alignment, whole and in pieces that
// sometimes reach a path's least length and sometimes do not.
TEST(ChecksumPaths, EachPathThisProcessorRunsAgreesWithThePortableCode) {
  using mkload::ChecksumPath;
  std::mt19937 random(1919);
  // The buffers carry 16 spare bytes, so the longest length still fits from any start offset up to
  // 15.
  constexpr std::size_t most_alignment = 16;
  std::vector<std::uint8_t> random_bytes(70000 + most_alignment);
  for (auto& byte : random_bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  const std::vector<std::uint8_t> ones(random_bytes.size(), 0xFF);
  const std::vector<std::uint8_t>* const sources[] = {&random_bytes, &ones};
  const std::size_t lengths[] = {0,    1,    3,    4,    7,     8,          15,   16,   17,   31,
                                 32,   33,   63,   64,   65,    79,         80,   81,   127,  128,
                                 129,  255,  256,  257,  1023,  1024,       1025, 2047, 2048, 2049,
                                 4099, 8191, 8192, 8193, 16385, 65536 + 17, 70000};
  std::size_t paths_run = 0;
  // Index 0 is skipped; every other path this processor runs is judged against
  // ChecksumPath::portable.
  for (std::size_t p = 1; p < std::size(mkload::checksum_path_names); ++p) {
    const auto path = static_cast<ChecksumPath>(p);
    if (!mkload::checksum_path_available(path)) {
      continue;
    }
    ++paths_run;
    for (std::size_t a = 0; a < std::size(checksum_catalogue); ++a) {
      const ChecksumAlgorithm algorithm = algorithm_at(a);
      if (!mkload::checksum_path_computes(path, algorithm)) {
        continue;
      }
      for (const std::vector<std::uint8_t>* source : sources) {
        for (const std::size_t length : lengths) {
          const std::size_t alignment = random() % most_alignment;
          const std::uint8_t* bytes = source->data() + alignment;
          // The state starts at checksum_start, each checksum_update returns the new state, and
          // checksum_value finishes it; pieces pass the state along.
          const std::uint32_t start = mkload::checksum_start(algorithm);
          const std::uint32_t expected = mkload::checksum_value(
              algorithm,
              mkload::checksum_update(ChecksumPath::portable, algorithm, start, bytes, length));
          const std::uint32_t whole = mkload::checksum_value(
              algorithm, mkload::checksum_update(path, algorithm, start, bytes, length));
          std::uint32_t state = start;
          for (std::size_t at = 0; at < length;) {
            // Pieces of up to 299 bytes sometimes fall short of a path's least length, so a path's
            // handling of short input is also exercised.
            const std::size_t piece = std::min<std::size_t>(length - at, random() % 300);
            state = mkload::checksum_update(path, algorithm, state, bytes + at, piece);
            at += piece;
          }
          const std::string where = std::string(mkload::checksum_path_name(path)) + " " +
                                    std::string(checksum_catalogue[a].name) + ", " +
                                    std::to_string(length) + " bytes at alignment " +
                                    std::to_string(alignment) +
                                    (source == &ones ? " of FF" : " at random");
          EXPECT_EQ(whole, expected) << where;
          EXPECT_EQ(mkload::checksum_value(algorithm, state), expected) << where << ", in pieces";
        }
      }
    }
  }
  // Skipping, rather than passing, shows that no path beyond the portable one was exercised.
  if (paths_run == 0) {
    GTEST_SKIP() << "this processor runs no path but the portable one";
  }
}

// Checksum takes a path that this processor runs and that computes its
// algorithm, and not the portable one where another does.
TEST(ChecksumPaths, TheChosenPathIsTheFastestThisProcessorRuns) {
  using mkload::ChecksumPath;
  for (std::size_t a = 0; a < std::size(checksum_catalogue); ++a) {
    const ChecksumAlgorithm algorithm = algorithm_at(a);
    // The chosen path must run here and compute the algorithm. Where any non-portable path
    // qualifies, the choice must not be portable; the test does not compare the speeds of
    // qualifying paths.
    const ChecksumPath best = mkload::best_checksum_path(algorithm);
    EXPECT_TRUE(mkload::checksum_path_available(best)) << checksum_catalogue[a].name;
    EXPECT_TRUE(mkload::checksum_path_computes(best, algorithm)) << checksum_catalogue[a].name;
    for (std::size_t p = 1; p < std::size(mkload::checksum_path_names); ++p) {
      const auto path = static_cast<ChecksumPath>(p);
      if (mkload::checksum_path_available(path) &&
          mkload::checksum_path_computes(path, algorithm)) {
        EXPECT_NE(best, ChecksumPath::portable)
            << checksum_catalogue[a].name << " could take " << mkload::checksum_path_name(path);
      }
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
    // One value, cut to the algorithm's width: 4 bytes for crc32, its low 2 bytes for crc16_ccitt,
    // its low byte for sum8. Little-endian puts the lowest byte first, so the 16-bit 0x3926 is
    // stored as 26 39.
    const auto stored = mkload::stored_value(c.algorithm, 0xCBF43926, c.order);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.bytes, stored.bytes + stored.size), c.bytes);
  }
}

}  // namespace
