// The command line: the argument walk and the offset number, as pure
// functions from argument strings to settings. Printing is left to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mkload {

// One flag per option letter, indexed by the letter folded to lower case
// minus 'a'. The table is wider than the alphabet, as it always was; the
// entries past 'z' belong to no letter.
constexpr std::size_t option_flag_count = 35;
using OptionFlags = std::array<std::uint8_t, option_flag_count>;

constexpr std::size_t flag_index(char lower_letter) {
  return static_cast<std::size_t>(lower_letter - 'a');
}

struct Settings {
  OptionFlags option_flags{};
  std::uint32_t object_offset = 0;
  // Point into the argument strings; absent means standard input or output.
  const char* input_name = nullptr;
  const char* output_name = nullptr;

  bool verbose() const { return option_flags[flag_index('v')] != 0; }
};

enum class WalkOutcome {
  run,             // convert with the settings
  help,            // print the usage text, status 0
  version,         // --version: the version line was the whole answer, status 0
  unknown_option,  // print the usage text and name the option, status 1
  invalid_offset,  // the text after an o is no offset, status 1
  too_many_files,  // a third file name, status 1
};

struct ArgumentWalk {
  Settings settings;
  // Each v met prints the version line at once; the walk prints nothing else
  // before it ends, so a count keeps the order.
  int version_lines = 0;
  WalkOutcome outcome = WalkOutcome::run;
  char unknown_option = 0;          // for unknown_option
  std::string_view invalid_offset;  // for invalid_offset: the text after the o
};

// Folds A to Z only: a byte above 127 is no letter, whatever the locale.
constexpr unsigned char fold_to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// What the text after an o says.
struct OffsetText {
  enum class Kind {
    none,     // empty or white space alone: the offset keeps its value
    number,   // one hexadecimal number of at most 32 bits
    invalid,  // anything else
  };
  Kind kind = Kind::none;
  std::uint32_t value = 0;  // for number
};

// Reads the text after an o strictly: optional white space, an optional +,
// an optional 0x or 0X, one or more hex digits, optional white space, and a
// value that fits 32 bits. A typo must not place an image at a wrong
// address, so nothing else is taken.
OffsetText read_offset(std::string_view text);

// Walks the arguments after the program's own name (argv[0] is skipped).
ArgumentWalk walk_arguments(int argc, const char* const* argv);

}  // namespace mkload
