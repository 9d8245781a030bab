// libFuzzer target: the argument walk and the numbers in it on any bytes.
// The input is cut at every NUL byte into arguments, since no argument can
// hold one, and the walk's result is compared with a reference written here
// apart from the program: it tells the letters by their cases instead of
// folding them, and reads the offset by trimming the text and checking what
// is left, where the program reads it character by character.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"

namespace {

using Kind = mkload::OffsetText::Kind;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_arguments: %s\n", what);
  std::abort();
}

// White space around one number: an optional +, an optional 0x, hex digits,
// at most eight of them after the leading zeros.
mkload::OffsetText reference_offset(std::string_view text) {
  constexpr std::string_view white_space = " \t\n\v\f\r";
  constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";
  const std::size_t first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) {
    return {Kind::none};
  }
  std::string_view number = text.substr(first, text.find_last_not_of(white_space) - first + 1);
  if (number.substr(0, 1) == "+") {
    number.remove_prefix(1);
  }
  if (number.substr(0, 2) == "0x" || number.substr(0, 2) == "0X") {
    number.remove_prefix(2);
  }
  if (number.empty() || number.find_first_not_of(hex_digits) != std::string_view::npos) {
    return {Kind::invalid};
  }
  const std::size_t significant = number.find_first_not_of('0');
  if (significant == std::string_view::npos) {
    return {Kind::number, 0};
  }
  const std::string_view digits = number.substr(significant);
  if (digits.size() > 8) {
    return {Kind::invalid};
  }
  return {Kind::number, static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16))};
}

struct Expected {
  mkload::WalkOutcome outcome = mkload::WalkOutcome::run;
  int version_lines = 0;
  bool flag_a = false, flag_i = false, flag_o = false, flag_v = false;
  std::uint32_t offset = 0;
  int input = -1;  // index into the arguments, -1 when absent or a standard stream
  int output = -1;
  char unknown_option = 0;
  std::string option_name;
  std::string invalid_text;
  std::size_t bytes_per_record = 25;
  int address_bytes = 0;  // 0: classic
  bool header = false;
  std::string header_text;
  bool count_record = false;
  bool start_address = false;
  std::uint32_t start = 0;
  std::string line_end;  // "" for the platform's
  std::vector<std::pair<std::string, std::uint32_t>> added;
};

bool all_decimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `value` is valid for the long option `name`, and what it sets.
bool reference_value(const std::string& name, const std::string& value, Expected& expected) {
  if (name == "bytes-per-record") {
    if (!all_decimal(value)) {
      return false;
    }
    const std::size_t significant = value.find_first_not_of('0');
    if (significant == std::string::npos || value.size() - significant > 3) {
      return false;
    }
    const unsigned long count = std::stoul(value);
    if (count < 1 || count > 250) {
      return false;
    }
    expected.bytes_per_record = count;
    return true;
  }
  if (name == "address-bytes") {
    if (value != "2" && value != "3" && value != "4") {
      return false;
    }
    expected.address_bytes = value[0] - '0';
    return true;
  }
  if (name == "header") {
    if (value.size() > 252) {
      return false;
    }
    expected.header = true;
    expected.header_text = value;
    return true;
  }
  if (name == "start-address") {
    const mkload::OffsetText address = reference_offset(value);
    if (address.kind != Kind::number) {
      return false;
    }
    expected.start_address = true;
    expected.start = address.value;
    return true;
  }
  if (name == "line-end") {
    if (value != "lf" && value != "crlf") {
      return false;
    }
    expected.line_end = value;
    return true;
  }
  // add
  const std::size_t at = value.rfind('@');
  if (at == std::string::npos) {
    return false;
  }
  const mkload::OffsetText address = reference_offset(value.substr(at + 1));
  if (address.kind != Kind::number) {
    return false;
  }
  expected.added.emplace_back(value.substr(0, at), address.value);
  return true;
}

// Returns false when the option ends the walk.
bool reference_long_option(const std::vector<std::string>& words, std::size_t& index,
                           Expected& expected) {
  const std::string body = words[index].substr(2);
  const std::size_t equals = body.find('=');
  const std::string name = body.substr(0, equals);
  const bool with_value = equals != std::string::npos;
  const std::string attached = with_value ? body.substr(equals + 1) : std::string();
  const bool takes_value = name == "bytes-per-record" || name == "address-bytes" ||
                           name == "header" || name == "start-address" || name == "line-end" ||
                           name == "add";
  const bool takes_none = name == "help" || name == "version" || name == "count-record";
  if (!takes_value && !takes_none) {
    expected.outcome = mkload::WalkOutcome::unknown_long_option;
    expected.option_name = name;
    return false;
  }
  expected.option_name = name;
  if (takes_none) {
    if (with_value) {
      expected.outcome = mkload::WalkOutcome::invalid_value;
      expected.invalid_text = attached;
      return false;
    }
    expected.option_name.clear();
    if (name == "count-record") {
      expected.count_record = true;
      return true;
    }
    expected.outcome = name == "help" ? mkload::WalkOutcome::help : mkload::WalkOutcome::version;
    return false;
  }
  std::string value = attached;
  if (!with_value) {
    if (index + 1 == words.size()) {
      expected.outcome = mkload::WalkOutcome::missing_value;
      return false;
    }
    value = words[++index];
  }
  if (!reference_value(name, value, expected)) {
    expected.outcome = mkload::WalkOutcome::invalid_value;
    expected.invalid_text = value;
    return false;
  }
  expected.option_name.clear();
  return true;
}

// Returns false when a letter ends the walk.
bool reference_letters(const std::string& word, Expected& expected) {
  for (std::size_t at = 1; at < word.size(); ++at) {
    switch (word[at]) {
      case 'a':
      case 'A':
        expected.flag_a = true;
        break;
      case 'i':
      case 'I':
        expected.flag_i = true;
        break;
      case 'v':
      case 'V':
        expected.flag_v = true;
        ++expected.version_lines;
        break;
      case 'o':
      case 'O': {
        expected.flag_o = true;
        const std::string rest = word.substr(at + 1);
        const mkload::OffsetText offset = reference_offset(rest);
        if (offset.kind == Kind::invalid) {
          expected.outcome = mkload::WalkOutcome::invalid_offset;
          expected.invalid_text = rest;
          return false;
        }
        if (offset.kind == Kind::number) {
          expected.offset = offset.value;
        }
        return true;
      }
      case 'h':
      case 'H':
      case '?':
        expected.outcome = mkload::WalkOutcome::help;
        return false;
      default:
        expected.outcome = mkload::WalkOutcome::unknown_option;
        expected.unknown_option = word[at];
        return false;
    }
  }
  return true;
}

Expected reference_walk(const std::vector<std::string>& words) {
  Expected expected;
  bool options_over = false;
  int names = 0;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (!options_over && word == "--") {
      options_over = true;
      continue;
    }
    if (options_over || word.size() < 2 || word[0] != '-') {
      ++names;
      if (names == 1) {
        expected.input = word == "-" ? -1 : static_cast<int>(index);
      } else if (names == 2) {
        const bool standard_output = word == "-" || word == "/dev/stdout" || word == "/dev/fd/1" ||
                                     word == "/proc/self/fd/1";
        expected.output = standard_output ? -1 : static_cast<int>(index);
      } else {
        expected.outcome = mkload::WalkOutcome::too_many_files;
        return expected;
      }
      continue;
    }
    const bool going_on = word[1] == '-' ? reference_long_option(words, index, expected)
                                         : reference_letters(word, expected);
    if (!going_on) {
      return expected;
    }
  }
  const std::uint32_t last = expected.address_bytes == 2   ? 0xFFFF
                             : expected.address_bytes == 3 ? 0xFFFFFF
                                                           : 0xFFFFFFFF;
  if (expected.start_address && expected.start > last) {
    expected.outcome = mkload::WalkOutcome::start_address_too_wide;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The offset alone, on every byte value, NUL included.
  const mkload::OffsetText offset = mkload::read_offset(bytes);
  const mkload::OffsetText expected_offset = reference_offset(bytes);
  if (offset.kind != expected_offset.kind ||
      (offset.kind == Kind::number && offset.value != expected_offset.value)) {
    fail("read_offset differs from the reference");
  }

  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    const std::size_t end = bytes.find('\0', start);
    words.emplace_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  std::vector<const char*> argv{"mkload"};
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }

  const mkload::ArgumentWalk walk =
      mkload::walk_arguments(static_cast<int>(argv.size()), argv.data());
  const Expected expected = reference_walk(words);
  const mkload::Settings& settings = walk.settings;

  if (walk.outcome != expected.outcome) {
    fail("outcome");
  }
  if (walk.version_lines != expected.version_lines) {
    fail("version lines");
  }
  if (settings.object_offset != expected.offset) {
    fail("offset");
  }
  if (walk.outcome == mkload::WalkOutcome::unknown_option &&
      walk.unknown_option != expected.unknown_option) {
    fail("unknown option");
  }
  if (walk.option_name != expected.option_name || walk.invalid_text != expected.invalid_text) {
    fail("the option or the text named");
  }
  const mkload::RecordShape& shape = settings.shape;
  if (shape.bytes_per_record != expected.bytes_per_record ||
      static_cast<int>(shape.address_width) != expected.address_bytes ||
      shape.header.has_value() != expected.header ||
      (expected.header && *shape.header != expected.header_text) ||
      shape.count_record != expected.count_record ||
      shape.start_address.has_value() != expected.start_address ||
      (expected.start_address && *shape.start_address != expected.start)) {
    fail("shape");
  }
  const mkload::LineEnd line_end = expected.line_end == "lf"     ? mkload::LineEnd::lf
                                   : expected.line_end == "crlf" ? mkload::LineEnd::crlf
                                                                 : mkload::platform_line_end;
  if (shape.line_end != line_end) {
    fail("line end");
  }
  if (settings.added.size() != expected.added.size()) {
    fail("added images");
  }
  for (std::size_t i = 0; i < expected.added.size(); ++i) {
    if (settings.added[i].name != expected.added[i].first ||
        settings.added[i].address != expected.added[i].second) {
      fail("an added image");
    }
  }
  // Only a, i, o and v ever set a flag; every other entry stays 0.
  const auto flags = settings.option_flags;
  for (std::size_t index = 0; index < flags.size(); ++index) {
    const bool set = index == 0    ? expected.flag_a
                     : index == 8  ? expected.flag_i
                     : index == 14 ? expected.flag_o
                     : index == 21 ? expected.flag_v
                                   : false;
    if (flags[index] != (set ? 1 : 0)) {
      fail("flags");
    }
  }
  if (settings.verbose() != expected.flag_v) {
    fail("verbose");
  }
  // The names are the argument strings themselves, not copies.
  const char* input = expected.input < 0 ? nullptr : argv[1 + expected.input];
  const char* output = expected.output < 0 ? nullptr : argv[1 + expected.output];
  if (settings.input_name != input || settings.output_name != output) {
    fail("file names");
  }
  return 0;
}
