#include "messages.h"

#include <cstdio>

namespace mkload::messages {

namespace {

std::string with_name(std::string_view head, std::string_view name) {
  std::string text;
  text.reserve(head.size() + name.size() + 1);
  text.append(head).append(name).push_back('\n');
  return text;
}

// "%08X": upper-case hex, zero-filled to eight digits.
std::string hex8(std::uint32_t value) {
  char digits[9];
  // Eight digits and the terminator always fit: nothing can be cut.
  (void)std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value));
  return digits;
}

}  // namespace

std::string input_file_is(std::string_view name) { return with_name("...input file is ", name); }

std::string output_file_is(std::string_view name) { return with_name("...output file is ", name); }

std::string placing_object_at(std::uint32_t offset) {
  return with_name("...placing object at offset ", hex8(offset));
}

std::string unknown_option(char option) {
  const auto byte = static_cast<unsigned char>(option);
  constexpr unsigned char first_printable = 0x20;
  constexpr unsigned char last_printable = 0x7E;
  std::string shown;
  if (byte >= first_printable && byte <= last_printable) {
    shown.assign(1, option);
  } else {
    // "\xHH": the two digits and the terminator always fit.
    char escaped[5];
    (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
    shown = escaped;
  }
  return with_name("ERROR, unknown option ", shown);
}

std::string invalid_offset(std::string_view text) {
  return with_name("ERROR, invalid offset ", text);
}

std::string failed_to_open_input(std::string_view name) {
  return with_name("ERROR, failed to open input file ", name);
}

std::string failed_to_open_output(std::string_view name) {
  return with_name("ERROR, failed to open output file ", name);
}

std::string same_file(std::string_view name) {
  return with_name("ERROR, input and output are the same file ", name);
}

std::string failed_to_remove_output(std::string_view name) {
  return with_name("ERROR, failed to remove output file ", name);
}

std::string object_passes_address_space(std::uint32_t offset) {
  return "ERROR, object at offset " + hex8(offset) + " passes address FFFFFFFF\n";
}

std::string failed_to_read(const char* input_name) {
  return input_name == nullptr ? std::string("ERROR, failed to read standard input\n")
                               : with_name("ERROR, failed to read input file ", input_name);
}

std::string failed_to_write(const char* output_name) {
  return output_name == nullptr ? std::string("ERROR, failed to write standard output\n")
                                : with_name("ERROR, failed to write output file ", output_name);
}

}  // namespace mkload::messages
