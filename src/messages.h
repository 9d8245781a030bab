// Every text mkload prints besides its records, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mkload::messages {

constexpr std::string_view version_line =
    "mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\n";

constexpr std::string_view usage_text =
    "mkload - generate Motorola S records\n"
    "usage: mkload -v <input-file> <output-file>\n"
    "\t-vV = verbose, print more information than usual\n"
    "\t-oO<number> = place object at this offset in the output file\n"
    "If input and output files are not\n"
    "specified, then stdin and stdout are used\n";

constexpr std::string_view banner =
    "mkload - generate Motorola S Records [V1.2]\n"
    "\n";

std::string input_file_is(std::string_view name);
std::string output_file_is(std::string_view name);
std::string placing_object_at(std::uint32_t offset);

constexpr std::string_view too_many_files = "ERROR, too many files supplied\n";

// A byte outside printable ASCII is shown as \xHH.
std::string unknown_option(char option);
// The text after the o, as given.
std::string invalid_offset(std::string_view text);

std::string failed_to_open_input(std::string_view name);
std::string failed_to_open_output(std::string_view name);
std::string same_file(std::string_view name);
constexpr std::string_view standard_streams_same_file =
    "ERROR, standard input and standard output are the same file\n";
std::string failed_to_remove_output(std::string_view name);
std::string object_passes_address_space(std::uint32_t offset);

// An absent name stands for standard input or standard output.
std::string failed_to_read(const char* input_name);
std::string failed_to_write(const char* output_name);

}  // namespace mkload::messages
