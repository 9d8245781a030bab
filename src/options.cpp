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

bool has_hex_prefix(std::string_view text) {
  return text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X";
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
  if (has_hex_prefix(text.substr(i))) {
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
  if (at == std::string_view::npos || at == 0) {
    return std::nullopt;
  }
  const auto address = read_address(text.substr(at + 1));
  if (!address) {
    return std::nullopt;
  }
  return AddedImage{std::string(text.substr(0, at)), *address};
}

namespace {

// FIRST-LAST, both hexadecimal, FIRST not above LAST. An address never holds
// a minus, so the first one separates them.
std::optional<AddressRange> read_range(std::string_view text) {
  const std::size_t minus = text.find('-');
  if (minus == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = read_address(text.substr(0, minus));
  const auto last = read_address(text.substr(minus + 1));
  if (!first || !last || *first > *last) {
    return std::nullopt;
  }
  return AddressRange{*first, *last};
}

// 2, 4, 6 or 8 hex digits, with or without 0x: a whole number of bytes, so
// that 0xF is no pattern rather than a guess at 0F or F0.
std::optional<FillPattern> read_fill_pattern(std::string_view text) {
  if (has_hex_prefix(text)) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * FillPattern::most_bytes) {
    return std::nullopt;
  }
  FillPattern pattern;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    pattern.bytes[pattern.size++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return pattern;
}

// A hexadecimal address, or "end".
struct AddressOrEnd {
  bool valid = false;
  std::optional<std::uint32_t> address;  // absent: end
};

AddressOrEnd read_address_or_end(std::string_view text) {
  if (text == "end") {
    return {true, std::nullopt};
  }
  const auto address = read_address(text);
  return {address.has_value(), address};
}

std::optional<RecordFormat> read_format(std::string_view text) {
  if (text == "srec") {
    return RecordFormat::srec;
  }
  if (text == "ihex") {
    return RecordFormat::ihex;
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

std::optional<ByteOrder> read_byte_order(std::string_view text) {
  if (text == "le") {
    return ByteOrder::little_endian;
  }
  if (text == "be") {
    return ByteOrder::big_endian;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FillSetting> read_fill(std::string_view text) {
  FillSetting fill;
  fill.text = text;
  const std::size_t at = text.find('@');
  const auto pattern = read_fill_pattern(text.substr(0, at));
  if (!pattern) {
    return std::nullopt;
  }
  fill.pattern = *pattern;
  if (at != std::string_view::npos) {
    fill.range = read_range(text.substr(at + 1));
    if (!fill.range) {
      return std::nullopt;
    }
  }
  return fill;
}

std::optional<ChecksumSetting> read_checksum(std::string_view text) {
  ChecksumSetting checksum;
  checksum.text = text;
  const std::size_t first_colon = text.find(':');
  const std::size_t second_colon =
      first_colon == std::string_view::npos ? first_colon : text.find(':', first_colon + 1);
  const std::size_t at = text.rfind('@');
  if (second_colon == std::string_view::npos || at == std::string_view::npos || at < second_colon) {
    return std::nullopt;
  }
  const auto algorithm = checksum_algorithm_named(text.substr(0, first_colon));
  const auto order = read_byte_order(text.substr(first_colon + 1, second_colon - first_colon - 1));
  const std::string_view range = text.substr(second_colon + 1, at - second_colon - 1);
  const std::size_t minus = range.find('-');
  if (!algorithm || !order || minus == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = read_address(range.substr(0, minus));
  const AddressOrEnd last = read_address_or_end(range.substr(minus + 1));
  const AddressOrEnd address = read_address_or_end(text.substr(at + 1));
  if (!first || !last.valid || !address.valid || (last.address && *first > *last.address)) {
    return std::nullopt;
  }
  checksum.algorithm = *algorithm;
  checksum.order = *order;
  checksum.first = *first;
  checksum.last = last.address;
  checksum.address = address.address;
  return checksum;
}

bool names_standard_output(std::string_view name) {
  return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

namespace {

enum class LongOption {
  help,
  version,
  format,
  bytes_per_record,
  address_bytes,
  header,
  count_record,
  start_address,
  line_end,
  add,
  fill,
  checksum,
  map,
  sync,
};

enum class TakesValue : std::uint8_t {
  no,
  yes,       // attached or as the next argument
  attached,  // only after "=": --map alone never takes the next argument
};

// What each long option means and how the help shows it. Matched whole and
// case-sensitively: an abbreviation that means one option today could mean
// another once an option is added.
struct KnownLongOption {
  LongOptionHelp help;
  LongOption option;
  TakesValue takes;
  // What a valid value looks like, as an invalid one's message says.
  std::string_view expected;
};

constexpr std::string_view bytes_per_record_expected = "1 to 250, or to 255 with Intel HEX";
constexpr std::string_view address_expected = "a hexadecimal address";
constexpr std::string_view no_value_expected = "takes no value";

const std::vector<KnownLongOption>& long_options() {
  static const std::vector<KnownLongOption> options = {
      {{"help", "", false, "-h, -H, -?", "print this help and exit\n"},
       LongOption::help,
       TakesValue::no,
       no_value_expected},
      {{"version", "", false, "", "print the version of mkload and exit\n"},
       LongOption::version,
       TakesValue::no,
       no_value_expected},
      {{"format", "srec|ihex", false, "", "Motorola S-records or Intel HEX (default srec)\n"},
       LongOption::format,
       TakesValue::yes,
       "srec or ihex"},
      {{"bytes-per-record", "N", false, "",
        "data bytes a record: 1 to 250, or to 255 with\n"
        "Intel HEX (default 25; 16 with Intel HEX)\n"},
       LongOption::bytes_per_record,
       TakesValue::yes,
       bytes_per_record_expected},
      {{"address-bytes", "N", false, "",
        "2, 3 or 4: S1, S2 or S3 records throughout\n"
        "(default S2 up to FFFFFF, S3 above); with\n"
        "Intel HEX 2 (16-bit form) or 4 (the default)\n"},
       LongOption::address_bytes,
       TakesValue::yes,
       "2, 3 or 4"},
      {{"header", "TEXT", false, "", "an S0 header record carrying TEXT (at most 252\nbytes)\n"},
       LongOption::header,
       TakesValue::yes,
       ""},
      {{"count-record", "", false, "", "an S5 or S6 record counting the data records\n"},
       LongOption::count_record,
       TakesValue::no,
       no_value_expected},
      {{"start-address", "ADDRESS", false, "",
        "the execution start address (default 0 in\n"
        "S-records, none in Intel HEX)\n"},
       LongOption::start_address,
       TakesValue::yes,
       address_expected},
      {{"line-end", "lf|crlf", false, "",
        "the line end of every record (default lf; crlf\n"
        "on Windows)\n"},
       LongOption::line_end,
       TakesValue::yes,
       "lf or crlf"},
      {{"add", "FILE@ADDRESS", false, "",
        "also place the whole of FILE at ADDRESS\n"
        "(repeatable)\n"},
       LongOption::add,
       TakesValue::yes,
       "FILE@ADDRESS"},
      {{"fill", "PATTERN[@FIRST-LAST]", false, "",
        "fill the gaps between the images, or FIRST to\n"
        "LAST where nothing else lies, with PATTERN: 1 to\n"
        "4 hexadecimal bytes, repeated from address 0\n"},
       LongOption::fill,
       TakesValue::yes,
       "PATTERN[@FIRST-LAST], 1 to 4 hexadecimal bytes"},
      {{"checksum", "ALGORITHM:le|be:FIRST-LAST@ADDRESS", false, "",
        "store the checksum of FIRST to LAST at ADDRESS,\n"
        "least (le) or most (be) significant byte first;\n"
        "LAST and ADDRESS may be \"end\" (repeatable).\n"
        "ALGORITHM: crc8, crc16-ccitt, crc16-xmodem,\n"
        "crc16-kermit, crc16-modbus, crc16-arc, crc32,\n"
        "crc32c, crc32-mpeg2, crc32-bzip2, sum8, sum16,\n"
        "sum32, sum8-negated, sum16-negated, sum32-negated\n"},
       LongOption::checksum,
       TakesValue::yes,
       "ALGORITHM:le|be:FIRST-LAST@ADDRESS"},
      {{"map", "FILE", true, "",
        "print where each image, fill and checksum lies,\n"
        "or write that to FILE\n"},
       LongOption::map,
       TakesValue::attached,
       ""},
      {{"sync", "", false, "",
        "the new output reaches the disk before it\n"
        "replaces the old one\n"},
       LongOption::sync,
       TakesValue::no,
       no_value_expected},
  };
  return options;
}

const KnownLongOption* find_long_option(std::string_view name) {
  const auto& options = long_options();
  const auto found = std::find_if(options.begin(), options.end(),
                                  [&](const KnownLongOption& o) { return o.help.name == name; });
  return found == options.end() ? nullptr : &*found;
}

// Insertions, deletions, substitutions and swaps of neighbours: the typing
// mistakes people make. A swapped pair still counts as one slip where a
// letter was also slipped in between or left out ("yxsnc" for "sync"), so
// each entry looks back to where the pair's letters last matched.
std::size_t typing_distance(std::string_view a, std::string_view b) {
  // d[i + 1][j + 1]: the distance between the first i bytes of a and the
  // first j of b; row and column 0 stand for "no such match".
  const std::size_t far = a.size() + b.size();
  std::vector<std::vector<std::size_t>> d(a.size() + 2, std::vector<std::size_t>(b.size() + 2));
  d[0][0] = far;
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i + 1][0] = far;
    d[i + 1][1] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j + 1] = far;
    d[1][j + 1] = j;
  }
  // The last row of a in which each byte value stood, 0 for none yet.
  std::array<std::size_t, 256> last_row{};
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t last_column = 0;  // the last column of b matching a[i - 1]
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t k = last_row[static_cast<unsigned char>(b[j - 1])];
      const std::size_t l = last_column;
      std::size_t substitution = 1;
      if (a[i - 1] == b[j - 1]) {
        substitution = 0;
        last_column = j;
      }
      d[i + 1][j + 1] = std::min({d[i][j] + substitution, d[i + 1][j] + 1, d[i][j + 1] + 1,
                                  d[k][l] + (i - k - 1) + 1 + (j - l - 1)});
    }
    last_row[static_cast<unsigned char>(a[i - 1])] = i;
  }
  return d[a.size() + 1][b.size() + 1];
}

}  // namespace

const std::vector<LongOptionHelp>& long_option_help() {
  static const std::vector<LongOptionHelp> help = [] {
    std::vector<LongOptionHelp> entries(long_options().size());
    std::transform(long_options().begin(), long_options().end(), entries.begin(),
                   [](const KnownLongOption& option) { return option.help; });
    return entries;
  }();
  return help;
}

std::vector<std::string_view> suggested_options(std::string_view typed) {
  // Far enough to catch two slips, near enough that a short name is not
  // taken for any other short name. The dashes count in the length.
  constexpr std::size_t most_slips = 2;
  const std::size_t dashes = 2;
  const std::size_t room = std::min(most_slips, (typed.size() + dashes) / 3);
  std::vector<std::string_view> nearest;
  std::size_t nearest_distance = room + 1;
  for (const KnownLongOption& option : long_options()) {
    const std::size_t distance = typing_distance(typed, option.help.name);
    if (distance > room) {
      continue;
    }
    if (distance < nearest_distance) {
      nearest.clear();
      nearest_distance = distance;
    }
    if (distance == nearest_distance) {
      nearest.push_back(option.help.name);
    }
  }
  if (!nearest.empty()) {
    return nearest;
  }
  std::vector<std::string_view> beginning_so;
  for (const KnownLongOption& option : long_options()) {
    if (!typed.empty() && option.help.name.substr(0, typed.size()) == typed) {
      beginning_so.push_back(option.help.name);
    }
  }
  if (beginning_so.size() == 1) {
    return beginning_so;
  }
  return {};
}

namespace {

// Where the settings that depend on the format were given, so that what
// does not fit the format is reported in the order of the command line.
struct FormatDependent {
  int bytes_per_record = -1;
  std::string_view bytes_per_record_text;
  int address_bytes = -1;
  std::string_view address_bytes_text;
  int header = -1;
  int count_record = -1;
  int start_address = -1;
};

struct Walker {
  int argc;
  const char* const* argv;
  ArgumentWalk walk;
  FormatDependent given;
  bool options_ended = false;

  Settings& settings() { return walk.settings; }

  bool stop(CommandLineProblem problem) {
    walk.outcome = WalkOutcome::problem;
    walk.problem = std::move(problem);
    return false;
  }

  bool invalid(std::string_view option, std::string_view value, std::string_view expected) {
    CommandLineProblem problem;
    problem.kind = CommandLineProblem::Kind::invalid_value;
    problem.option = option;
    problem.value = value;
    problem.expected = expected;
    return stop(std::move(problem));
  }

  // Acts on the letters of one option group in turn. Returns false when one
  // of them ends the walk.
  bool option_group(std::string_view argument) {
    for (std::size_t pos = 1; pos < argument.size(); ++pos) {
      const auto letter =
          static_cast<char>(fold_to_lower(static_cast<unsigned char>(argument[pos])));
      switch (letter) {
        case 'a':
        case 'i':
          // Accepted from the command lines of old, with no effect.
          break;
        case 'v':
          ++walk.version_lines;
          settings().verbose = true;
          break;
        case 'o':
          return offset(argument, pos);
        case 'h':
        case '?':
          walk.outcome = WalkOutcome::help;
          return false;
        default: {
          CommandLineProblem problem;
          problem.kind = CommandLineProblem::Kind::unknown_letter;
          problem.letter = argument[pos];
          problem.argument = argument;
          return stop(std::move(problem));
        }
      }
    }
    return true;
  }

  // The number takes the rest of the argument after the o at `pos`.
  bool offset(std::string_view argument, std::size_t pos) {
    const std::string_view rest = argument.substr(pos + 1);
    const OffsetText offset = read_offset(rest);
    if (offset.kind == OffsetText::Kind::none) {
      // "-o 8000" would take 8000 for the input and the input for the
      // output, and write records over it.
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::offset_needs_address;
      problem.letter = argument[pos];
      return stop(std::move(problem));
    }
    if (offset.kind == OffsetText::Kind::invalid) {
      return invalid("offset", rest, address_expected);
    }
    settings().object_offset = offset.value;
    return true;
  }

  // Applies a long option with its value. Returns false when it ends the
  // walk.
  bool apply(const KnownLongOption& known, std::string_view value, int index) {
    RecordShape& shape = settings().shape;
    const std::string_view name = known.help.name;
    const auto refuse = [&] { return invalid(name, value, known.expected); };
    switch (known.option) {
      case LongOption::help:
        walk.outcome = WalkOutcome::help;
        return false;
      case LongOption::version:
        walk.outcome = WalkOutcome::version;
        return false;
      case LongOption::format:
        if (const auto format = read_format(value)) {
          shape.format = *format;
          return true;
        }
        return refuse();
      case LongOption::count_record:
        shape.count_record = true;
        given.count_record = index;
        return true;
      case LongOption::bytes_per_record:
        // The largest of any format here; the format's own limit once the
        // walk knows the format.
        if (const auto count = read_count(value, min_bytes_per_record, max_ihex_bytes_per_record)) {
          shape.bytes_per_record = *count;
          given.bytes_per_record = index;
          given.bytes_per_record_text = value;
          return true;
        }
        return refuse();
      case LongOption::address_bytes:
        if (value == "2" || value == "3" || value == "4") {
          shape.address_width = static_cast<AddressWidth>(value[0] - '0');
          given.address_bytes = index;
          given.address_bytes_text = value;
          return true;
        }
        return refuse();
      case LongOption::header:
        if (value.size() > max_header_bytes) {
          CommandLineProblem problem;
          problem.kind = CommandLineProblem::Kind::header_too_long;
          problem.size = value.size();
          return stop(std::move(problem));
        }
        shape.header = std::string(value);
        given.header = index;
        return true;
      case LongOption::start_address:
        if (const auto address = read_address(value)) {
          shape.start_address = *address;
          given.start_address = index;
          return true;
        }
        return refuse();
      case LongOption::line_end:
        if (const auto line_end = read_line_end(value)) {
          shape.line_end = *line_end;
          return true;
        }
        return refuse();
      case LongOption::add:
        if (auto image = read_added_image(value)) {
          settings().added.push_back(std::move(*image));
          return true;
        }
        return refuse();
      case LongOption::fill:
        return fill(value, known);
      case LongOption::checksum:
        if (const auto checksum = read_checksum(value)) {
          settings().checksums.push_back(*checksum);
          return true;
        }
        return refuse();
      case LongOption::map:
        return map(value);
      case LongOption::sync:
        settings().sync = true;
        return true;
    }
    return refuse();
  }

  // A bare --map has no value at all, where --map= has an empty one.
  bool map(std::string_view value) {
    if (value.data() == nullptr) {
      settings().map = MapDestination::messages;
      settings().map_name = nullptr;
      return true;
    }
    if (value.empty()) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::empty_file_name;
      problem.option = "map";
      return stop(std::move(problem));
    }
    settings().map = MapDestination::file;
    settings().map_name = value.data();
    return true;
  }

  bool fill(std::string_view value, const KnownLongOption& known) {
    const auto fill = read_fill(value);
    if (!fill) {
      return invalid(known.help.name, value, known.expected);
    }
    std::vector<FillSetting>& fills = settings().fills;
    const bool lone_before =
        std::any_of(fills.begin(), fills.end(), [](const FillSetting& f) { return !f.range; });
    if (lone_before || (!fill->range && !fills.empty())) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::lone_fill_not_alone;
      problem.value = value;
      return stop(std::move(problem));
    }
    // The lowest address that the new range shares with any before it.
    std::optional<std::uint32_t> shared;
    for (const FillSetting& before : fills) {
      const std::uint32_t first = std::max(before.range->first, fill->range->first);
      const std::uint32_t last = std::min(before.range->last, fill->range->last);
      if (first <= last && (!shared || first < *shared)) {
        shared = first;
      }
    }
    if (shared) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::fill_ranges_overlap;
      problem.address = *shared;
      return stop(std::move(problem));
    }
    fills.push_back(*fill);
    return true;
  }

  // Acts on one --name or --name=value argument, taking the next argument
  // as the value where the option needs one. Returns false when it ends the
  // walk.
  bool long_option(int& index) {
    const std::string_view body = std::string_view(argv[index]).substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const KnownLongOption* known = find_long_option(name);
    if (known == nullptr) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::unknown_long_option;
      problem.option = name;
      problem.suggestions = suggested_options(name);
      return stop(std::move(problem));
    }
    const int at = index;
    const bool value_attached = equals != std::string_view::npos;
    std::string_view value;
    if (value_attached) {
      value = body.substr(equals + 1);
    }
    if (known->takes == TakesValue::no && value_attached) {
      return invalid(known->help.name, value, known->expected);
    }
    if (known->takes == TakesValue::yes && !value_attached) {
      // The next argument, whatever it is: a header may well start with -.
      if (index + 1 >= argc) {
        CommandLineProblem problem;
        problem.kind = CommandLineProblem::Kind::missing_value;
        problem.option = known->help.name;
        return stop(std::move(problem));
      }
      value = argv[++index];
    }
    return apply(*known, value, at);
  }

  // Takes a file name: the first is the input, the second the output.
  // Returns false at a third.
  bool file_name(const char* argument) {
    const std::string_view name = argument;
    ++settings().file_names;
    if (settings().file_names == 1) {
      settings().input_name = name == "-" ? nullptr : argument;
    } else if (settings().file_names == 2) {
      settings().output_name = names_standard_output(name) ? nullptr : argument;
    } else {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::too_many_files;
      return stop(std::move(problem));
    }
    return true;
  }

  bool argument(int& index) {
    const std::string_view argument = argv[index];
    if (options_ended || argument.size() < 2 || argument.front() != '-') {
      return file_name(argv[index]);
    }
    if (argument == "--") {
      options_ended = true;
      return true;
    }
    if (argument.substr(0, 2) == "--") {
      return long_option(index);
    }
    return option_group(argument);
  }

  // What the walk could not decide option by option: each in turn, the
  // first that fails stops the run.
  bool after_walk() {
    const Settings& s = settings();
    for (const auto& [name, which] :
         {std::pair{s.input_name, "input"}, std::pair{s.output_name, "output"}}) {
      if (name != nullptr && *name == '\0') {
        CommandLineProblem problem;
        problem.kind = CommandLineProblem::Kind::empty_file_name;
        problem.option = which;
        return stop(std::move(problem));
      }
    }
    if (!fits_the_format()) {
      return false;
    }
    RecordShape& shape = settings().shape;
    if (given.bytes_per_record < 0) {
      shape.bytes_per_record = shape.format == RecordFormat::ihex ? ihex_default_bytes_per_record
                                                                  : classic_bytes_per_record;
    }
    if (shape.format == RecordFormat::srec && !start_address_fits(shape)) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::start_address_passes;
      problem.address = shape.start_address.value_or(0);
      problem.width = shape.address_width;
      return stop(std::move(problem));
    }
    return true;
  }

  // The settings that the chosen format cannot take, the first given first.
  bool fits_the_format() {
    const RecordShape& shape = settings().shape;
    std::vector<std::pair<int, CommandLineProblem>> misfits;
    const auto misfit = [&](int at, CommandLineProblem problem) {
      if (at >= 0) {
        misfits.emplace_back(at, std::move(problem));
      }
    };
    const auto invalid_value = [](std::string_view option, std::string_view value,
                                  std::string_view expected) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::invalid_value;
      problem.option = option;
      problem.value = value;
      problem.expected = expected;
      return problem;
    };
    const auto not_for_intel_hex = [](std::string_view option, bool sixteen_bit) {
      CommandLineProblem problem;
      problem.kind = CommandLineProblem::Kind::not_for_intel_hex;
      problem.option = option;
      problem.sixteen_bit = sixteen_bit;
      return problem;
    };
    if (shape.format == RecordFormat::srec) {
      if (shape.bytes_per_record > max_bytes_per_record) {
        misfit(given.bytes_per_record,
               invalid_value("bytes-per-record", given.bytes_per_record_text,
                             bytes_per_record_expected));
      }
    } else {
      if (shape.address_width == AddressWidth::s2) {
        misfit(given.address_bytes,
               invalid_value("address-bytes", given.address_bytes_text, "2 or 4 with Intel HEX"));
      }
      misfit(given.header, not_for_intel_hex("header", false));
      misfit(given.count_record, not_for_intel_hex("count-record", false));
      if (shape.address_width == AddressWidth::s1) {
        misfit(given.start_address, not_for_intel_hex("start-address", true));
      }
    }
    if (misfits.empty()) {
      return true;
    }
    const auto first =
        std::min_element(misfits.begin(), misfits.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    return stop(std::move(first->second));
  }
};

}  // namespace

ArgumentWalk walk_arguments(int argc, const char* const* argv) {
  Walker walker{argc, argv, {}, {}};
  for (int index = 1; index < argc; ++index) {
    if (!walker.argument(index)) {
      return walker.walk;
    }
  }
  walker.after_walk();
  return walker.walk;
}

}  // namespace mkload
