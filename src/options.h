// The command line: the argument walk and the numbers in it, as pure
// functions from argument strings to settings. Printing is left to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_shape.h"

namespace mkload {

// One flag per option letter, indexed by the letter folded to lower case
// minus 'a'. The table is wider than the alphabet, as it always was; the
// entries past 'z' belong to no letter.
constexpr std::size_t option_flag_count = 35;
using OptionFlags = std::array<std::uint8_t, option_flag_count>;

constexpr std::size_t flag_index(char lower_letter) {
  return static_cast<std::size_t>(lower_letter - 'a');
}

// A file placed at an address of its own besides the main input (--add).
struct AddedImage {
  std::string name;  // always a file name: "-" is a file called "-"
  std::uint32_t address = 0;
};

struct Settings {
  OptionFlags option_flags{};
  std::uint32_t object_offset = 0;
  // Point into the argument strings; absent means standard input or output,
  // whether no name or "-" (or, for the output, a name of standard output)
  // was given.
  const char* input_name = nullptr;
  const char* output_name = nullptr;
  // File names met so far, "-" included: the first is the input, the second
  // the output.
  int file_names = 0;
  RecordShape shape;
  std::vector<AddedImage> added;

  bool verbose() const { return option_flags[flag_index('v')] != 0; }
};

enum class WalkOutcome {
  run,                    // convert with the settings
  help,                   // print the help text, status 0
  version,                // --version: print the program's version, status 0
  unknown_option,         // print the usage text and name the letter, status 1
  unknown_long_option,    // print the usage text and name the option, status 1
  invalid_offset,         // the text after an o is no offset, status 1
  invalid_value,          // a long option's value is not valid, status 1
  missing_value,          // a long option that takes a value is the last argument
  too_many_files,         // a third file name, status 1
  start_address_too_wide  // the end record of the chosen width cannot hold it
};

struct ArgumentWalk {
  Settings settings;
  // Each v met prints the version line at once; the walk prints nothing else
  // before it ends, so a count keeps the order.
  int version_lines = 0;
  WalkOutcome outcome = WalkOutcome::run;
  char unknown_option = 0;  // for unknown_option
  // For unknown_long_option, invalid_value and missing_value: the option's
  // name without its dashes. For invalid_offset and invalid_value: the text
  // as given.
  std::string_view option_name;
  std::string_view invalid_text;
};

// Folds A to Z only: a byte above 127 is no letter, whatever the locale.
constexpr unsigned char fold_to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// What a hexadecimal text says.
struct OffsetText {
  enum class Kind {
    none,     // empty or white space alone
    number,   // one hexadecimal number of at most 32 bits
    invalid,  // anything else
  };
  Kind kind = Kind::none;
  std::uint32_t value = 0;  // for number
};

// Reads a hexadecimal number strictly: optional white space, an optional +,
// an optional 0x or 0X, one or more hex digits, optional white space, and a
// value that fits 32 bits. A typo must not place an image at a wrong
// address, so nothing else is taken. After an o, none keeps the offset.
OffsetText read_offset(std::string_view text);

// An address given to a long option: as strict, and none is invalid.
std::optional<std::uint32_t> read_address(std::string_view text);

// Decimal digits alone, from `low` to `high`.
std::optional<std::size_t> read_count(std::string_view text, std::size_t low, std::size_t high);

// Splits FILE@ADDRESS at the last @.
std::optional<AddedImage> read_added_image(std::string_view text);

// Walks the arguments after the program's own name (argv[0] is skipped).
ArgumentWalk walk_arguments(int argc, const char* const* argv);

// Whether a name given for the output means standard output itself: "-", or
// a name of the descriptor that the system offers. Decided by the name, so
// that standard output is never truncated or replaced through its own path.
bool names_standard_output(std::string_view name);

}  // namespace mkload
