// libFuzzer target: the argument walk and the offset scan on any bytes.
// The input is cut at every NUL byte into arguments, since no argument can
// hold one, and the walk's settings are compared with a reference written
// here apart from the program: it tells the letters by their cases instead
// of folding them, and reads the offset from at most its last eight digits
// in 64 bits, where the program multiplies modulo 2^32 digit by digit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_arguments: %s\n", what);
  std::abort();
}

// The "%X" scan: white space, one sign, an optional 0x, hex digits.
std::optional<std::uint32_t> reference_scan(std::string_view text) {
  constexpr std::string_view white_space = " \t\n\v\f\r";
  constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";
  std::size_t at = text.find_first_not_of(white_space);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') {
    ++at;
  }
  if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
    at += 2;
  }
  const std::string_view rest = text.substr(at);
  const std::string_view digits = rest.substr(0, rest.find_first_not_of(hex_digits));
  if (digits.empty()) {
    return std::nullopt;
  }
  // 16^8 is 2^32: the digits before the last eight only add multiples of it.
  const std::string_view low = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
  const std::uint64_t value = std::stoull(std::string(low), nullptr, 16);
  constexpr std::uint64_t modulus = std::uint64_t{1} << 32;
  return static_cast<std::uint32_t>(negative ? (modulus - value) % modulus : value);
}

struct Expected {
  mkload::WalkOutcome outcome = mkload::WalkOutcome::run;
  int version_lines = 0;
  bool flag_a = false, flag_i = false, flag_o = false, flag_v = false;
  std::uint32_t offset = 0;
  int input = -1;  // index into the arguments, -1 when absent
  int output = -1;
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
        case 'O':
          expected.flag_o = true;
          if (const auto offset = reference_scan(std::string_view(word).substr(at + 1))) {
            expected.offset = *offset;
          }
          rest_is_number = true;
          break;
        default:
          expected.outcome = mkload::WalkOutcome::usage;
          return expected;
      }
    }
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The scan alone, on every byte value, NUL included.
  if (mkload::scan_offset(bytes) != reference_scan(bytes)) {
    fail("scan_offset differs from the reference");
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
