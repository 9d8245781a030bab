#include "messages.h"

#include <cstdio>
#include <cstring>

#include "record_layout.h"

#ifndef MKLOAD_VERSION
#error "MKLOAD_VERSION must name the project's version"
#endif

namespace mkload::messages {

namespace {

std::string line(std::string_view head, std::string_view rest) {
  std::string text;
  text.reserve(head.size() + rest.size() + 1);
  text.append(head).append(rest).push_back('\n');
  return text;
}

// "%08X": upper-case hex, zero-filled to eight digits.
std::string hex8(std::uint32_t value) {
  char digits[9];
  // Eight digits and the terminator always fit: nothing can be cut.
  (void)std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value));
  return digits;
}

std::string escaped(unsigned char byte) {
  // "\xHH": the two digits and the terminator always fit.
  char text[5];
  (void)std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
  return text;
}

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;
constexpr unsigned char delete_byte = 0x7F;

// Every byte outside printable ASCII as \xHH: an unknown option is no name
// to be read in the user's language.
std::string shown_option(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= first_printable && byte <= last_printable) {
      result.push_back(c);
    } else {
      result += escaped(byte);
    }
  }
  return result;
}

// The last address of the width, as the messages show it.
std::string last_address_text(AddressWidth width) {
  switch (width) {
    case AddressWidth::s1:
      return "FFFF";
    case AddressWidth::s2:
      return "FFFFFF";
    default:
      return "FFFFFFFF";
  }
}

std::string with_reason(std::string_view head, std::string_view name, int error) {
  return line(std::string(head) + shown(name) + ": ", std::strerror(error));
}

}  // namespace

std::string program_version() { return "mkload " MKLOAD_VERSION "\n"; }

const std::string_view help_text =
    "mkload - generate Motorola S records\n"
    "usage: mkload -v <input-file> <output-file>\n"
    "\t-vV = verbose, print more information than usual\n"
    "\t-oO<number> = place object at this offset in the output file\n"
    "If input and output files are not\n"
    "specified, then stdin and stdout are used\n"
    "\n"
    "options (ADDRESS and <number> are hexadecimal, N is decimal):\n"
    "  -v, -V                   verbose: version line, banner and progress messages\n"
    "  -o<number>, -O<number>   place the first byte of the input at this address\n"
    "  -a, -i                   accepted, no effect\n"
    "  -h, -H, -?, --help       print this help\n"
    "  --version                print the version of mkload\n"
    "  --bytes-per-record=N     data bytes a record, 1 to 250 (default 25)\n"
    "  --address-bytes=N        2, 3 or 4 address bytes: S1/S9, S2/S8 or S3/S7 records\n"
    "  --header=TEXT            an S0 header record carrying TEXT, first\n"
    "  --count-record           an S5 or S6 record counting the data records\n"
    "  --start-address=ADDRESS  the execution start address in the end record\n"
    "  --line-end=lf|crlf       the line end of every record\n"
    "  --add=FILE@ADDRESS       also place the whole of FILE at ADDRESS (repeatable)\n"
    "  --                       every later argument is a file name\n"
    "  -                        as a file name: standard input, or standard output\n";

std::string shown(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < first_printable || byte == delete_byte) {
      result += escaped(byte);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string input_file_is(std::string_view name) { return line("...input file is ", shown(name)); }

std::string adding_input_file(std::string_view name, std::uint32_t address) {
  return line("...adding input file " + shown(name) + " at offset ", hex8(address));
}

std::string output_file_is(std::string_view name) {
  return line("...output file is ", shown(name));
}

std::string placing_object_at(std::uint32_t offset) {
  return line("...placing object at offset ", hex8(offset));
}

std::string unknown_option(char option) {
  return line("ERROR, unknown option ", shown_option(std::string_view(&option, 1)));
}

std::string unknown_long_option(std::string_view name) {
  return line("ERROR, unknown option --", shown_option(name));
}

std::string invalid_offset(std::string_view text) {
  return line("ERROR, invalid offset ", shown(text));
}

std::string invalid_value(std::string_view option, std::string_view value) {
  return line("ERROR, invalid " + std::string(option) + " ", shown(value));
}

std::string option_needs_value(std::string_view option) {
  return "ERROR, option --" + std::string(option) + " needs a value\n";
}

std::string start_address_passes(std::uint32_t start_address, AddressWidth width) {
  return line("ERROR, start address " + hex8(start_address) + " passes address ",
              last_address_text(width));
}

std::string failed_to_open_input(std::string_view name, int error) {
  return with_reason("ERROR, failed to open input file ", name, error);
}

std::string failed_to_open_output(std::string_view name, int error) {
  return with_reason("ERROR, failed to open output file ", name, error);
}

std::string same_file(std::string_view name) {
  return line("ERROR, input and output are the same file ", shown(name));
}

std::string failed_to_remove_output(std::string_view name, int error) {
  return with_reason("ERROR, failed to remove output file ", name, error);
}

std::string failed_to_remove_output_head(std::string_view name) {
  return "ERROR, failed to remove output file " + shown(name);
}

std::string object_passes_address(std::uint32_t offset, AddressWidth width) {
  return line("ERROR, object at offset " + hex8(offset) + " passes address ",
              last_address_text(width));
}

std::string images_overlap(std::uint32_t address) {
  return line("ERROR, images overlap at address ", hex8(address));
}

std::string failed_to_read(const char* input_name, int error) {
  if (input_name == nullptr) {
    return line("ERROR, failed to read standard input: ", std::strerror(error));
  }
  return with_reason("ERROR, failed to read input file ", input_name, error);
}

std::string failed_to_write(const char* output_name, int error) {
  if (output_name == nullptr) {
    return line("ERROR, failed to write standard output: ", std::strerror(error));
  }
  return with_reason("ERROR, failed to write output file ", output_name, error);
}

std::string input_changed(const char* input_name) {
  if (input_name == nullptr) {
    return "ERROR, standard input changed during the run\n";
  }
  return line("ERROR, input file " + shown(input_name), " changed during the run");
}

}  // namespace mkload::messages
