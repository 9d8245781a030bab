// libFuzzer target: the argument walk and the offset number on any bytes.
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
  int input = -1;  // index into the arguments, -1 when absent
  int output = -1;
  char unknown_option = 0;
  std::string invalid_offset;
};

Expected reference_walk(const std::vector<std::string>& words) {
  Expected expected;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (word.empty() || word[0] != '-') {
      if (expected.input < 0) {
        expected.input = static_cast<int>(index);
      } else if (expected.output < 0) {
        expected.output = static_cast<int>(index);
      } else {
        expected.outcome = mkload::WalkOutcome::too_many_files;
        return expected;
      }
      continue;
    }
    if (word == "--help") {
      expected.outcome = mkload::WalkOutcome::help;
      return expected;
    }
    if (word == "--version") {
      ++expected.version_lines;
      expected.outcome = mkload::WalkOutcome::version;
      return expected;
    }
    bool rest_is_number = false;
    for (std::size_t at = 1; at < word.size() && !rest_is_number; ++at) {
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
            expected.invalid_offset = rest;
            return expected;
          }
          if (offset.kind == Kind::number) {
            expected.offset = offset.value;
          }
          rest_is_number = true;
          break;
        }
        case 'h':
        case 'H':
        case '?':
          expected.outcome = mkload::WalkOutcome::help;
          return expected;
        default:
          expected.outcome = mkload::WalkOutcome::unknown_option;
          expected.unknown_option = word[at];
          return expected;
      }
    }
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
  if (walk.outcome == mkload::WalkOutcome::invalid_offset &&
      walk.invalid_offset != expected.invalid_offset) {
    fail("invalid offset text");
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
