// The record text that mkload writes, in either format and any shape of
// file. Motorola S-records: data records (S1, S2 or S3), the header record
// (S0), the count record (S5 or S6) and the end record (S9, S8 or S7). Intel
// HEX: data records, extended linear address records, the start linear
// address record and the end-of-file record. Pure functions from bytes to
// text, apart from the state that the records written so far leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record_layout.h"
#include "record_shape.h"

namespace mkload {

// Writes one S-record, field after field: "S", the type digit, the count,
// the `address_bytes` bytes of `address`, the data, the checksum and the
// line end. Returns the characters written. With format_ihex_record, the
// reference that every faster formatter must match.
std::size_t format_record(char type, std::size_t address_bytes, std::uint32_t address,
                          const std::uint8_t* data, std::size_t data_bytes, LineEnd line_end,
                          char* out);

// Writes one Intel HEX record, field after field: ":", the length, the two
// bytes of `address`, the type, the data, the checksum and the line end.
// Returns the characters written.
std::size_t format_ihex_record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                               std::size_t data_bytes, LineEnd line_end, char* out);

// One data record of `data_bytes` (1 to the shape's bytes_per_record) bytes
// at `address`, in the shape's format, and for S-records of the type that
// the shape gives there. The bytes must not pass the width's last address,
// nor, in Intel HEX, the end of the page of `address`.
std::size_t format_data_record(const RecordShape& shape, const std::uint8_t* data,
                               std::size_t data_bytes, std::uint32_t address, char* out);

// Writes the data records of `length` bytes starting at `address` to `out`,
// which must hold records_text_length(shape, state, address, length)
// characters: the records start afresh at `address`, and in Intel HEX each
// page whose upper address bits `state` does not hold is preceded by its
// extended linear address record. The bytes must not pass the width's last
// address (see object_passes_limit). Updates `state` and returns the
// characters written. Takes the fastest way this processor has.
std::size_t format_records(const RecordShape& shape, RecordState& state, const std::uint8_t* data,
                           std::size_t length, std::uint32_t address, char* out);

// The records before any data: the S0 record of the shape's header, or
// nothing.
std::string records_before_data(const RecordShape& shape);

// The records after all the data: for S-records the count record when asked
// for (with state.data_records at most max_counted_records) and the end
// record carrying the start address (0 without one); for Intel HEX the start
// linear address record when a start address is given, and the end-of-file
// record.
std::string records_after_data(const RecordShape& shape, const RecordState& state);

}  // namespace mkload
