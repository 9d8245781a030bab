#include "options.h"

namespace mkload {

namespace {

// The six characters "%X" skips; the locale plays no part.
constexpr bool is_scan_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::uint32_t> scan_offset(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_scan_space(text[i])) {
    ++i;
  }

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // A 0x with no digit after it takes nothing, not even the 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }

  std::uint32_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) {
      break;
    }
    // Unsigned arithmetic wraps: more than eight digits keep the low 32 bits.
    value = value * 16 + static_cast<std::uint32_t>(digit);
    any_digit = true;
  }

  if (!any_digit) {
    return std::nullopt;
  }
  return negative ? 0U - value : value;
}

ArgumentWalk walk_arguments(int argc, const char* const* argv) {
  ArgumentWalk walk;
  Settings& settings = walk.settings;

  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];

    if (argument.empty() || argument.front() != '-') {
      if (settings.input_name == nullptr) {
        settings.input_name = argv[index];
      } else if (settings.output_name == nullptr) {
        settings.output_name = argv[index];
      } else {
        walk.outcome = WalkOutcome::too_many_files;
        return walk;
      }
      continue;
    }

    for (std::size_t pos = 1; pos < argument.size(); ++pos) {
      const auto letter =
          static_cast<char>(fold_to_lower(static_cast<unsigned char>(argument[pos])));
      switch (letter) {
        case 'a':
        case 'i':
          settings.option_flags[flag_index(letter)] = 1;
          break;
        case 'v':
          ++walk.version_lines;
          settings.option_flags[flag_index(letter)] = 1;
          break;
        case 'o':
          settings.option_flags[flag_index(letter)] = 1;
          if (const auto offset = scan_offset(argument.substr(pos + 1))) {
            settings.object_offset = *offset;
          }
          // The number takes the rest of the argument, whatever follows it.
          pos = argument.size();
          break;
        default:
          walk.outcome = WalkOutcome::usage;
          return walk;
      }
    }
  }
  return walk;
}

}  // namespace mkload
