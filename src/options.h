// The command line: the argument walk and the values in it, as pure
// functions from argument strings to settings or to the problem that stops
// the run. Printing is left to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum.h"
#include "record_shape.h"

namespace mkload {

// A file placed at an address of its own besides the main input (--add).
struct AddedImage {
  std::string name;  // always a file name: "-" is a file called "-"
  std::uint32_t address = 0;
};

// Addresses from `first` to `last`, both included.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Bytes repeated from address 0 on: the byte at address A is
// bytes[A mod size], so that an instruction of two or four bytes stays
// aligned wherever a fill starts.
struct FillPattern {
  static constexpr std::size_t most_bytes = 4;
  std::array<std::uint8_t, most_bytes> bytes{};
  std::size_t size = 0;

  std::uint8_t at(std::uint32_t address) const { return bytes[address % size]; }
};

// A --fill: the gaps between the images, or every address of `range` that
// nothing else covers.
struct FillSetting {
  FillPattern pattern;
  std::optional<AddressRange> range;
  std::string_view text;  // the value as given, for messages
};

// A --checksum: `algorithm` over `first` to `last`, stored at `address`.
// An absent `last` or `address` is "end", resolved once the images are
// known.
struct ChecksumSetting {
  ChecksumAlgorithm algorithm = ChecksumAlgorithm::crc32;
  ByteOrder order = ByteOrder::little_endian;
  std::uint32_t first = 0;
  std::optional<std::uint32_t> last;
  std::optional<std::uint32_t> address;
  std::string_view text;  // the value as given, for messages
};

// Where --map puts the memory map.
enum class MapDestination : std::uint8_t {
  none,
  messages,  // where the verbose lines go
  file,      // the file `map_name`
};

struct Settings {
  bool verbose = false;
  std::uint32_t object_offset = 0;
  // Point into the argument strings; absent means standard input or output,
  // whether no name or "-" (or, for the output, a name of standard output)
  // was given.
  const char* input_name = nullptr;
  const char* output_name = nullptr;
  // File names met so far, "-" included: the first is the input, the second
  // the output.
  int file_names = 0;
  RecordShape shape;
  std::vector<AddedImage> added;
  std::vector<FillSetting> fills;
  std::vector<ChecksumSetting> checksums;
  MapDestination map = MapDestination::none;
  const char* map_name = nullptr;  // for MapDestination::file
  // The new output reaches the disk before it takes the output's name.
  bool sync = false;
};

// What stops a run while its command line is read. Each kind says which of
// the fields it fills.
struct CommandLineProblem {
  enum class Kind : std::uint8_t {
    unknown_letter,        // `letter` in the option group `argument`
    unknown_long_option,   // `option`, as typed; `suggestions` in the help's order
    offset_needs_address,  // -o with nothing after it: `letter` as typed
    invalid_value,         // `option` (no dashes; "offset" for -o), `value`, `expected`
    header_too_long,       // `size` bytes
    missing_value,         // `option`
    too_many_files,        //
    fill_ranges_overlap,   // at `address`
    lone_fill_not_alone,   // `value`: the later --fill
    empty_file_name,       // `option`: "input", "output" or "map"
    not_for_intel_hex,     // `option`; `sixteen_bit` with --address-bytes=2
    start_address_passes,  // `address`, the last of `width`
  };
  Kind kind = Kind::too_many_files;
  char letter = 0;
  std::string_view argument;
  std::string_view option;
  std::string_view value;
  std::string_view expected;
  std::vector<std::string_view> suggestions;
  std::size_t size = 0;
  std::uint32_t address = 0;
  AddressWidth width = AddressWidth::classic;
  bool sixteen_bit = false;
};

enum class WalkOutcome {
  run,      // convert with the settings
  help,     // print the help text, status 0
  version,  // --version: print the program's version, status 0
  problem,  // report `problem`, status 1
};

struct ArgumentWalk {
  Settings settings;
  // Each v met prints the version line at once; the walk prints nothing else
  // before it ends, so a count keeps the order.
  int version_lines = 0;
  WalkOutcome outcome = WalkOutcome::run;
  CommandLineProblem problem;  // for WalkOutcome::problem
};

// Folds A to Z only: a byte above 127 is no letter, whatever the locale.
constexpr unsigned char fold_to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// What a hexadecimal text says.
struct OffsetText {
  enum class Kind {
    none,     // empty or white space alone
    number,   // one hexadecimal number of at most 32 bits
    invalid,  // anything else
  };
  Kind kind = Kind::none;
  std::uint32_t value = 0;  // for number
};

// Reads a hexadecimal number strictly: optional white space, an optional +,
// an optional 0x or 0X, one or more hex digits, optional white space, and a
// value that fits 32 bits. A typo must not place an image at a wrong
// address, so nothing else is taken.
OffsetText read_offset(std::string_view text);

// An address given to a long option: as strict, and none is invalid.
std::optional<std::uint32_t> read_address(std::string_view text);

// Decimal digits alone, from `low` to `high`.
std::optional<std::size_t> read_count(std::string_view text, std::size_t low, std::size_t high);

// Splits FILE@ADDRESS at the last @; the file name may not be empty.
std::optional<AddedImage> read_added_image(std::string_view text);

// PATTERN or PATTERN@FIRST-LAST (see FillSetting).
std::optional<FillSetting> read_fill(std::string_view text);

// ALGORITHM:ORDER:FIRST-LAST@ADDRESS, LAST and ADDRESS hexadecimal or "end".
std::optional<ChecksumSetting> read_checksum(std::string_view text);

// A long option as the help lists it, in the help's order.
struct LongOptionHelp {
  std::string_view name;         // without the dashes
  std::string_view value;        // what follows "=" in the help, "" for none
  bool value_optional;           // --map and --map=FILE
  std::string_view letters;      // the same option as letters, "" for none
  std::string_view description;  // one or more lines, each ending in \n
};

// Every long option, in the help's order.
const std::vector<LongOptionHelp>& long_option_help();

// Walks the arguments after the program's own name (argv[0] is skipped).
ArgumentWalk walk_arguments(int argc, const char* const* argv);

// The known long options nearest to a name typed in error: see
// unknown_long_option in messages.h.
std::vector<std::string_view> suggested_options(std::string_view typed);

// Whether a name given for the output means standard output itself: "-", or
// a name of the descriptor that the system offers. Decided by the name, so
// that standard output is never truncated or replaced through its own path.
bool names_standard_output(std::string_view name);

}  // namespace mkload
