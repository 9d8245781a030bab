// The command line: the argument walk and the offset number scan, as pure
// functions from argument strings to settings. Printing is left to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  usage,           // print the usage text, status 0
  too_many_files,  // a third file name, status 1
};

struct ArgumentWalk {
  Settings settings;
  // Each v met prints the version line at once; the walk prints nothing else
  // before it ends, so a count keeps the order.
  int version_lines = 0;
  WalkOutcome outcome = WalkOutcome::run;
};

// Folds A to Z only: a byte above 127 is no letter, whatever the locale.
constexpr unsigned char fold_to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The "%X" scan of the offset option: white space, one sign, an optional 0x,
// hex digits modulo 2^32. Nothing when no digit is taken, so the caller keeps
// its previous offset.
std::optional<std::uint32_t> scan_offset(std::string_view text);

// Walks the arguments after the program's own name (argv[0] is skipped).
ArgumentWalk walk_arguments(int argc, const char* const* argv);

}  // namespace mkload
