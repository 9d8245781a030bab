// Every text mkload prints besides its records, byte for byte. Names, offset
// texts and option values are shown with their control bytes escaped, so
// that no name can forge a line or drive a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "options.h"
#include "record_shape.h"

namespace mkload::messages {

constexpr std::string_view version_line =
    "mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\n";

// "mkload 1.5.0": the version of this build, as the package names it.
std::string program_version();

// The help: what mkload does, every option with its range and default, a
// few examples.
const std::string& help_text();

constexpr std::string_view banner =
    "mkload - generate Motorola S Records [V1.2]\n"
    "\n";

// The bytes below 0x20 and 0x7F as \xHH, every other byte as given: UTF-8
// names stay readable.
std::string shown(std::string_view text);

std::string input_file_is(std::string_view name);
std::string adding_input_file(std::string_view name, std::uint32_t address);
std::string output_file_is(std::string_view name);
std::string placing_object_at(std::uint32_t offset);
// Before the offset's line, in an Intel HEX run only.
constexpr std::string_view writing_intel_hex = "...writing Intel HEX records\n";

// The message of a problem found in the command line, without the hint.
std::string command_line_problem(const CommandLineProblem& problem);

// The line after every command-line problem's message.
constexpr std::string_view try_help = "Try 'mkload --help' for more information.\n";

// `error` is the system's error number, described after the message.
std::string failed_to_open_input(std::string_view name, int error);
std::string failed_to_open_output(std::string_view name, int error);
std::string same_file(std::string_view name);
constexpr std::string_view standard_streams_same_file =
    "ERROR, standard input and standard output are the same file\n";
std::string failed_to_remove_temporary(std::string_view path, int error);
// The same without the reason, for a signal handler to complete.
std::string failed_to_remove_temporary_head(std::string_view path);
std::string failed_to_sync(std::string_view name, int error);
std::string object_passes_address(std::uint32_t offset, AddressWidth width);
std::string images_overlap(std::uint32_t address);
constexpr std::string_view too_many_records = "ERROR, too many records for a count record\n";
std::string fill_passes_address(std::uint32_t first, AddressWidth width);
// `text`: the --checksum value as given.
std::string checksum_without_data(std::string_view text);
std::string checksum_gap(std::uint32_t first, std::uint32_t last, std::uint32_t gap);
std::string checksum_overlaps(std::uint32_t address);
std::string checksum_passes_address(std::uint32_t address, AddressWidth width);
std::string checksum_at_end_passes_address(AddressWidth width);
// An absent name stands for standard input.
std::string checksum_before_its_data(std::uint32_t address, const char* input_name);
std::string map_is_output(std::string_view name);

// One line of the memory map: FIRST-LAST SIZE WHAT, or FIRST 0 WHAT for an
// empty image.
std::string map_line(std::uint32_t first, std::uint64_t size, std::string_view what);
// What fills a region: an image's name ("standard input" without one), a
// fill's pattern, or a checksum with its range.
std::string map_image(const char* input_name);
std::string map_fill(const FillPattern& pattern);
std::string map_checksum(ChecksumAlgorithm algorithm, ByteOrder order, std::uint32_t first,
                         std::uint32_t last);

// An absent name stands for standard input or standard output.
std::string failed_to_read(const char* input_name, int error);
std::string failed_to_write(const char* output_name, int error);
std::string input_changed(const char* input_name);

}  // namespace mkload::messages
