// libFuzzer target: the argument walk and the values in it on any bytes.
// The input is cut at every NUL byte into arguments, since no argument can
// hold one, and the walk's whole result (how it ends, the message of the
// problem that stops it, every setting) is compared with a reference
// written here apart from the program. The reference goes another way
// wherever it can: it tells letters by their cases instead of folding them,
// reads a number by trimming the text and checking what is left, cuts a
// value at every separator and counts the pieces, measures how far a
// mistyped name is by a memoised recursion over the two names' tails, and
// writes every message out as text of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checksum.h"
#include "messages.h"
#include "options.h"

namespace {

using Kind = mkload::OffsetText::Kind;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  (void)std::fprintf(stderr, "fuzz_arguments: %s\n%s", what, detail.c_str());
  std::abort();
}

constexpr std::string_view white_space = " \t\n\v\f\r";
constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";

// White space around one number: an optional +, an optional 0x, hex digits,
// at most eight of them after the leading zeros.
mkload::OffsetText reference_offset(std::string_view text) {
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

std::optional<std::uint32_t> reference_address(std::string_view text) {
  const mkload::OffsetText address = reference_offset(text);
  if (address.kind != Kind::number) {
    return std::nullopt;
  }
  return address.value;
}

// The text cut at every `separator`: one piece more than there are
// separators.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == separator) {
      result.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  result.push_back(text.substr(start));
  return result;
}

// Decimal digits alone, leading zeros welcome, from 1 to 255: zeros alone
// are too few.
std::optional<std::size_t> reference_count(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t significant = text.find_first_not_of('0');
  if (significant == std::string_view::npos || text.size() - significant > 3) {
    return std::nullopt;
  }
  const unsigned long count = std::stoul(std::string(text.substr(significant)));
  if (count > 255) {
    return std::nullopt;
  }
  return count;
}

struct ReferenceImage {
  std::string name;
  std::uint32_t address = 0;
};

// FILE@ADDRESS: the address is the last piece, the name all before it.
std::optional<ReferenceImage> reference_added_image(std::string_view text) {
  const std::vector<std::string_view> parts = pieces(text, '@');
  if (parts.size() < 2) {
    return std::nullopt;
  }
  const std::string_view address_text = parts.back();
  const std::string_view name = text.substr(0, text.size() - address_text.size() - 1);
  const auto address = reference_address(address_text);
  if (name.empty() || !address) {
    return std::nullopt;
  }
  return ReferenceImage{std::string(name), *address};
}

struct ReferenceFill {
  std::vector<std::uint8_t> pattern;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
};

// PATTERN or PATTERN@FIRST-LAST: 1 to 4 bytes as pairs of hex digits after
// an optional 0x, FIRST not above LAST.
std::optional<ReferenceFill> reference_fill(std::string_view text) {
  const std::vector<std::string_view> parts = pieces(text, '@');
  if (parts.size() > 2) {
    return std::nullopt;
  }
  std::string_view digits = parts[0];
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > 8 || digits.size() % 2 == 1 ||
      digits.find_first_not_of(hex_digits) != std::string_view::npos) {
    return std::nullopt;
  }
  ReferenceFill fill;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    fill.pattern.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  if (parts.size() == 2) {
    const std::vector<std::string_view> ends = pieces(parts[1], '-');
    if (ends.size() != 2) {
      return std::nullopt;
    }
    const auto first = reference_address(ends[0]);
    const auto last = reference_address(ends[1]);
    if (!first || !last || *last < *first) {
      return std::nullopt;
    }
    fill.range = std::pair{*first, *last};
  }
  return fill;
}

// The algorithms' names as the help lists them.
constexpr std::string_view algorithm_names[] = {
    "crc8",  "crc16-ccitt",  "crc16-xmodem",  "crc16-kermit",  "crc16-modbus", "crc16-arc",
    "crc32", "crc32c",       "crc32-mpeg2",   "crc32-bzip2",   "sum8",         "sum16",
    "sum32", "sum8-negated", "sum16-negated", "sum32-negated",
};

struct ReferenceChecksum {
  std::string_view algorithm;
  bool big_endian = false;
  std::uint32_t first = 0;
  std::optional<std::uint32_t> last;     // absent: end
  std::optional<std::uint32_t> address;  // absent: end
};

// ALGORITHM:ORDER:FIRST-LAST@ADDRESS, exactly three fields, the last with
// one @ and its range with one minus.
std::optional<ReferenceChecksum> reference_checksum(std::string_view text) {
  const std::vector<std::string_view> fields = pieces(text, ':');
  if (fields.size() != 3) {
    return std::nullopt;
  }
  const std::vector<std::string_view> placed = pieces(fields[2], '@');
  if (placed.size() != 2) {
    return std::nullopt;
  }
  const std::vector<std::string_view> ends = pieces(placed[0], '-');
  if (ends.size() != 2) {
    return std::nullopt;
  }
  ReferenceChecksum checksum;
  for (const std::string_view name : algorithm_names) {
    if (name == fields[0]) {
      checksum.algorithm = name;
    }
  }
  if (checksum.algorithm.empty() || (fields[1] != "le" && fields[1] != "be")) {
    return std::nullopt;
  }
  checksum.big_endian = fields[1] == "be";
  const auto first = reference_address(ends[0]);
  if (!first) {
    return std::nullopt;
  }
  checksum.first = *first;
  if (ends[1] != "end") {
    checksum.last = reference_address(ends[1]);
    if (!checksum.last || *checksum.last < checksum.first) {
      return std::nullopt;
    }
  }
  if (placed[1] != "end") {
    checksum.address = reference_address(placed[1]);
    if (!checksum.address) {
      return std::nullopt;
    }
  }
  return checksum;
}

// The long options in the order of the help.
constexpr std::string_view help_order[] = {
    "help",          "version", "format",       "bytes-per-record",
    "address-bytes", "header",  "count-record", "start-address",
    "line-end",      "add",     "fill",         "checksum",
    "map",           "sync",
};

// The fewest insertions, deletions, substitutions and swaps of neighbours
// that turn one name into the other (the Damerau-Levenshtein distance, in
// which the letters between a swapped pair may still be inserted or
// deleted), as a memoised recursion over the tails of the two names.
class TypingDistance {
 public:
  TypingDistance(std::string_view a, std::string_view b)
      : a_(a), b_(b), memo_((a.size() + 1) * (b.size() + 1), unknown) {}

  std::size_t value() { return from(0, 0); }

 private:
  static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

  // The distance from a_[i..] to b_[j..].
  std::size_t from(std::size_t i, std::size_t j) {
    if (i == a_.size()) {
      return b_.size() - j;
    }
    if (j == b_.size()) {
      return a_.size() - i;
    }
    std::size_t& known = memo_[i * (b_.size() + 1) + j];
    if (known != unknown) {
      return known;
    }
    std::size_t best = std::min(
        {from(i + 1, j) + 1, from(i, j + 1) + 1, from(i + 1, j + 1) + (a_[i] == b_[j] ? 0 : 1)});
    // a_[i] ... a_[p] against b_[j] ... b_[q] with a_[i] == b_[q] and
    // a_[p] == b_[j]: the pair swapped, what lies between deleted from the
    // one and inserted from the other.
    for (std::size_t p = i + 1; p < a_.size(); ++p) {
      if (a_[p] != b_[j]) {
        continue;
      }
      for (std::size_t q = j + 1; q < b_.size(); ++q) {
        if (b_[q] == a_[i]) {
          best = std::min(best, (p - i - 1) + 1 + (q - j - 1) + from(p + 1, q + 1));
        }
      }
    }
    known = best;
    return best;
  }

  std::string_view a_;
  std::string_view b_;
  std::vector<std::size_t> memo_;
};

// The nearest known names within two slips and a third of the typed length
// (dashes counted), all of them in the help's order; else the one name that
// the typed one begins, if only one.
std::vector<std::string_view> reference_suggestions(std::string_view typed) {
  const std::size_t room = std::min<std::size_t>(2, (typed.size() + 2) / 3);
  std::vector<std::pair<std::size_t, std::string_view>> near;
  for (const std::string_view name : help_order) {
    // A length that far apart is that many slips at least.
    if (typed.size() > name.size() + room || name.size() > typed.size() + room) {
      continue;
    }
    const std::size_t distance = TypingDistance(typed, name).value();
    if (distance <= room) {
      near.emplace_back(distance, name);
    }
  }
  std::vector<std::string_view> result;
  if (!near.empty()) {
    const std::size_t nearest =
        std::min_element(near.begin(), near.end(), [](const auto& x, const auto& y) {
          return x.first < y.first;
        })->first;
    for (const auto& [distance, name] : near) {
      if (distance == nearest) {
        result.push_back(name);
      }
    }
    return result;
  }
  for (const std::string_view name : help_order) {
    if (!typed.empty() && name.size() >= typed.size() &&
        name.compare(0, typed.size(), typed) == 0) {
      result.push_back(name);
    }
  }
  if (result.size() != 1) {
    result.clear();
  }
  return result;
}

// The messages, written out here. \xHH with upper-case digits for a byte
// shown escaped.
std::string escaped_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  constexpr std::string_view upper = "0123456789ABCDEF";
  return std::string("\\x") + upper[byte >> 4] + upper[byte & 0xF];
}

// A value or a name: only control bytes and DEL escaped.
std::string shown_value(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte < 0x20 || byte == 0x7F ? escaped_byte(c) : std::string(1, c);
  }
  return result;
}

// An option typed in error: all but printable ASCII escaped.
std::string shown_option(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : escaped_byte(c);
  }
  return result;
}

std::string eight_hex_digits(std::uint32_t value) {
  constexpr std::string_view upper = "0123456789ABCDEF";
  std::string text(8, '0');
  for (std::size_t i = 8; i-- > 0; value >>= 4) {
    text[i] = upper[value & 0xF];
  }
  return text;
}

std::string invalid_message(std::string_view option, std::string_view value,
                            std::string_view expected) {
  return "ERROR, invalid " + std::string(option) + " " + shown_value(value) + ": " +
         std::string(expected) + "\n";
}

enum class Ending : std::uint8_t { run, help, version, problem };

struct ExpectedFill {
  ReferenceFill fill;
  std::string_view text;
};

struct ExpectedChecksum {
  ReferenceChecksum checksum;
  std::string_view text;
};

enum class Map : std::uint8_t { none, messages, file };

struct Expected {
  std::string message;          // for Ending::problem
  const char* input = nullptr;  // the argument itself; absent for a standard stream
  const char* output = nullptr;
  const char* map_name = nullptr;
  std::optional<std::size_t> bytes_per_record;  // as given
  std::optional<std::string> header;
  std::optional<std::uint32_t> start;
  std::string line_end;  // "" for the platform's
  std::vector<ReferenceImage> added;
  std::vector<ExpectedFill> fills;
  std::vector<ExpectedChecksum> checksums;
  // What depends on the format: the value and where its option was last
  // given (its index among the arguments), for the checks after the walk.
  std::string_view bytes_per_record_text;
  std::string_view address_bytes_text;
  int bytes_per_record_at = -1;
  int address_bytes_at = -1;
  int header_at = -1;
  int count_record_at = -1;
  int start_at = -1;
  int version_lines = 0;
  int file_names = 0;
  int address_bytes = 0;  // 0: classic
  std::uint32_t offset = 0;
  Ending ending = Ending::run;
  Map map = Map::none;
  bool verbose = false;
  bool ihex = false;
  // Whether the format's default count has replaced the classic one: once
  // the format is known to fit, after the walk.
  bool format_default = false;
  bool count_record = false;
  bool sync = false;

  // Returns false, to end the walk.
  bool stop(std::string text) {
    ending = Ending::problem;
    message = std::move(text);
    return false;
  }
};

enum class Takes { nothing, value, attached_only };

struct ReferenceOption {
  std::string_view name;
  Takes takes;
};

constexpr ReferenceOption reference_options[] = {
    {"help", Takes::nothing},
    {"version", Takes::nothing},
    {"count-record", Takes::nothing},
    {"sync", Takes::nothing},
    {"format", Takes::value},
    {"bytes-per-record", Takes::value},
    {"address-bytes", Takes::value},
    {"header", Takes::value},
    {"start-address", Takes::value},
    {"line-end", Takes::value},
    {"add", Takes::value},
    {"fill", Takes::value},
    {"checksum", Takes::value},
    {"map", Takes::attached_only},
};

bool reference_fill_option(std::string_view value, Expected& expected) {
  const auto fill = reference_fill(value);
  if (!fill) {
    return expected.stop(
        invalid_message("fill", value, "PATTERN[@FIRST-LAST], 1 to 4 hexadecimal bytes"));
  }
  for (const ExpectedFill& before : expected.fills) {
    if (!before.fill.range || !fill->range) {
      return expected.stop("ERROR, invalid fill " + shown_value(value) +
                           ": a --fill without a range must be the only --fill\n");
    }
  }
  // Every fill before has a range, and so has this one if there are any.
  // The lowest address in both: the start of whichever range starts inside
  // the other.
  std::optional<std::uint32_t> shared;
  for (const ExpectedFill& before : expected.fills) {
    const auto [first, last] = *fill->range;
    const auto [before_first, before_last] = *before.fill.range;
    std::optional<std::uint32_t> here;
    if (first >= before_first && first <= before_last) {
      here = first;
    } else if (before_first >= first && before_first <= last) {
      here = before_first;
    }
    if (here && (!shared || *here < *shared)) {
      shared = here;
    }
  }
  if (shared) {
    return expected.stop("ERROR, fill ranges overlap at address " + eight_hex_digits(*shared) +
                         "\n");
  }
  expected.fills.push_back({*fill, value});
  return true;
}

// Whether `value` is valid for the long option `name` that shapes the
// records, and what it sets. Returns false when it ends the walk.
bool reference_shape_value(std::string_view name, std::string_view value, int at,
                           Expected& expected) {
  const auto refuse = [&](std::string_view what) {
    return expected.stop(invalid_message(name, value, what));
  };
  if (name == "format") {
    if (value != "srec" && value != "ihex") {
      return refuse("srec or ihex");
    }
    expected.ihex = value == "ihex";
    return true;
  }
  if (name == "bytes-per-record") {
    const auto count = reference_count(value);
    if (!count) {
      return refuse("1 to 250, or to 255 with Intel HEX");
    }
    expected.bytes_per_record = *count;
    expected.bytes_per_record_text = value;
    expected.bytes_per_record_at = at;
    return true;
  }
  if (name == "address-bytes") {
    if (value != "2" && value != "3" && value != "4") {
      return refuse("2, 3 or 4");
    }
    expected.address_bytes = value[0] - '0';
    expected.address_bytes_text = value;
    expected.address_bytes_at = at;
    return true;
  }
  if (name == "header") {
    if (value.size() > 252) {
      return expected.stop("ERROR, invalid header: " + std::to_string(value.size()) +
                           " bytes, at most 252\n");
    }
    expected.header = std::string(value);
    expected.header_at = at;
    return true;
  }
  if (name == "start-address") {
    const auto address = reference_address(value);
    if (!address) {
      return refuse("a hexadecimal address");
    }
    expected.start = address;
    expected.start_at = at;
    return true;
  }
  // line-end
  if (value != "lf" && value != "crlf") {
    return refuse("lf or crlf");
  }
  expected.line_end = value;
  return true;
}

// The same for any other long option with a value.
bool reference_value(std::string_view name, std::string_view value, int at, Expected& expected) {
  if (name != "add" && name != "fill" && name != "checksum") {
    return reference_shape_value(name, value, at, expected);
  }
  if (name == "add") {
    auto image = reference_added_image(value);
    if (!image) {
      return expected.stop(invalid_message(name, value, "FILE@ADDRESS"));
    }
    expected.added.push_back(std::move(*image));
    return true;
  }
  if (name == "fill") {
    return reference_fill_option(value, expected);
  }
  // checksum
  const auto checksum = reference_checksum(value);
  if (!checksum) {
    return expected.stop(invalid_message(name, value, "ALGORITHM:le|be:FIRST-LAST@ADDRESS"));
  }
  expected.checksums.push_back({*checksum, value});
  return true;
}

std::string unknown_long_option_message(std::string_view name) {
  std::string message = "ERROR, unknown option --" + shown_option(name);
  const std::vector<std::string_view> suggested = reference_suggestions(name);
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    message += i == 0 ? " (did you mean --" : i + 1 == suggested.size() ? " or --" : ", --";
    message += suggested[i];
  }
  message += suggested.empty() ? "\n" : "?)\n";
  return message;
}

// A long option without a value. Returns false when it ends the walk.
bool reference_flag(std::string_view name, int at, Expected& expected) {
  if (name == "help") {
    expected.ending = Ending::help;
    return false;
  }
  if (name == "version") {
    expected.ending = Ending::version;
    return false;
  }
  if (name == "sync") {
    expected.sync = true;
  } else {
    expected.count_record = true;
    expected.count_record_at = at;
  }
  return true;
}

// Returns false when the option ends the walk.
bool reference_long_option(const std::vector<std::string_view>& words, std::size_t& index,
                           Expected& expected) {
  const std::string_view body = words[index].substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  std::optional<std::string_view> attached;
  if (equals != std::string_view::npos) {
    attached = body.substr(equals + 1);
  }
  const auto* const known = std::find_if(std::begin(reference_options), std::end(reference_options),
                                         [&](const ReferenceOption& o) { return o.name == name; });
  if (known == std::end(reference_options)) {
    return expected.stop(unknown_long_option_message(name));
  }
  const int at = static_cast<int>(index);
  switch (known->takes) {
    case Takes::nothing:
      if (attached) {
        return expected.stop(invalid_message(name, *attached, "takes no value"));
      }
      return reference_flag(name, at, expected);
    case Takes::attached_only:
      if (!attached) {
        expected.map = Map::messages;
      } else if (attached->empty()) {
        return expected.stop("ERROR, invalid map file name ''\n");
      } else {
        expected.map = Map::file;
        expected.map_name = attached->data();
      }
      return true;
    case Takes::value:
      break;
  }
  if (!attached) {
    if (index + 1 == words.size()) {
      return expected.stop("ERROR, option --" + std::string(name) + " needs a value\n");
    }
    attached = words[++index];
  }
  return reference_value(name, *attached, at, expected);
}

// Returns false when a letter ends the walk.
bool reference_letters(std::string_view word, Expected& expected) {
  for (std::size_t at = 1; at < word.size(); ++at) {
    switch (word[at]) {
      case 'a':
      case 'A':
      case 'i':
      case 'I':
        break;
      case 'v':
      case 'V':
        expected.verbose = true;
        ++expected.version_lines;
        break;
      case 'o':
      case 'O': {
        const std::string_view rest = word.substr(at + 1);
        const mkload::OffsetText offset = reference_offset(rest);
        if (offset.kind == Kind::none) {
          std::string message = "ERROR, option -";
          message += word[at];
          message += " needs its address in the same argument, as in -";
          message += word[at];
          message += "8000\n";
          return expected.stop(message);
        }
        if (offset.kind == Kind::invalid) {
          return expected.stop(invalid_message("offset", rest, "a hexadecimal address"));
        }
        expected.offset = offset.value;
        return true;
      }
      case 'h':
      case 'H':
      case '?':
        expected.ending = Ending::help;
        return false;
      default: {
        const std::string letter = shown_option(word.substr(at, 1));
        return expected.stop(word.size() == 2 ? "ERROR, unknown option " + letter + "\n"
                                              : "ERROR, unknown option " + letter + " in " +
                                                    shown_option(word) + "\n");
      }
    }
  }
  return true;
}

// What the walk checks once every argument is read: empty names, then what
// the format cannot take in the order given, then the start address against
// the width.
void reference_after_walk(Expected& expected) {
  for (const auto& [name, which] :
       {std::pair{expected.input, "input"}, std::pair{expected.output, "output"}}) {
    if (name != nullptr && name[0] == '\0') {
      expected.stop("ERROR, invalid " + std::string(which) + " file name ''\n");
      return;
    }
  }
  std::vector<std::pair<int, std::string>> misfits;
  if (!expected.ihex) {
    if (expected.bytes_per_record.value_or(0) > 250) {
      misfits.emplace_back(expected.bytes_per_record_at,
                           invalid_message("bytes-per-record", expected.bytes_per_record_text,
                                           "1 to 250, or to 255 with Intel HEX"));
    }
  } else {
    if (expected.address_bytes == 3) {
      misfits.emplace_back(
          expected.address_bytes_at,
          invalid_message("address-bytes", expected.address_bytes_text, "2 or 4 with Intel HEX"));
    }
    if (expected.header_at >= 0) {
      misfits.emplace_back(expected.header_at,
                           "ERROR, option --header does not apply to Intel HEX\n");
    }
    if (expected.count_record_at >= 0) {
      misfits.emplace_back(expected.count_record_at,
                           "ERROR, option --count-record does not apply to Intel HEX\n");
    }
    if (expected.start_at >= 0 && expected.address_bytes == 2) {
      misfits.emplace_back(expected.start_at,
                           "ERROR, option --start-address does not apply to Intel HEX with "
                           "--address-bytes=2\n");
    }
  }
  if (!misfits.empty()) {
    std::sort(misfits.begin(), misfits.end());
    expected.stop(misfits.front().second);
    return;
  }
  expected.format_default = true;
  if (expected.ihex || !expected.start) {
    return;
  }
  const std::string last = expected.address_bytes == 2   ? "FFFF"
                           : expected.address_bytes == 3 ? "FFFFFF"
                                                         : "FFFFFFFF";
  if (*expected.start > std::stoul(last, nullptr, 16)) {
    expected.stop("ERROR, start address " + eight_hex_digits(*expected.start) + " passes address " +
                  last + "\n");
  }
}

Expected reference_walk(const std::vector<std::string_view>& words) {
  Expected expected;
  bool options_over = false;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string_view word = words[index];
    if (!options_over && word == "--") {
      options_over = true;
      continue;
    }
    if (options_over || word.size() < 2 || word[0] != '-') {
      ++expected.file_names;
      if (expected.file_names == 1) {
        expected.input = word == "-" ? nullptr : word.data();
      } else if (expected.file_names == 2) {
        const bool standard_output = word == "-" || word == "/dev/stdout" || word == "/dev/fd/1" ||
                                     word == "/proc/self/fd/1";
        expected.output = standard_output ? nullptr : word.data();
      } else {
        expected.stop("ERROR, too many files supplied\n");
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
  reference_after_walk(expected);
  return expected;
}

std::string ending_text(mkload::WalkOutcome outcome, const mkload::CommandLineProblem& problem) {
  switch (outcome) {
    case mkload::WalkOutcome::run:
      return "run\n";
    case mkload::WalkOutcome::help:
      return "help\n";
    case mkload::WalkOutcome::version:
      return "version\n";
    case mkload::WalkOutcome::problem:
      return mkload::messages::command_line_problem(problem);
  }
  return "?\n";
}

std::string ending_text(const Expected& expected) {
  switch (expected.ending) {
    case Ending::run:
      return "run\n";
    case Ending::help:
      return "help\n";
    case Ending::version:
      return "version\n";
    case Ending::problem:
      return expected.message;
  }
  return "?\n";
}

bool same_pattern(const mkload::FillPattern& pattern, const std::vector<std::uint8_t>& bytes) {
  return pattern.size == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), pattern.bytes.begin());
}

bool same_fill(const mkload::FillSetting& fill, const ReferenceFill& expected) {
  if (!same_pattern(fill.pattern, expected.pattern) ||
      fill.range.has_value() != expected.range.has_value()) {
    return false;
  }
  return !fill.range ||
         (fill.range->first == expected.range->first && fill.range->last == expected.range->second);
}

bool same_checksum(const mkload::ChecksumSetting& checksum, const ReferenceChecksum& expected) {
  return mkload::parameters_of(checksum.algorithm).name == expected.algorithm &&
         (checksum.order == mkload::ByteOrder::big_endian) == expected.big_endian &&
         checksum.first == expected.first && checksum.last == expected.last &&
         checksum.address == expected.address;
}

// The same characters at the same place: a view into the argument itself.
bool same_view(std::string_view actual, std::string_view expected) {
  return actual.data() == expected.data() && actual.size() == expected.size();
}

// The readers of single values, on the whole input as one value.
void check_values(std::string_view bytes) {
  const mkload::OffsetText offset = mkload::read_offset(bytes);
  const mkload::OffsetText expected_offset = reference_offset(bytes);
  if (offset.kind != expected_offset.kind ||
      (offset.kind == Kind::number && offset.value != expected_offset.value)) {
    fail("read_offset differs from the reference");
  }
  if (mkload::read_count(bytes, 1, 255) != reference_count(bytes)) {
    fail("read_count differs from the reference");
  }
  const auto image = mkload::read_added_image(bytes);
  const auto expected_image = reference_added_image(bytes);
  if (image.has_value() != expected_image.has_value() ||
      (image &&
       (image->name != expected_image->name || image->address != expected_image->address))) {
    fail("read_added_image differs from the reference");
  }
  const auto fill = mkload::read_fill(bytes);
  const auto expected_fill = reference_fill(bytes);
  if (fill.has_value() != expected_fill.has_value() ||
      (fill && (!same_fill(*fill, *expected_fill) || !same_view(fill->text, bytes)))) {
    fail("read_fill differs from the reference");
  }
  const auto checksum = mkload::read_checksum(bytes);
  const auto expected_checksum = reference_checksum(bytes);
  if (checksum.has_value() != expected_checksum.has_value() ||
      (checksum &&
       (!same_checksum(*checksum, *expected_checksum) || !same_view(checksum->text, bytes)))) {
    fail("read_checksum differs from the reference");
  }
}

void check_shape(const mkload::RecordShape& shape, const Expected& expected) {
  if ((shape.format == mkload::RecordFormat::ihex) != expected.ihex) {
    fail("format");
  }
  const std::size_t bytes_per_record =
      expected.bytes_per_record.value_or(expected.format_default && expected.ihex ? 16 : 25);
  if (shape.bytes_per_record != bytes_per_record) {
    fail("bytes per record", std::to_string(shape.bytes_per_record) + " against " +
                                 std::to_string(bytes_per_record) + "\n");
  }
  if (static_cast<int>(shape.address_width) != expected.address_bytes ||
      shape.header != expected.header || shape.count_record != expected.count_record ||
      shape.start_address != expected.start) {
    fail("shape");
  }
  const mkload::LineEnd line_end = expected.line_end == "lf"     ? mkload::LineEnd::lf
                                   : expected.line_end == "crlf" ? mkload::LineEnd::crlf
                                                                 : mkload::platform_line_end;
  if (shape.line_end != line_end) {
    fail("line end");
  }
}

// The images, fills and checksums in the order given, and the map.
void check_regions(const mkload::Settings& settings, const Expected& expected) {
  const auto same_image = [](const mkload::AddedImage& image, const ReferenceImage& reference) {
    return image.name == reference.name && image.address == reference.address;
  };
  if (!std::equal(settings.added.begin(), settings.added.end(), expected.added.begin(),
                  expected.added.end(), same_image)) {
    fail("added images");
  }
  const auto same_fill_setting = [](const mkload::FillSetting& fill,
                                    const ExpectedFill& reference) {
    return same_fill(fill, reference.fill) && same_view(fill.text, reference.text);
  };
  if (!std::equal(settings.fills.begin(), settings.fills.end(), expected.fills.begin(),
                  expected.fills.end(), same_fill_setting)) {
    fail("fills");
  }
  const auto same_checksum_setting = [](const mkload::ChecksumSetting& checksum,
                                        const ExpectedChecksum& reference) {
    return same_checksum(checksum, reference.checksum) && same_view(checksum.text, reference.text);
  };
  if (!std::equal(settings.checksums.begin(), settings.checksums.end(), expected.checksums.begin(),
                  expected.checksums.end(), same_checksum_setting)) {
    fail("checksums");
  }
  const mkload::MapDestination map = expected.map == Map::file ? mkload::MapDestination::file
                                     : expected.map == Map::messages
                                         ? mkload::MapDestination::messages
                                         : mkload::MapDestination::none;
  // The map's name counts only where the map goes to a file.
  if (settings.map != map ||
      (map != mkload::MapDestination::messages && settings.map_name != expected.map_name)) {
    fail("map");
  }
}

void check_walk(const std::vector<const char*>& argv, const std::vector<std::string_view>& words) {
  const mkload::ArgumentWalk walk =
      mkload::walk_arguments(static_cast<int>(argv.size()), argv.data());
  const Expected expected = reference_walk(words);
  const mkload::Settings& settings = walk.settings;

  const std::string ending = ending_text(walk.outcome, walk.problem);
  const std::string expected_ending = ending_text(expected);
  if (ending != expected_ending) {
    fail("the ending", "program:   " + ending + "reference: " + expected_ending);
  }
  if (walk.version_lines != expected.version_lines || settings.verbose != expected.verbose) {
    fail("version lines or verbose");
  }
  if (settings.object_offset != expected.offset) {
    fail("offset");
  }
  // The names are the argument strings themselves, not copies.
  if (settings.file_names != expected.file_names || settings.input_name != expected.input ||
      settings.output_name != expected.output) {
    fail("file names");
  }
  check_shape(settings.shape, expected);
  check_regions(settings, expected);
  if (settings.sync != expected.sync) {
    fail("sync");
  }
}

}  // namespace

// The help lists every long option the reference knows, in the order in
// which the suggestions name them.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::string& help = mkload::messages::help_text();
  std::size_t last = 0;
  for (const std::string_view name : help_order) {
    const std::string form = "--" + std::string(name);
    std::size_t at = help.find(form);
    while (at != std::string::npos &&
           help.find_first_of("=, \n", at + form.size()) != at + form.size()) {
      at = help.find(form, at + 1);
    }
    if (at == std::string::npos || at < last) {
      fail("the help does not list the long options in the reference's order",
           std::string(name) + "\n");
    }
    last = at;
  }
  if (mkload::long_option_help().size() != std::size(help_order)) {
    fail("the program knows other long options than the reference");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_values(bytes);

  std::vector<std::string> strings;
  for (const std::string_view piece : pieces(bytes, '\0')) {
    strings.emplace_back(piece);
  }
  std::vector<const char*> argv{"mkload"};
  std::vector<std::string_view> words;
  for (const std::string& word : strings) {
    argv.push_back(word.c_str());
    words.emplace_back(word);
  }
  check_walk(argv, words);
  return 0;
}
