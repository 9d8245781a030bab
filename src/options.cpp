#include "options.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "record_layout.h"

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

std::optional<std::uint32_t> read_address(std::string_view text) {
  const OffsetText address = read_offset(text);
  if (address.kind != OffsetText::Kind::number) {
    return std::nullopt;
  }
  return address.value;
}

std::optional<std::size_t> read_count(std::string_view text, std::size_t low, std::size_t high) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Leading zeros never get here; a long run of digits stops at once.
    if (value > high) {
      return std::nullopt;
    }
  }
  if (value < low) {
    return std::nullopt;
  }
  return value;
}

std::optional<AddedImage> read_added_image(std::string_view text) {
  // File names may hold an @; addresses never do.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto address = read_address(text.substr(at + 1));
  if (!address) {
    return std::nullopt;
  }
  return AddedImage{std::string(text.substr(0, at)), *address};
}

bool names_standard_output(std::string_view name) {
  return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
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
          walk.invalid_text = rest;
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

enum class LongOption {
  help,
  version,
  bytes_per_record,
  address_bytes,
  header,
  count_record,
  start_address,
  line_end,
  add,
};

struct KnownLongOption {
  std::string_view name;
  LongOption option;
  bool takes_value;
};

// Matched whole and case-sensitively: an abbreviation that means one option
// today could mean another once an option is added.
constexpr KnownLongOption long_options[] = {
    {"help", LongOption::help, false},
    {"version", LongOption::version, false},
    {"bytes-per-record", LongOption::bytes_per_record, true},
    {"address-bytes", LongOption::address_bytes, true},
    {"header", LongOption::header, true},
    {"count-record", LongOption::count_record, false},
    {"start-address", LongOption::start_address, true},
    {"line-end", LongOption::line_end, true},
    {"add", LongOption::add, true},
};

const KnownLongOption* find_long_option(std::string_view name) {
  const auto* found =
      std::find_if(std::begin(long_options), std::end(long_options),
                   [&](const KnownLongOption& option) { return option.name == name; });
  return found == std::end(long_options) ? nullptr : found;
}

std::optional<AddressWidth> read_address_width(std::string_view text) {
  if (text == "2") {
    return AddressWidth::s1;
  }
  if (text == "3") {
    return AddressWidth::s2;
  }
  if (text == "4") {
    return AddressWidth::s3;
  }
  return std::nullopt;
}

std::optional<LineEnd> read_line_end(std::string_view text) {
  if (text == "lf") {
    return LineEnd::lf;
  }
  if (text == "crlf") {
    return LineEnd::crlf;
  }
  return std::nullopt;
}

// Applies a long option with its value. Returns false when the value is not
// valid; the caller names it.
bool apply_long_option(LongOption option, std::string_view value, ArgumentWalk& walk) {
  RecordShape& shape = walk.settings.shape;
  switch (option) {
    case LongOption::help:
      walk.outcome = WalkOutcome::help;
      return true;
    case LongOption::version:
      walk.outcome = WalkOutcome::version;
      return true;
    case LongOption::count_record:
      shape.count_record = true;
      return true;
    case LongOption::bytes_per_record:
      if (const auto count = read_count(value, min_bytes_per_record, max_bytes_per_record)) {
        shape.bytes_per_record = *count;
        return true;
      }
      return false;
    case LongOption::address_bytes:
      if (const auto width = read_address_width(value)) {
        shape.address_width = *width;
        return true;
      }
      return false;
    case LongOption::header:
      if (value.size() > max_header_bytes) {
        return false;
      }
      shape.header = std::string(value);
      return true;
    case LongOption::start_address:
      if (const auto address = read_address(value)) {
        shape.start_address = *address;
        return true;
      }
      return false;
    case LongOption::line_end:
      if (const auto line_end = read_line_end(value)) {
        shape.line_end = *line_end;
        return true;
      }
      return false;
    case LongOption::add:
      if (auto image = read_added_image(value)) {
        walk.settings.added.push_back(std::move(*image));
        return true;
      }
      return false;
  }
  return false;
}

// Acts on one --name or --name=value argument, taking the next argument as
// the value where the option needs one. Returns false when it ends the walk.
bool walk_long_option(int argc, const char* const* argv, int& index, ArgumentWalk& walk) {
  const std::string_view body = std::string_view(argv[index]).substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  const KnownLongOption* known = find_long_option(name);
  if (known == nullptr) {
    walk.outcome = WalkOutcome::unknown_long_option;
    walk.option_name = name;
    return false;
  }
  // Names the option only when it ends the walk.
  const auto refuse = [&](WalkOutcome outcome, std::string_view text) {
    walk.outcome = outcome;
    walk.option_name = known->name;
    walk.invalid_text = text;
    return false;
  };

  const bool value_attached = equals != std::string_view::npos;
  std::string_view value;
  if (value_attached) {
    value = body.substr(equals + 1);
  }
  if (!known->takes_value && value_attached) {
    return refuse(WalkOutcome::invalid_value, value);
  }
  if (known->takes_value && !value_attached) {
    // The next argument, whatever it is: a header may well start with -.
    if (index + 1 >= argc) {
      return refuse(WalkOutcome::missing_value, {});
    }
    value = argv[++index];
  }
  if (!apply_long_option(known->option, value, walk)) {
    return refuse(WalkOutcome::invalid_value, value);
  }
  return walk.outcome == WalkOutcome::run;
}

// Takes a file name: the first is the input, the second the output. Returns
// false at a third.
bool take_file_name(const char* argument, ArgumentWalk& walk) {
  Settings& settings = walk.settings;
  const std::string_view name = argument;
  ++settings.file_names;
  if (settings.file_names == 1) {
    settings.input_name = name == "-" ? nullptr : argument;
  } else if (settings.file_names == 2) {
    settings.output_name = names_standard_output(name) ? nullptr : argument;
  } else {
    walk.outcome = WalkOutcome::too_many_files;
    return false;
  }
  return true;
}

}  // namespace

ArgumentWalk walk_arguments(int argc, const char* const* argv) {
  ArgumentWalk walk;
  bool options_ended = false;

  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    bool going_on = true;
    if (options_ended || argument.size() < 2 || argument.front() != '-') {
      going_on = take_file_name(argv[index], walk);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument.substr(0, 2) == "--") {
      going_on = walk_long_option(argc, argv, index, walk);
    } else {
      going_on = walk_option_group(argument, walk);
    }
    if (!going_on) {
      return walk;
    }
  }

  if (!start_address_fits(walk.settings.shape)) {
    walk.outcome = WalkOutcome::start_address_too_wide;
  }
  return walk;
}

}  // namespace mkload
