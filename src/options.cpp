#include "options.h"

namespace mkload {

namespace {

// Blank and the five control characters tab to carriage return: the white
// space of the C locale, whatever the locale.
constexpr bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

OffsetText read_offset(std::string_view text) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && is_white_space(text[i])) {
      ++i;
    }
  };

  skip_space();
  if (i == text.size()) {
    return {OffsetText::Kind::none};
  }
  if (text[i] == '+') {
    ++i;
  }
  if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    i += 2;
  }

  constexpr std::uint32_t largest_before_digit = 0xFFFFFFFFU / 16;
  std::uint32_t value = 0;
  bool any_digit = false;
  bool too_large = false;
  for (; i < text.size(); ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) {
      break;
    }
    // Leading zeros are welcome; a ninth significant digit is not.
    too_large = too_large || value > largest_before_digit;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    any_digit = true;
  }
  skip_space();

  if (!any_digit || too_large || i != text.size()) {
    return {OffsetText::Kind::invalid};
  }
  return {OffsetText::Kind::number, value};
}

namespace {

// Acts on the letters of one option group in turn. Returns false when one of
// them ends the walk.
bool walk_option_group(std::string_view argument, ArgumentWalk& walk) {
  Settings& settings = walk.settings;
  for (std::size_t pos = 1; pos < argument.size(); ++pos) {
    const auto letter = static_cast<char>(fold_to_lower(static_cast<unsigned char>(argument[pos])));
    switch (letter) {
      case 'a':
      case 'i':
        settings.option_flags[flag_index(letter)] = 1;
        break;
      case 'v':
        ++walk.version_lines;
        settings.option_flags[flag_index(letter)] = 1;
        break;
      case 'o': {
        settings.option_flags[flag_index(letter)] = 1;
        // The number takes the rest of the argument.
        const std::string_view rest = argument.substr(pos + 1);
        const OffsetText offset = read_offset(rest);
        if (offset.kind == OffsetText::Kind::invalid) {
          walk.outcome = WalkOutcome::invalid_offset;
          walk.invalid_offset = rest;
          return false;
        }
        if (offset.kind == OffsetText::Kind::number) {
          settings.object_offset = offset.value;
        }
        return true;
      }
      case 'h':
      case '?':
        walk.outcome = WalkOutcome::help;
        return false;
      default:
        walk.outcome = WalkOutcome::unknown_option;
        walk.unknown_option = argument[pos];
        return false;
    }
  }
  return true;
}

}  // namespace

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

    // The two words every command-line user tries first.
    if (argument == "--help") {
      walk.outcome = WalkOutcome::help;
      return walk;
    }
    if (argument == "--version") {
      ++walk.version_lines;
      walk.outcome = WalkOutcome::version;
      return walk;
    }
    if (!walk_option_group(argument, walk)) {
      return walk;
    }
  }
  return walk;
}

}  // namespace mkload
