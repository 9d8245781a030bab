#include "checksum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "checksum_paths.h"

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

constexpr unsigned register_bits = 32;
constexpr unsigned byte_bits = 8;

// The register of a CRC as the portable code keeps it, the same for every
// width: a reflected CRC's in its low `width` bits, shifting right and
// taking bytes at the bottom; a plain CRC's in the high `width` bits,
// shifting left and taking bytes at the top. Either way the register is
// what the next bytes are XORed with, so one table-driven loop per
// direction serves every width.
struct CrcForm {
  bool reflected = false;
  // The polynomial without its top bit, reflected or moved up likewise.
  std::uint32_t polynomial = 0;

  constexpr bool operator==(const CrcForm& other) const {
    return reflected == other.reflected && polynomial == other.polynomial;
  }
};

constexpr CrcForm form_of(const ChecksumParameters& crc) {
  if (crc.reflected) {
    return {true, reflect(crc.polynomial, crc.width)};
  }
  return {false, crc.polynomial << (register_bits - crc.width)};
}

constexpr std::size_t algorithm_count = std::size(checksum_catalogue);

// The catalogue's CRCs share a few forms (XMODEM and CCITT-FALSE differ only
// in their initial value): one set of tables each.
struct CrcForms {
  std::array<CrcForm, algorithm_count> forms{};
  std::size_t count = 0;
  std::array<std::uint8_t, algorithm_count> form_of_algorithm{};

  constexpr CrcForms() {
    for (std::size_t algorithm = 0; algorithm < algorithm_count; ++algorithm) {
      if (!checksum_catalogue[algorithm].is_crc) {
        continue;
      }
      const CrcForm form = form_of(checksum_catalogue[algorithm]);
      std::size_t index = 0;
      while (index < count && !(forms[index] == form)) {
        ++index;
      }
      if (index == count) {
        forms[count++] = form;
      }
      form_of_algorithm[algorithm] = static_cast<std::uint8_t>(index);
    }
  }
};

constexpr CrcForms crc_forms;

// The portable code reads this many bytes a step, each through a table of
// its own: entries[k][b] is what byte b followed by k zero bytes makes of a
// zero register. The bytes of a step then each look up their table
// independently of the others, and the register is XORed into the first
// four.
constexpr std::size_t slices = 16;
constexpr std::size_t word_bytes = 4;

struct SliceTables {
  std::uint32_t entries[slices][256] = {};

  constexpr SliceTables() = default;

  constexpr explicit SliceTables(const CrcForm& form) {
    constexpr std::uint32_t top_bit = std::uint32_t{1} << (register_bits - 1);
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t value = form.reflected ? byte : byte << (register_bits - byte_bits);
      for (unsigned bit = 0; bit < byte_bits; ++bit) {
        if (form.reflected) {
          value = (value & 1U) != 0 ? (value >> 1) ^ form.polynomial : value >> 1;
        } else {
          value = (value & top_bit) != 0 ? (value << 1) ^ form.polynomial : value << 1;
        }
      }
      entries[0][byte] = value;
    }
    for (std::size_t slice = 1; slice < slices; ++slice) {
      for (std::size_t byte = 0; byte < 256; ++byte) {
        const std::uint32_t before = entries[slice - 1][byte];
        entries[slice][byte] =
            form.reflected
                ? (before >> byte_bits) ^ entries[0][before & 0xFF]
                : (before << byte_bits) ^ entries[0][before >> (register_bits - byte_bits)];
      }
    }
  }
};

struct CrcTables {
  SliceTables tables[crc_forms.count];

  constexpr CrcTables() {
    for (std::size_t form = 0; form < crc_forms.count; ++form) {
      tables[form] = SliceTables(crc_forms.forms[form]);
    }
  }
};

constexpr CrcTables crc_tables;

const SliceTables& tables_of(ChecksumAlgorithm algorithm) {
  return crc_tables.tables[crc_forms.form_of_algorithm[static_cast<std::size_t>(algorithm)]];
}

inline std::uint32_t load_word(const std::uint8_t* bytes, bool little_endian) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const bool swap = little_endian;
#else
  const bool swap = !little_endian;
#endif
  return swap ? __builtin_bswap32(word) : word;
}

// A reflected register takes the bytes of a little-endian word from the
// bottom, a plain one those of a big-endian word from the top: either way,
// byte `index` of the stream.
template <bool reflected>
inline std::uint32_t byte_of(std::uint32_t word, std::size_t index) {
  const std::size_t shift = reflected ? byte_bits * index : byte_bits * (word_bytes - 1 - index);
  return (word >> shift) & 0xFF;
}

// Not inlined, so that the tables' address stays in one register: every
// look-up is then one load, whatever the slice.
template <bool reflected>
[[gnu::noinline]] std::uint32_t crc_portable(const SliceTables& tables, std::uint32_t crc,
                                             const std::uint8_t* data, std::size_t size) {
  // The table of the stream's byte k of a step.
#if defined(__aarch64__)
  // aarch64 loads from a register plus a scaled index, with no constant
  // besides: a register for each table saves an addition per byte. Hidden
  // from the compiler, the tables' addresses cannot be folded back into one
  // base. Elsewhere the constant goes into the load, or registers are few.
  const std::uint32_t* table[slices];
  for (std::size_t k = 0; k < slices; ++k) {
    table[k] = tables.entries[slices - 1 - k];
    __asm__("" : "+r"(table[k]));
  }
  const auto lookup = [&table](std::size_t k, std::uint32_t index) { return table[k][index]; };
#else
  const auto lookup = [&tables](std::size_t k, std::uint32_t index) {
    return tables.entries[slices - 1 - k][index];
  };
#endif
  for (; size >= slices; size -= slices, data += slices) {
    std::uint32_t next = 0;
    for (std::size_t word = 0; word < slices / word_bytes; ++word) {
      std::uint32_t bytes = load_word(data + word * word_bytes, reflected);
      if (word == 0) {
        bytes ^= crc;
      }
      for (std::size_t byte = 0; byte < word_bytes; ++byte) {
        next ^= lookup(word * word_bytes + byte, byte_of<reflected>(bytes, byte));
      }
    }
    crc = next;
  }
  const auto& one_byte = tables.entries[0];
  for (std::size_t i = 0; i < size; ++i) {
    if constexpr (reflected) {
      crc = (crc >> byte_bits) ^ one_byte[(crc ^ data[i]) & 0xFF];
    } else {
      crc = (crc << byte_bits) ^ one_byte[(crc >> (register_bits - byte_bits)) ^ data[i]];
    }
  }
  return crc;
}

// The bytes are summed a machine word at a time, in 16-bit lanes, two bytes
// per lane and word: 128 words fill a lane at most to 0xFFFF, and the lanes
// are added up after each such run.
using SumWord = std::conditional_t<sizeof(std::uintptr_t) >= 8, std::uint64_t, std::uint32_t>;
constexpr std::size_t words_per_run = 128;
constexpr unsigned lane_bits = 16;

std::uint32_t sum_portable(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  constexpr SumWord even_bytes = static_cast<SumWord>(~SumWord{0} / 0xFFFF * 0xFF);
  static_assert(words_per_run * 2 * 0xFF <= 0xFFFF, "a run's sum fits 16-bit lanes");
  while (size >= sizeof(SumWord)) {
    const std::size_t words = std::min(size / sizeof(SumWord), words_per_run);
    SumWord lanes = 0;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < words; ++i) {
      SumWord word = 0;
      std::memcpy(&word, data + i * sizeof word, sizeof word);
      lanes += (word & even_bytes) + ((word >> byte_bits) & even_bytes);
    }
    for (unsigned shift = 0; shift < 8 * sizeof lanes; shift += lane_bits) {
      sum += static_cast<std::uint32_t>((lanes >> shift) & 0xFFFF);
    }
    data += words * sizeof(SumWord);
    size -= words * sizeof(SumWord);
  }
  for (std::size_t i = 0; i < size; ++i) {
    sum += data[i];
  }
  return sum;
}

// The folding constants of a reflected 32-bit CRC (see FoldingConstants).
// x^n modulo the polynomial, as a 32-bit remainder.
constexpr std::uint32_t x_to_the_power_modulo(unsigned n, std::uint32_t polynomial) {
  std::uint32_t remainder = 1;
  for (unsigned i = 0; i < n; ++i) {
    const bool carry = (remainder >> (register_bits - 1)) != 0;
    remainder <<= 1;
    if (carry) {
      remainder ^= polynomial;
    }
  }
  return remainder;
}

constexpr std::uint64_t folding_constant(unsigned n, std::uint32_t polynomial) {
  return std::uint64_t{reflect(x_to_the_power_modulo(n, polynomial), register_bits)} << 1;
}

// 33 bits reflected: bit 32 becomes bit 0, bit 0 bit 32.
constexpr std::uint64_t reflect33(std::uint64_t value) {
  return (std::uint64_t{reflect(static_cast<std::uint32_t>(value), register_bits)} << 1) |
         (value >> register_bits);
}

// The quotient of x^64 by the polynomial (with its x^32): 33 bits.
constexpr std::uint64_t quotient_of_x64(std::uint32_t polynomial) {
  const std::uint64_t divisor = (std::uint64_t{1} << register_bits) | polynomial;
  std::uint64_t quotient = 0;
  // x^64 less the multiples taken so far, shifted so that the bit of
  // degree 64 - step stands at bit 32.
  std::uint64_t rest = std::uint64_t{1} << register_bits;
  for (unsigned step = 0; step <= register_bits; ++step) {
    quotient <<= 1;
    if ((rest >> register_bits) != 0) {
      rest ^= divisor;
      quotient |= 1;
    }
    rest <<= 1;
  }
  return quotient;
}

constexpr unsigned block_bits = 128;

constexpr checksum_kernels::FoldingConstants folding_constants_of(ChecksumAlgorithm algorithm) {
  const std::uint32_t polynomial = parameters_of(algorithm).polynomial;
  return {{folding_constant(4 * block_bits + register_bits, polynomial),
           folding_constant(4 * block_bits - register_bits, polynomial)},
          {folding_constant(block_bits + register_bits, polynomial),
           folding_constant(block_bits - register_bits, polynomial)},
          folding_constant(2 * register_bits, polynomial),
          reflect33((std::uint64_t{1} << register_bits) | polynomial),
          reflect33(quotient_of_x64(polynomial))};
}

constexpr bool is_reflected_32_bit_crc(ChecksumAlgorithm algorithm) {
  return parameters_of(algorithm).is_crc && parameters_of(algorithm).reflected &&
         parameters_of(algorithm).width == register_bits;
}
static_assert(is_reflected_32_bit_crc(ChecksumAlgorithm::crc32) &&
                  is_reflected_32_bit_crc(ChecksumAlgorithm::crc32c),
              "folding, and the crc32 instructions, take reflected 32-bit CRCs");

[[maybe_unused]] constexpr checksum_kernels::FoldingConstants crc32_folding =
    folding_constants_of(ChecksumAlgorithm::crc32);
[[maybe_unused]] constexpr checksum_kernels::FoldingConstants crc32c_folding =
    folding_constants_of(ChecksumAlgorithm::crc32c);

bool is_sum(ChecksumAlgorithm algorithm) { return !parameters_of(algorithm).is_crc; }

bool is_crc32_or_crc32c(ChecksumAlgorithm algorithm) {
  return algorithm == ChecksumAlgorithm::crc32 || algorithm == ChecksumAlgorithm::crc32c;
}

std::uint32_t update_portable(ChecksumAlgorithm algorithm, std::uint32_t state,
                              const std::uint8_t* data, std::size_t size) {
  if (is_sum(algorithm)) {
    return sum_portable(state, data, size);
  }
  if (parameters_of(algorithm).reflected) {
    return crc_portable<true>(tables_of(algorithm), state, data, size);
  }
  return crc_portable<false>(tables_of(algorithm), state, data, size);
}

// Each algorithm's register before any byte, worked out once, so that a
// Checksum costs nothing to make.
constexpr std::uint32_t start_of(const ChecksumParameters& parameters) {
  if (!parameters.is_crc) {
    return 0;
  }
  if (parameters.reflected) {
    return reflect(parameters.initial, parameters.width);
  }
  return parameters.initial << (register_bits - parameters.width);
}

constexpr std::array<std::uint32_t, algorithm_count> starts = [] {
  std::array<std::uint32_t, algorithm_count> registers{};
  for (std::size_t i = 0; i < algorithm_count; ++i) {
    registers[i] = start_of(checksum_catalogue[i]);
  }
  return registers;
}();

// Fastest first; each algorithm takes the first that computes it here.
// Folding 16 bytes at a time beats the crc32 instruction's 8 (4 on a
// 32-bit processor), which serves where the processor cannot fold.
constexpr ChecksumPath paths_by_speed[] = {
    ChecksumPath::pclmul, ChecksumPath::sse42,      ChecksumPath::arm_crc32, ChecksumPath::sse2,
    ChecksumPath::neon,   ChecksumPath::arm_simd32, ChecksumPath::portable,
};

}  // namespace

bool checksum_path_available(ChecksumPath path) {
  if (path == ChecksumPath::portable) {
    return true;
  }
  switch (path) {
#if MKLOAD_X86_CHECKSUM_PATHS
    case ChecksumPath::sse2:
      return checksum_kernels::sse2_available();
    case ChecksumPath::sse42:
      return checksum_kernels::sse42_available();
    case ChecksumPath::pclmul:
      return checksum_kernels::pclmul_available();
#endif
#if MKLOAD_ARM32_CHECKSUM_PATHS && defined(__ARM_FEATURE_SIMD32)
    // From ARMv6 on, as the compiler was told.
    case ChecksumPath::arm_simd32:
      return true;
#endif
#if MKLOAD_AARCH64_CHECKSUM_PATHS
    // Part of every aarch64 processor.
    case ChecksumPath::neon:
      return true;
    case ChecksumPath::arm_crc32:
      return checksum_kernels::arm_crc32_available();
#endif
    default:
      return false;
  }
}

bool checksum_path_computes(ChecksumPath path, ChecksumAlgorithm algorithm) {
  switch (path) {
    case ChecksumPath::portable:
      return true;
    case ChecksumPath::sse2:
    case ChecksumPath::arm_simd32:
    case ChecksumPath::neon:
      return is_sum(algorithm);
    case ChecksumPath::sse42:
      return algorithm == ChecksumAlgorithm::crc32c;
    case ChecksumPath::pclmul:
    case ChecksumPath::arm_crc32:
      return is_crc32_or_crc32c(algorithm);
  }
  return false;
}

ChecksumPath best_checksum_path(ChecksumAlgorithm algorithm) {
  static const std::array<ChecksumPath, algorithm_count> best = [] {
    std::array<ChecksumPath, algorithm_count> chosen{};
    for (std::size_t i = 0; i < algorithm_count; ++i) {
      const auto computed = static_cast<ChecksumAlgorithm>(i);
      // The portable path, last, takes whatever no other does.
      chosen[i] = *std::find_if(
          std::begin(paths_by_speed), std::end(paths_by_speed), [computed](ChecksumPath path) {
            return checksum_path_available(path) && checksum_path_computes(path, computed);
          });
    }
    return chosen;
  }();
  return best[static_cast<std::size_t>(algorithm)];
}

std::uint32_t checksum_start(ChecksumAlgorithm algorithm) {
  return starts[static_cast<std::size_t>(algorithm)];
}

std::uint32_t checksum_update(ChecksumPath path, ChecksumAlgorithm algorithm, std::uint32_t state,
                              const std::uint8_t* data, std::size_t size) {
  switch (path) {
#if MKLOAD_X86_CHECKSUM_PATHS
    case ChecksumPath::sse2:
      return checksum_kernels::sum_sse2(state, data, size);
    case ChecksumPath::sse42:
      return checksum_kernels::crc32c_sse42(state, data, size);
    case ChecksumPath::pclmul: {
      // Whole blocks folded, the rest a byte at a time.
      const std::size_t blocks = size / checksum_kernels::pclmul_block_bytes;
      if (blocks >= checksum_kernels::pclmul_least_blocks) {
        state = checksum_kernels::crc32_pclmul(
            algorithm == ChecksumAlgorithm::crc32 ? crc32_folding : crc32c_folding, state, data,
            blocks);
        data += blocks * checksum_kernels::pclmul_block_bytes;
        size -= blocks * checksum_kernels::pclmul_block_bytes;
      }
      return update_portable(algorithm, state, data, size);
    }
#endif
#if MKLOAD_ARM32_CHECKSUM_PATHS && defined(__ARM_FEATURE_SIMD32)
    case ChecksumPath::arm_simd32:
      return checksum_kernels::sum_arm_simd32(state, data, size);
#endif
#if MKLOAD_AARCH64_CHECKSUM_PATHS
    case ChecksumPath::neon:
      return checksum_kernels::sum_neon(state, data, size);
    case ChecksumPath::arm_crc32:
      return algorithm == ChecksumAlgorithm::crc32
                 ? checksum_kernels::crc32_arm(state, data, size)
                 : checksum_kernels::crc32c_arm(state, data, size);
#endif
    default:
      return update_portable(algorithm, state, data, size);
  }
}

std::uint32_t checksum_value(ChecksumAlgorithm algorithm, std::uint32_t state) {
  const ChecksumParameters& parameters = parameters_of(algorithm);
  const std::uint32_t mask = width_mask(parameters.width);
  if (!parameters.is_crc) {
    return (parameters.negated ? 0U - state : state) & mask;
  }
  // A reflected register already holds the reflected result.
  const std::uint32_t crc =
      parameters.reflected ? state : state >> (register_bits - parameters.width);
  return (crc ^ parameters.final_xor) & mask;
}

Checksum::Checksum(ChecksumAlgorithm algorithm)
    : algorithm_(algorithm), state_(checksum_start(algorithm)) {}

void Checksum::update(const std::uint8_t* data, std::size_t size) {
  state_ = checksum_update(best_checksum_path(algorithm_), algorithm_, state_, data, size);
}

std::uint32_t Checksum::value() const { return checksum_value(algorithm_, state_); }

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
