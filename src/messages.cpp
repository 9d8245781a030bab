/*
 * Builds each message as a std::string, most of them through line, which joins a head and its rest
 * and adds the newline. User text passes through shown, which escapes control bytes, or, for
 * unknown options, through shown_option, which escapes every byte outside printable ASCII;
 * addresses go through hex8. Messages about a failed system call end in strerror's description of
 * the error number. The help text is assembled once, entry by entry, with add_help_entry lining
 * the descriptions up in one column.
 */
#include "messages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "record_layout.h"

#ifndef MKLOAD_VERSION
#error "MKLOAD_VERSION must name the project's version"
#endif

namespace mkload::messages {

namespace {

// Reserving room for head, rest and the newline first lets the text grow without reallocating;
// every message built on this ends in that newline.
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

// Byte 0x1B becomes the four characters \x1B, in upper-case hex.
std::string escaped(unsigned char byte) {
  // "\xHH": the two digits and the terminator always fit.
  char text[5];
  (void)std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
  return text;
}

// Printable ASCII runs from space to tilde. shown escapes only the bytes below 0x20 and 0x7F,
// while shown_option also escapes every byte above 0x7E.
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;
constexpr unsigned char delete_byte = 0x7F;

// Every byte outside printable ASCII as \xHH: an unknown option is no name
// to be read in the user's language.
std::string shown_option(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A UTF-8 é, bytes C3 A9, comes out here as \xC3\xA9, where shown would keep it as it is.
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
  // Any width other than s1 and s2 shows the eight-digit last address.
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
  // The name is escaped and strerror's text is appended as it comes: the head "ERROR, failed to
  // open input file " and the name a.bin give "ERROR, failed to open input file a.bin: " followed
  // by the description.
  return line(std::string(head) + shown(name) + ": ", std::strerror(error));
}

}  // namespace

// MKLOAD_VERSION joins the neighbouring literals at compile time, so it must be a string literal;
// the #error above stops a build that lacks it.
std::string program_version() { return "mkload " MKLOAD_VERSION "\n"; }

namespace {

// Where the descriptions start in the help, so that they line up.
constexpr std::size_t help_description_column = 26;

// One option of the help: its forms, then its description, each further
// line of which starts in the description's column. Forms too long for the
// column stand on a line of their own.
void add_help_entry(std::string& help, std::string_view forms, std::string_view description) {
  const std::string indent(help_description_column, ' ');
  std::string line = "  " + std::string(forms);
  // The forms need at least one space before the column. "  -v, -V" is 8 characters and is padded
  // with spaces to 26. Forms of 26 characters or more would touch or cross the column, so they
  // take a line of their own and the description starts on a fresh indented line.
  if (line.size() + 1 > help_description_column) {
    help += line + "\n";
    line = indent;
  }
  line.resize(help_description_column, ' ');
  bool first = true;
  // Each newline ends one help line: the first line carries the forms, later ones only the indent,
  // and start moves past the newline to the next piece.
  for (std::size_t start = 0; start < description.size();) {
    const std::size_t end = description.find('\n', start);
    help += (first ? line : indent) + std::string(description.substr(start, end - start)) + "\n";
    first = false;
    start = end + 1;
  }
}

std::string make_help_text() {
  std::string help =
      "Usage: mkload [OPTION]... [INPUT [OUTPUT]]\n"
      "Turns the raw bytes of INPUT (a firmware image) into Motorola S-records or\n"
      "Intel HEX in OUTPUT, placed at a load address. Without INPUT or OUTPUT, or\n"
      "with -, standard input and standard output are used.\n"
      "\n"
      "Addresses are hexadecimal, with or without 0x: 32768 means 0x32768.\n"
      "N is decimal.\n"
      "\n";
  add_help_entry(help, "-oADDRESS, -OADDRESS",
                 "load address of INPUT's first byte, in the same\n"
                 "argument (default 0)\n");
  add_help_entry(help, "-v, -V", "verbose: the version, a banner and progress lines\n");
  add_help_entry(help, "-a, -i", "accepted, no effect\n");
  for (const LongOptionHelp& option : long_option_help()) {
    // Letters come first when the option has any. A value-optional option repeats its bare name
    // before the valued form, so an option NAME with value VALUE reads "--NAME, --NAME=VALUE".
    std::string forms = option.letters.empty() ? "" : std::string(option.letters) + ", ";
    forms += "--" + std::string(option.name);
    if (option.value_optional) {
      forms += ", --" + std::string(option.name);
    }
    if (!option.value.empty()) {
      forms += "=" + std::string(option.value);
    }
    add_help_entry(help, forms, option.description);
  }
  add_help_entry(help, "--", "every later argument is a file name\n");
  help +=
      "\n"
      "Examples:\n"
      "  mkload -o8000 app.bin app.s19\n"
      "  mkload -o08000000 boot.bin flash.s37 --add=app.bin@08004000 --fill=FF\n"
      "  mkload --format=ihex -o08000000 app.bin app.hex\n"
      "\n"
      "See mkload(1) for more.\n";
  return help;
}

}  // namespace

const std::string& help_text() {
  // Built on the first call only. C++ initialises a function-local static once, even under
  // concurrent calls, and the returned reference stays valid until the program ends.
  static const std::string help = make_help_text();
  return help;
}

// A name "a\nb" prints as a\x0Ab, so a newline in a name cannot start a line of its own.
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

namespace {

// "--a", "--a or --b", "--a, --b or --c".
std::string option_list(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Only the gap before the last name reads " or ", so two names get no comma.
      list += i + 1 == names.size() ? " or " : ", ";
    }
    list += "--" + std::string(names[i]);
  }
  return list;
}

}  // namespace

std::string command_line_problem(const CommandLineProblem& problem) {
  using Kind = CommandLineProblem::Kind;
  switch (problem.kind) {
    case Kind::unknown_letter: {
      const std::string letter = shown_option(std::string_view(&problem.letter, 1));
      // A letter alone is plain; in a group, the group tells where it was.
      if (problem.argument.size() <= 2) {
        return line("ERROR, unknown option ", letter);
      }
      return line("ERROR, unknown option " + letter + " in ", shown_option(problem.argument));
    }
    case Kind::unknown_long_option:
      if (problem.suggestions.empty()) {
        return line("ERROR, unknown option --", shown_option(problem.option));
      }
      // The suggestions follow in parentheses, as in "(did you mean --fill or --format?)".
      return line("ERROR, unknown option --" + shown_option(problem.option),
                  " (did you mean " + option_list(problem.suggestions) + "?)");
    case Kind::offset_needs_address: {
      // Built without line, so the literal carries its own newline; the letter is shown unescaped.
      const std::string letter(1, problem.letter);
      return "ERROR, option -" + letter + " needs its address in the same argument, as in -" +
             letter + "8000\n";
    }
    case Kind::invalid_value:
      // Only the user's value is escaped; option and expected are used as given, with expected
      // placed after the colon.
      return line(
          "ERROR, invalid " + std::string(problem.option) + " " + shown(problem.value) + ": ",
          problem.expected);
    case Kind::header_too_long:
      return line("ERROR, invalid header: " + std::to_string(problem.size) + " bytes, at most ",
                  std::to_string(max_header_bytes));
    case Kind::missing_value:
      return "ERROR, option --" + std::string(problem.option) + " needs a value\n";
    case Kind::too_many_files:
      return "ERROR, too many files supplied\n";
    case Kind::fill_ranges_overlap:
      return line("ERROR, fill ranges overlap at address ", hex8(problem.address));
    case Kind::lone_fill_not_alone:
      return line("ERROR, invalid fill " + shown(problem.value),
                  ": a --fill without a range must be the only --fill");
    case Kind::empty_file_name:
      return "ERROR, invalid " + std::string(problem.option) + " file name ''\n";
    case Kind::not_for_intel_hex:
      // With sixteen_bit false the rest is empty, and the line ends right after "Intel HEX".
      return line("ERROR, option --" + std::string(problem.option) + " does not apply to Intel HEX",
                  problem.sixteen_bit ? " with --address-bytes=2" : "");
    case Kind::start_address_passes:
      return line("ERROR, start address " + hex8(problem.address) + " passes address ",
                  last_address_text(problem.width));
  }
  // Reached only when the kind matches none of the cases above, each of which returns.
  return "ERROR, invalid command line\n";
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

std::string failed_to_remove_temporary(std::string_view path, int error) {
  return with_reason("ERROR, failed to remove temporary file ", path, error);
}

// Unlike failed_to_remove_temporary, this ends with neither the ": " nor a newline.
std::string failed_to_remove_temporary_head(std::string_view path) {
  return "ERROR, failed to remove temporary file " + shown(path);
}

std::string failed_to_sync(std::string_view name, int error) {
  return with_reason("ERROR, failed to sync output file ", name, error);
}

// Width s1 and offset 0000FF00 give "ERROR, object at offset 0000FF00 passes address FFFF".
std::string object_passes_address(std::uint32_t offset, AddressWidth width) {
  return line("ERROR, object at offset " + hex8(offset) + " passes address ",
              last_address_text(width));
}

std::string images_overlap(std::uint32_t address) {
  return line("ERROR, images overlap at address ", hex8(address));
}

std::string fill_passes_address(std::uint32_t first, AddressWidth width) {
  return line("ERROR, fill at " + hex8(first) + " passes address ", last_address_text(width));
}

std::string checksum_without_data(std::string_view text) {
  return line("ERROR, checksum " + shown(text), ": no data at or after its first address");
}

std::string checksum_gap(std::uint32_t first, std::uint32_t last, std::uint32_t gap) {
  // first 0, last FFF and gap 800 read "ERROR, checksum range 00000000-00000FFF has a gap at
  // address 00000800".
  return line("ERROR, checksum range " + hex8(first) + "-" + hex8(last) + " has a gap at address ",
              hex8(gap));
}

std::string checksum_overlaps(std::uint32_t address) {
  return line("ERROR, checksum overlaps at address ", hex8(address));
}

std::string checksum_passes_address(std::uint32_t address, AddressWidth width) {
  return line("ERROR, checksum at " + hex8(address) + " passes address ", last_address_text(width));
}

std::string checksum_at_end_passes_address(AddressWidth width) {
  return line("ERROR, checksum at end passes address ", last_address_text(width));
}

std::string checksum_before_its_data(std::uint32_t address, const char* input_name) {
  const std::string input = input_name == nullptr ? "standard input" : shown(input_name);
  // With no name at 00008000 this reads "ERROR, checksum at 00008000 comes before its data, and
  // standard input can be read only once".
  return line("ERROR, checksum at " + hex8(address) + " comes before its data, and " + input,
              " can be read only once");
}

std::string map_is_output(std::string_view name) {
  return line("ERROR, map and output are the same file ", shown(name));
}

std::string map_line(std::uint32_t first, std::uint64_t size, std::string_view what) {
  // An empty image has no last address, so only the first address and size 0 appear.
  if (size == 0) {
    return line(hex8(first) + " 0 ", what);
  }
  // size - 1 is taken in 64 bits and the sum is cut to 32. First 00008000 and size 16 give
  // "00008000-0000800F 16 " before what, with the size in decimal.
  const auto last = static_cast<std::uint32_t>(first + (size - 1));
  return line(hex8(first) + "-" + hex8(last) + " " + std::to_string(size) + " ", what);
}

std::string map_image(const char* input_name) {
  return input_name == nullptr ? std::string("standard input") : shown(input_name);
}

std::string map_fill(const FillPattern& pattern) {
  std::string text = "fill ";
  // Each pattern byte becomes two upper-case hex digits with no separator: bytes DE AD give "fill
  // DEAD".
  for (std::size_t i = 0; i < pattern.size; ++i) {
    char digits[3];
    // Two digits and the terminator always fit.
    (void)std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(pattern.bytes[i]));
    text += digits;
  }
  return text;
}

std::string map_checksum(ChecksumAlgorithm algorithm, ByteOrder order, std::uint32_t first,
                         std::uint32_t last) {
  // This reads as the algorithm's name, the byte order and the range, as in "NAME le of
  // 08000000-0800FFFF".
  return std::string(parameters_of(algorithm).name) +
         (order == ByteOrder::little_endian ? " le of " : " be of ") + hex8(first) + "-" +
         hex8(last);
}

std::string failed_to_read(const char* input_name, int error) {
  // A standard stream has no name to escape, so the reason follows the head directly.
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
