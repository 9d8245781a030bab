// For the tests and benchmarks alone: the ways the block formatter can take,
// so that each can be held to the field-by-field reference and measured on
// its own. The program calls format_records(shape, state, ...), which takes
// the fastest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_layout.h"
#include "record_shape.h"

namespace mkload {

// The portable path works on every machine; the others exist where the
// processor has their instruction set.
enum class FormatPath { portable, sse2, avx2, neon };

bool format_path_available(FormatPath path);

// The widest path this processor runs, chosen once.
FormatPath best_format_path();

// format_records by `path`, which must be available. Every path writes the
// same text.
std::size_t format_records(FormatPath path, const RecordShape& shape, RecordState& state,
                           const std::uint8_t* data, std::size_t length, std::uint32_t address,
                           char* out);

}  // namespace mkload
