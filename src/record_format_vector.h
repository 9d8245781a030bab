// The vector paths of the block formatter. Each formats whole records of
// bytes_per_record bytes with wide loads and stores, and so reads
// vector_bytes_read bytes from the start of each record and writes up to
// vector_chars_written characters from the start of each record's text: the
// caller keeps them for records that are followed by enough input.
#pragma once

#include <cstddef>
#include <cstdint>

// x86-64 with a compiler that can target one function at AVX2; elsewhere
// the portable scalar formatter does all the work.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define MKLOAD_VECTOR_X86_64 1
#else
#define MKLOAD_VECTOR_X86_64 0
#endif

namespace mkload::vector_path {

constexpr std::size_t vector_bytes_read = 32;
constexpr std::size_t vector_chars_written = 74;

#if MKLOAD_VECTOR_X86_64

// SSE2 is part of every x86-64; AVX2 is asked of the processor at run time.
bool avx2_available();

// Each writes `records` full records from `data` at `address` and returns
// the end of the text.
char* format_full_records_sse2(const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out);
// Only where avx2_available().
char* format_full_records_avx2(const std::uint8_t* data, std::size_t records, std::uint32_t address,
                               char* out);

#endif

}  // namespace mkload::vector_path
