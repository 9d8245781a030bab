/*
 * Tests for the command-line layer: the readers of single option values (offsets, counts, added
 * images, fills, checksums), the nearest-name suggestions, the standard-output name check, and
 * walk_arguments, which turns a whole argument list into settings and an ending. The walk tests go
 * through three helpers. walk puts a program name in front as main would receive it, ending_of
 * turns the result into "run", "help", "version" or the exact printed problem text, and
 * expect_walks compares that ending and the settings fields. A problem stops the walk, so the
 * tables also record what was already set by the arguments before the one that failed.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages.h"

using mkload::ArgumentWalk;
using mkload::OffsetText;
using mkload::read_offset;
using mkload::walk_arguments;
using mkload::WalkOutcome;

namespace {

using Kind = OffsetText::Kind;

// Together the cases fix the accepted form: optional surrounding white space, an optional plus, an
// optional 0x or 0X, then hex digits of either case. Only significant digits count toward 32 bits,
// so "00000000FFFFFFFF" gives 0xFFFFFFFF while "100000000" in the next test does not fit.
TEST(ReadOffset, TakesOneHexNumberOfAtMost32Bits) {
  const struct {
    std::string text;  // the characters after the o
    std::uint32_t value;
  } cases[] = {
      {"1000", 0x1000},
      {"0x1000", 0x1000},
      {"0X1000", 0x1000},
      {"+1000", 0x1000},
      {"+0x1", 1},
      {"1a2B", 0x1A2B},
      {"1A2B", 0x1A2B},
      {"ffffff", 0xFFFFFF},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"08000000", 0x8000000},
      {"0", 0},
      {"0x0", 0},
      {"000000000000000000012", 0x12},  // leading zeros are no digits of the value
      {"00000000FFFFFFFF", 0xFFFFFFFF},
      {" \t\n\v\f\r7", 7},
      {"7 \t", 7},
      {" +0x8000 ", 0x8000},
  };
  // The kind is checked before the value, so an input wrongly taken as none or invalid reports
  // that rather than only a wrong number.
  for (const auto& c : cases) {
    const OffsetText offset = read_offset(c.text);
    EXPECT_EQ(offset.kind, Kind::number) << '"' << c.text << '"';
    EXPECT_EQ(offset.value, c.value) << '"' << c.text << '"';
  }
}

// Text with no digits at all is kind none, which leaves the offset as it was. That is distinct
// from invalid, which stops the walk.
TEST(ReadOffset, NothingButWhiteSpaceKeepsTheOffset) {
  for (const std::string text : {"", " ", "\t", " \t\n\v\f\r"}) {
    EXPECT_EQ(read_offset(text).kind, Kind::none) << '"' << text << '"';
  }
}

// Each case must be refused as a whole and never read up to its first bad character. Negative
// numbers, nine significant digits and doubled prefixes or signs are all refused.
TEST(ReadOffset, RefusesEverythingElse) {
  // clang-format off
  const std::vector<std::string> cases = {
      // What a scan up to the first other character would have taken for
      // 0, 0x32, 0x1, 0x8000 and 0x8000.
      "=8000", "32K", "0x1_0000", "100008000", "8000v",
      "123456789", "100000000", "12g5", "0g", "00x1", "7 8", "0x0x1",
      "0x", "0X", "0xg", " 0x", "0x 1", "x1", "g", "v", "z",
      "-1", "-10", "-0x10", "-", "+", "++1", "+-1", "- 1", "-x1", "0x+1",
      std::string{'\xB0', '1'},  // a byte above 127 is no digit
      std::string{'\x1C', '1'},  // nor is a control character other than the six white spaces
      "1\x1C",
  };
  // clang-format on
  for (const std::string& text : cases) {
    // The text is quoted in the failure message so that leading or trailing white space in a case
    // stays visible.
    EXPECT_EQ(read_offset(text).kind, Kind::invalid) << '"' << text << '"';
  }
}

// The arguments of a case, for its failure messages.
std::string label_of(const std::vector<const char*>& args) {
  // Each argument is wrapped in brackets, so an empty argument shows as " []" and arguments with
  // spaces keep their edges in the failure message.
  std::string label;
  for (const char* arg : args) {
    label += std::string(" [") + arg + "]";
  }
  return label;
}

ArgumentWalk walk(std::vector<const char*> args) {
  // walk_arguments reads argv as main receives it, with the program name at index 0. The vector is
  // taken by value, so inserting here leaves the caller's case untouched, and its pointers stay
  // valid for the whole call.
  args.insert(args.begin(), "mkload");
  return walk_arguments(static_cast<int>(args.size()), args.data());
}

// What a walk ended with: "run", "help", "version", or the message of the
// problem that stopped it.
std::string ending_of(const ArgumentWalk& result) {
  // Each of the four outcomes returns. The "?" after the switch is reached only for a value
  // outside the enumeration.
  switch (result.outcome) {
    case WalkOutcome::run:
      return "run";
    case WalkOutcome::help:
      return "help";
    case WalkOutcome::version:
      return "version";
    case WalkOutcome::problem:
      // The problem is rendered through the same message function the program prints with.
      // Expected endings are therefore full texts, including the "ERROR, " prefix and the final
      // line feed.
      return mkload::messages::command_line_problem(result.problem);
  }
  return "?";
}

// One row of a walk table: the arguments after the program name and every setting the walk is
// expected to leave, whether it ran or stopped.
struct WalkCase {
  std::vector<const char*> args;
  std::string ending;  // see ending_of
  // The number of v or V letters met before the walk ended. For example, "-v -V -vV" gives 4.
  int version_lines;
  bool verbose;
  std::uint32_t offset;
  // The walk tables show that an argument of "-" also leaves these null, so null means either no
  // name was given or the standard stream was named.
  const char* input;   // nullptr: absent
  const char* output;  // nullptr: absent
};

// Null and empty are shown differently ("(absent)" against a quoted empty string). A name left
// empty can then be told apart from one never set, without dereferencing null.
std::string show(const char* name) {
  return name == nullptr ? "(absent)" : '"' + std::string(name) + '"';
}

// All six fields are compared even when the walk stopped with a problem. This pins down which
// settings an argument before the failing one had already made.
void expect_walks(const std::vector<WalkCase>& cases) {
  for (const WalkCase& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    EXPECT_EQ(ending_of(result), c.ending) << label;
    EXPECT_EQ(result.version_lines, c.version_lines) << label;
    EXPECT_EQ(result.settings.verbose, c.verbose) << label;
    EXPECT_EQ(result.settings.object_offset, c.offset) << label;
    EXPECT_EQ(show(result.settings.input_name), show(c.input)) << label;
    EXPECT_EQ(show(result.settings.output_name), show(c.output)) << label;
  }
}

// Expected texts kept here so each table row states only the varying part, such as the option
// letter or the offset text.
const std::string too_many = "ERROR, too many files supplied\n";
// For a letter inside a group the caller passes "x in -vx"; for a lone letter, just the letter.
std::string unknown(const std::string& what) { return "ERROR, unknown option " + what + "\n"; }
std::string bad_offset(const std::string& text) {
  return "ERROR, invalid offset " + text + ": a hexadecimal address\n";
}
// Raised when -o or -O has no digits in its own argument. The table's "-o1000 -o \t" case shows
// that white space alone after the letter counts as no address here.
const std::string o_alone =
    "ERROR, option -o needs its address in the same argument, as in -o8000\n";

TEST(WalkArguments, ActsOnEachOptionAsItIsMet) {
  // The rows show that options take effect one at a time. "-x -v" stops before -v is counted, and
  // "-o1000 -oz" keeps 0x1000 from the first argument. "-vh -x" ends in help before -x is even
  // looked at. A lone "-" and "--" both run with nothing set.
  expect_walks({
      {{}, "run", 0, false, 0, nullptr, nullptr},
      {{"-"}, "run", 0, false, 0, nullptr, nullptr},
      {{"-", "-v"}, "run", 1, true, 0, nullptr, nullptr},
      {{"-v"}, "run", 1, true, 0, nullptr, nullptr},
      {{"-V"}, "run", 1, true, 0, nullptr, nullptr},
      {{"-vv"}, "run", 2, true, 0, nullptr, nullptr},
      {{"-v", "-V", "-vV"}, "run", 4, true, 0, nullptr, nullptr},
      {{"-va"}, "run", 1, true, 0, nullptr, nullptr},
      {{"-aiAI"}, "run", 0, false, 0, nullptr, nullptr},
      {{"-h"}, "help", 0, false, 0, nullptr, nullptr},
      {{"-H"}, "help", 0, false, 0, nullptr, nullptr},
      {{"-?"}, "help", 0, false, 0, nullptr, nullptr},
      {{"--help"}, "help", 0, false, 0, nullptr, nullptr},
      {{"-vh", "-x"}, "help", 1, true, 0, nullptr, nullptr},
      {{"--version"}, "version", 0, false, 0, nullptr, nullptr},
      {{"-v", "--version", "-x"}, "version", 1, true, 0, nullptr, nullptr},
      {{"-x"}, unknown("x"), 0, false, 0, nullptr, nullptr},
      {{"-vx"}, unknown("x in -vx"), 1, true, 0, nullptr, nullptr},
      {{"-v", "-x"}, unknown("x"), 1, true, 0, nullptr, nullptr},
      {{"-x", "-v"}, unknown("x"), 0, false, 0, nullptr, nullptr},
      {{"--"}, "run", 0, false, 0, nullptr, nullptr},
      {{"--offset=8000"}, unknown("--offset"), 0, false, 0, nullptr, nullptr},
      {{"-1"}, unknown("1"), 0, false, 0, nullptr, nullptr},
      {{"- "}, unknown(" "), 0, false, 0, nullptr, nullptr},
      {{"-\xD6"}, unknown("\\xD6"), 0, false, 0, nullptr, nullptr},  // no letter above 127
      {{"-a08000000"}, unknown("0 in -a08000000"), 0, false, 0, nullptr, nullptr},
      {{"-\x01v"}, unknown("\\x01 in -\\x01v"), 0, false, 0, nullptr, nullptr},
      {{"-vo1000"}, "run", 1, true, 0x1000, nullptr, nullptr},
      {{"-O1000"}, "run", 0, false, 0x1000, nullptr, nullptr},
      {{"-o100v"}, bad_offset("100v"), 0, false, 0, nullptr, nullptr},
      {{"-ov"}, bad_offset("v"), 0, false, 0, nullptr, nullptr},
      {{"-o=8000"}, bad_offset("=8000"), 0, false, 0, nullptr, nullptr},
      {{"-Oo"}, bad_offset("o"), 0, false, 0, nullptr, nullptr},
      {{"-o1000", "-o20"}, "run", 0, false, 0x20, nullptr, nullptr},
      {{"-o1000", "-oz"}, bad_offset("z"), 0, false, 0x1000, nullptr, nullptr},
      {{"-v", "-o-1", "-v"}, bad_offset("-1"), 1, true, 0, nullptr, nullptr},
      {{"in", "-o32K", "a", "b"}, bad_offset("32K"), 0, false, 0, "in", nullptr},
      // An address that does not follow its letter would take the input's
      // place, and the input the output's.
      {{"-o"}, o_alone, 0, false, 0, nullptr, nullptr},
      {{"-o", "8000", "app.bin"}, o_alone, 0, false, 0, nullptr, nullptr},
      {{"-o", "out.s37", "app.bin"}, o_alone, 0, false, 0, nullptr, nullptr},
      {{"-o1000", "-o \t"}, o_alone, 0, false, 0x1000, nullptr, nullptr},
      {{"-vo"}, o_alone, 1, true, 0, nullptr, nullptr},
      {{"-O"},
       "ERROR, option -O needs its address in the same argument, as in -O8000\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"in"}, "run", 0, false, 0, "in", nullptr},
      {{"in", "out"}, "run", 0, false, 0, "in", "out"},
      {{"in", "out", "-v"}, "run", 1, true, 0, "in", "out"},
      {{"in", "-", "out"}, too_many, 0, false, 0, "in", nullptr},
      {{"a", "b", "c"}, too_many, 0, false, 0, "a", "b"},
      {{"a", "b", "c", "-x"}, too_many, 0, false, 0, "a", "b"},
      {{"a", "b", "-x", "c"}, unknown("x"), 0, false, 0, "a", "b"},
      {{"-v", "a", "b", "c", "-v"}, too_many, 1, true, 0, "a", "b"},
  });
}

// After the walk: empty names first (the input, then the output), then
// what the format cannot take in the order given, then the start address.
TEST(WalkArguments, ChecksAfterTheWalkInTheirOrder) {
  // The expected checks run after the walk on the final settings. A later --format=srec therefore
  // clears the Intel HEX misfits of --header, as the seventh row shows.
  const std::string empty_input = "ERROR, invalid input file name ''\n";
  const std::string empty_output = "ERROR, invalid output file name ''\n";
  const std::string header_in_hex = "ERROR, option --header does not apply to Intel HEX\n";
  const std::string count_in_hex = "ERROR, option --count-record does not apply to Intel HEX\n";
  // With both names empty, only the input's problem is reported. With --header before
  // --count-record the header is named, and with the order reversed the count record is named.
  expect_walks({
      {{"", "out"}, empty_input, 0, false, 0, "", "out"},
      {{"in", ""}, empty_output, 0, false, 0, "in", ""},
      {{"", ""}, empty_input, 0, false, 0, "", ""},
      {{"in", "", "--format=ihex", "--header=x"}, empty_output, 0, false, 0, "in", ""},
      {{"--format=ihex", "--header=x", "--count-record"},
       header_in_hex,
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--count-record", "--header=x", "--format=ihex"},
       count_in_hex,
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--format=ihex", "--header=x", "--format=srec"}, "run", 0, false, 0, nullptr, nullptr},
      {{"--bytes-per-record=251"},
       "ERROR, invalid bytes-per-record 251: 1 to 250, or to 255 with Intel HEX\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--bytes-per-record=255", "--format=ihex"}, "run", 0, false, 0, nullptr, nullptr},
      {{"--address-bytes=3", "--format=ihex"},
       "ERROR, invalid address-bytes 3: 2 or 4 with Intel HEX\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--format=ihex", "--start-address=0", "--address-bytes=2"},
       "ERROR, option --start-address does not apply to Intel HEX with --address-bytes=2\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--format=ihex", "--start-address=FFFFFFFF", "--address-bytes=4"},
       "run",
       0,
       false,
       0,
       nullptr,
       nullptr},
      // The format's own misfit comes before the width's start address.
      {{"--start-address=10000", "--address-bytes=2", "--bytes-per-record=252"},
       "ERROR, invalid bytes-per-record 252: 1 to 250, or to 255 with Intel HEX\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
      {{"--start-address=10000", "--address-bytes=2"},
       "ERROR, start address 00010000 passes address FFFF\n",
       0,
       false,
       0,
       nullptr,
       nullptr},
  });
}

// read_count takes decimal digits only, within the given bounds (1 and 250 here). A leading zero
// is allowed, but a sign, white space, a hex prefix or an exponent is refused, and a number too
// large for any integer is refused rather than wrapped.
TEST(ReadCount, DecimalDigitsAloneWithinTheLimits) {
  const struct {
    std::string text;
    std::optional<std::size_t> value;
  } cases[] = {
      {"1", 1},
      {"250", 250},
      {"025", 25},
      {"0", std::nullopt},
      {"251", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e2", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // The bounds are inclusive, so "1" and "250" pass while "0" and "251" are refused.
    EXPECT_EQ(mkload::read_count(c.text, 1, 250), c.value) << '"' << c.text << '"';
  }
}

// read_added_image splits at the last @, so the file name may itself hold @ signs ("a@b@ 0x10 "
// gives name "a@b"). The address then follows the offset rules, surrounding white space included.
TEST(ReadAddedImage, SplitsAtTheLastAt) {
  const struct {
    std::string text;
    bool valid;
    std::string name;
    // Refused cases leave these fields unused; they are checked only when a value comes back.
    std::uint32_t address;
  } cases[] = {
      {"app.bin@08008000", true, "app.bin", 0x8008000},
      {"a@b@ 0x10 ", true, "a@b", 0x10},
      {"-@1", true, "-", 1},
      {"@0", false, "", 0},  // an empty name opens nothing
      {"app.bin", false, "", 0},
      {"app.bin@", false, "", 0},
      {"app.bin@ ", false, "", 0},
      {"app.bin@32K", false, "", 0},
      {"app.bin@100000000", false, "", 0},
      {"app.bin@1@", false, "", 0},
  };
  for (const auto& c : cases) {
    // "app.bin@1@" is refused because the text after the last @ is empty, even though "1" alone
    // would be a valid address.
    const auto image = mkload::read_added_image(c.text);
    ASSERT_EQ(image.has_value(), c.valid) << c.text;
    if (image) {
      EXPECT_EQ(image->name, c.name) << c.text;
      EXPECT_EQ(image->address, c.address) << c.text;
    }
  }
}

// read_fill wants whole bytes: an even number of hex digits, from one to four bytes, with an
// optional 0x. An optional @FIRST-LAST range needs both ends within 32 bits and FIRST not past
// LAST. Unlike offsets, no surrounding white space is accepted, as " FF" shows.
TEST(ReadFill, APatternOfWholeBytesAndAnOptionalRange) {
  const struct {
    std::string text;
    // An empty pattern marks a case that must be refused, since no valid fill has zero bytes.
    std::vector<std::uint8_t> pattern;  // empty: invalid
    std::optional<std::uint32_t> first;
    std::uint32_t last;
  } cases[] = {
      {"FF", {0xFF}, std::nullopt, 0},
      {"0xff", {0xFF}, std::nullopt, 0},
      {"0X00BE", {0x00, 0xBE}, std::nullopt, 0},
      {"DEADBEEF", {0xDE, 0xAD, 0xBE, 0xEF}, std::nullopt, 0},
      {"aabbcc@1000-1FFF", {0xAA, 0xBB, 0xCC}, 0x1000, 0x1FFF},
      {"FF@0x08000000-0x0800FFFF", {0xFF}, 0x08000000, 0x0800FFFF},
      {"FF@5-5", {0xFF}, 5, 5},
      {"F", {}, std::nullopt, 0},
      {"FFF", {}, std::nullopt, 0},
      {"0x", {}, std::nullopt, 0},
      {"", {}, std::nullopt, 0},
      {"0102030405", {}, std::nullopt, 0},
      {"GG", {}, std::nullopt, 0},
      {" FF", {}, std::nullopt, 0},
      {"FF@", {}, std::nullopt, 0},
      {"FF@10", {}, std::nullopt, 0},
      {"FF@20-10", {}, std::nullopt, 0},  // FIRST past LAST
      {"FF@0-100000000", {}, std::nullopt, 0},
      {"FF@-10", {}, std::nullopt, 0},
      {"FF@0-10@20-30", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto fill = mkload::read_fill(c.text);
    ASSERT_EQ(fill.has_value(), !c.pattern.empty()) << '"' << c.text << '"';
    if (!fill) {
      continue;
    }
    // The pattern holds its bytes in storage with a separate size, so only the first size bytes
    // are compared.
    EXPECT_EQ(std::vector<std::uint8_t>(fill->pattern.bytes.begin(),
                                        fill->pattern.bytes.begin() + fill->pattern.size),
              c.pattern)
        << c.text;
    // Whether a range exists is asserted first, so the dereference of c.first below happens only
    // when both sides have one.
    ASSERT_EQ(fill->range.has_value(), c.first.has_value()) << c.text;
    if (fill->range) {
      EXPECT_EQ(fill->range->first, *c.first) << c.text;
      EXPECT_EQ(fill->range->last, c.last) << c.text;
    }
  }
}

// The pattern repeats from address 0 rather than from the start of its range, so the byte at an
// address is bytes[address % size]. For 00BE, 0x1001 % 2 = 1 gives 0xBE. For 11223344, 0xFFFFFFFF
// % 4 = 3 gives 0x44 and 6 % 4 = 2 gives 0x33.
TEST(FillPattern, AnchoredAtAddressZero) {
  const auto fill = mkload::read_fill("00BE@1001-1004");
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->pattern.at(0x1001), 0xBE);
  EXPECT_EQ(fill->pattern.at(0x1002), 0x00);
  const auto word = mkload::read_fill("11223344");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->pattern.at(0xFFFFFFFF), 0x44);
  EXPECT_EQ(word->pattern.at(6), 0x33);
}

// read_checksum takes ALGORITHM:le|be:FIRST-LAST@ADDRESS in lower case only. LAST may be "end",
// which gives no last, and ADDRESS may be "end", which gives no address. FIRST may not be "end",
// and every part, the @ included, is required.
TEST(ReadChecksum, AlgorithmOrderRangeAndAddress) {
  using mkload::ByteOrder;
  using mkload::ChecksumAlgorithm;
  // The defaults let refused cases list only their text and false; they are never compared.
  struct Case {
    std::string text;
    bool valid;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::crc32;
    ByteOrder order = ByteOrder::little_endian;
    std::uint32_t first = 0;
    std::optional<std::uint32_t> last = std::nullopt;
    std::optional<std::uint32_t> address = std::nullopt;
  };
  // The two "end" words are read independently: the first row has both, and the fourth has an open
  // last with a fixed address.
  const Case cases[] = {
      {"crc32:le:08004000-end@end", true, ChecksumAlgorithm::crc32, ByteOrder::little_endian,
       0x08004000, std::nullopt, std::nullopt},
      {"crc16-ccitt:be:0-FFF@1000", true, ChecksumAlgorithm::crc16_ccitt, ByteOrder::big_endian, 0,
       0xFFF, 0x1000},
      {"sum32-negated:le:0x10-0x10@0", true, ChecksumAlgorithm::sum32_negated,
       ByteOrder::little_endian, 0x10, 0x10, 0},
      {"crc32c:be:100-end@FC", true, ChecksumAlgorithm::crc32c, ByteOrder::big_endian, 0x100,
       std::nullopt, 0xFC},
      {"crc32:le:10-5@0", false},  // FIRST past LAST
      {"crc32:le:end-10@0", false},
      {"crc32:LE:0-10@20", false},
      {"crc32:0-10@20", false},
      {"crc32::0-10@20", false},
      {"CRC32:le:0-10@20", false},
      {"crc64:le:0-10@20", false},
      {"crc32:le:0-10", false},
      {"crc32:le:0@20", false},
      {"crc32:le:0-10@", false},
      {"crc32:le:0-10@ende", false},
      {"crc32:le:0-10@20:x", false},
      {"", false},
  };
  // The check on has_value is an assert, so an unexpected refusal skips the field checks for that
  // case instead of reading an empty optional.
  for (const auto& c : cases) {
    const auto checksum = mkload::read_checksum(c.text);
    ASSERT_EQ(checksum.has_value(), c.valid) << '"' << c.text << '"';
    if (!checksum) {
      continue;
    }
    EXPECT_EQ(checksum->algorithm, c.algorithm) << c.text;
    EXPECT_EQ(checksum->order, c.order) << c.text;
    EXPECT_EQ(checksum->first, c.first) << c.text;
    EXPECT_EQ(checksum->last, c.last) << c.text;
    EXPECT_EQ(checksum->address, c.address) << c.text;
  }
}

// The cases show that a name within a few slips is suggested, where a slip is a changed, added or
// dropped letter or two neighbours swapped. How many slips are allowed grows with length: one in
// "ma", two in "helpme". Failing that, a typed start shared by exactly one name is suggested, and
// equally near names come in the help's order.
TEST(SuggestedOptions, TheNearestKnownNamesOrTheOnlyOneBegun) {
  using Names = std::vector<std::string_view>;
  const struct {
    std::string typed;
    Names suggested;
  } cases[] = {
      {"bytes-per-recrod", {"bytes-per-record"}},  // two neighbours swapped
      {"Header", {"header"}},
      {"line_end", {"line-end"}},
      {"adress-bytes", {"address-bytes"}},
      {"vers", {"version"}},          // too far, but it begins only one
      {"byt", {"bytes-per-record"}},  // the same
      {"ma", {"map"}},                // one slip in a short name
      {"adap", {"add", "map"}},       // equally near: in the help's order
      {"aell", {"help", "fill"}},
      {"ad", {"add"}},
      {"c", {}},       // begins two: count-record and checksum
      {"offset", {}},  // near nothing, begins nothing
      {"sum", {}},
      {"", {}},
      {"helpme", {"help"}},  // two slips in a name long enough
      {"he", {}},            // begins help and header
      // Two neighbours swapped and a letter slipped in between: two slips,
      // not three.
      {"exhlp", {"help"}},
      {"yxsnc", {"sync"}},
      {"oxfrmat", {"format"}},
      {"ixlne-end", {"line-end"}},
  };
  for (const auto& c : cases) {
    // The expected lists compare as whole vectors, so order counts as well as content.
    EXPECT_EQ(mkload::suggested_options(c.typed), c.suggested) << c.typed;
  }
}

TEST(CommandLineProblem, SuggestionsAreListedAsPeopleWriteThem) {
  // The problem is taken from a real walk, so this checks the suggestions the walk stores as well
  // as how the message lists them.
  const auto message = [](std::vector<const char*> args) {
    return mkload::messages::command_line_problem(walk(std::move(args)).problem);
  };
  EXPECT_EQ(message({"--bytes-per-recrod=16"}),
            "ERROR, unknown option --bytes-per-recrod (did you mean --bytes-per-record?)\n");
  EXPECT_EQ(message({"--adap"}), "ERROR, unknown option --adap (did you mean --add or --map?)\n");
  // Built by hand because no known name draws three suggestions, which is needed to check the
  // comma form.
  mkload::CommandLineProblem three;
  three.kind = mkload::CommandLineProblem::Kind::unknown_long_option;
  three.option = "x";
  three.suggestions = {"a", "b", "c"};
  EXPECT_EQ(mkload::messages::command_line_problem(three),
            "ERROR, unknown option --x (did you mean --a, --b or --c?)\n");
  // Bytes above 127 and control bytes in the option are printed as \xHH escapes, and the text
  // after = is not shown. Such a name also draws no suggestion.
  EXPECT_EQ(message({"--h\xC3\xA9\x1B[31m=1"}), "ERROR, unknown option --h\\xC3\\xA9\\x1B[31m\n");
}

// The match is on the exact spelling of the name with no path resolution, so "./-", "/dev/stdout/"
// and "/proc/self/fd/01" do not count.
TEST(NamesStandardOutput, ByTheNameAlone) {
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    EXPECT_TRUE(mkload::names_standard_output(name)) << name;
  }
  for (const char* name : {"", "--", "stdout", "/dev/stderr", "/dev/fd/10", "/dev/stdout/", "./-",
                           "/proc/self/fd/01"}) {
    EXPECT_FALSE(mkload::names_standard_output(name)) << name;
  }
}

// What a walk made of the shape of the file, or the problem that stopped it.
struct ShapeCase {
  // The shape a run leaves for the output records, or the expected problem. The shape fields are
  // checked only when the walk runs.
  std::vector<const char*> args;
  std::string ending;  // see ending_of
  mkload::RecordFormat format;
  std::size_t bytes_per_record;
  mkload::AddressWidth width;
  std::optional<std::string> header;
  bool count_record;
  std::optional<std::uint32_t> start_address;
};

// The common form of a refused value: option name, the value as typed, and what was expected.
std::string invalid(const std::string& option, const std::string& value,
                    const std::string& expected) {
  return "ERROR, invalid " + option + " " + value + ": " + expected + "\n";
}

// Defaults are S-records with 25 bytes per record, or 16 with Intel HEX when no count is given.
// Address-bytes 2, 3 and 4 select s1, s2 and s3. An option given as two arguments takes the next
// one as its value even if it looks like an option, as "--header -v" and "--bytes-per-record --"
// show.
TEST(WalkArguments, LongOptionsShapeTheFile) {
  // One byte over the largest header allowed, 252 bytes.
  const std::string too_long_header(253, 'x');
  using mkload::AddressWidth;
  constexpr auto classic = AddressWidth::classic;
  constexpr auto srec = mkload::RecordFormat::srec;
  constexpr auto ihex = mkload::RecordFormat::ihex;
  // An absent header and an empty one differ: "--header=" gives an empty string, not no_header.
  const std::optional<std::string> no_header;
  const std::optional<std::uint32_t> no_start;
  const std::string per_record = "1 to 250, or to 255 with Intel HEX";
  // clang-format off
  const std::vector<ShapeCase> cases = {
      {{}, "run", srec, 25, classic, no_header, false, no_start},
      {{"--format=ihex"}, "run", ihex, 16, classic, no_header, false, no_start},
      {{"--format", "srec"}, "run", srec, 25, classic, no_header, false, no_start},
      {{"--format=hex"}, invalid("format", "hex", "srec or ihex"), srec, 25, classic, no_header, false, no_start},
      {{"--format=IHEX"}, invalid("format", "IHEX", "srec or ihex"), srec, 25, classic, no_header, false, no_start},
      {{"--bytes-per-record=1"}, "run", srec, 1, classic, no_header, false, no_start},
      {{"--bytes-per-record", "250"}, "run", srec, 250, classic, no_header, false, no_start},
      {{"--bytes-per-record=32", "--format=ihex"}, "run", ihex, 32, classic, no_header, false, no_start},
      {{"--bytes-per-record=0"}, invalid("bytes-per-record", "0", per_record), srec, 25, classic, no_header, false, no_start},
      {{"--bytes-per-record=256", "--format=ihex"}, invalid("bytes-per-record", "256", per_record), srec, 25, classic, no_header, false, no_start},
      {{"--bytes-per-record", "--"}, invalid("bytes-per-record", "--", per_record), srec, 25, classic, no_header, false, no_start},
      {{"--address-bytes=2"}, "run", srec, 25, AddressWidth::s1, no_header, false, no_start},
      {{"--address-bytes=3"}, "run", srec, 25, AddressWidth::s2, no_header, false, no_start},
      {{"--address-bytes=4"}, "run", srec, 25, AddressWidth::s3, no_header, false, no_start},
      {{"--address-bytes=2", "--format=ihex"}, "run", ihex, 16, AddressWidth::s1, no_header, false, no_start},
      {{"--address-bytes=5"}, invalid("address-bytes", "5", "2, 3 or 4"), srec, 25, classic, no_header, false, no_start},
      {{"--header="}, "run", srec, 25, classic, std::string(), false, no_start},
      {{"--header", "-v"}, "run", srec, 25, classic, std::string("-v"), false, no_start},
      {{"--header=a=b"}, "run", srec, 25, classic, std::string("a=b"), false, no_start},
      {{"--header", too_long_header.c_str()}, "ERROR, invalid header: 253 bytes, at most 252\n", srec, 25, classic, no_header, false, no_start},
      {{"--count-record"}, "run", srec, 25, classic, no_header, true, no_start},
      {{"--count-record=1"}, invalid("count-record", "1", "takes no value"), srec, 25, classic, no_header, false, no_start},
      {{"--sync=yes"}, invalid("sync", "yes", "takes no value"), srec, 25, classic, no_header, false, no_start},
      {{"--start-address= +0x8000 "}, "run", srec, 25, classic, no_header, false, 0x8000},
      {{"--start-address="}, invalid("start-address", "", "a hexadecimal address"), srec, 25, classic, no_header, false, no_start},
      {{"--start-address=0x"}, invalid("start-address", "0x", "a hexadecimal address"), srec, 25, classic, no_header, false, no_start},
      {{"--start-address=FFFF", "--address-bytes=2"}, "run", srec, 25, AddressWidth::s1, no_header, false, 0xFFFF},
      {{"--line-end=CRLF"}, invalid("line-end", "CRLF", "lf or crlf"), srec, 25, classic, no_header, false, no_start},
      {{"--add=app.bin"}, invalid("add", "app.bin", "FILE@ADDRESS"), srec, 25, classic, no_header, false, no_start},
      {{"--add=@8000"}, invalid("add", "@8000", "FILE@ADDRESS"), srec, 25, classic, no_header, false, no_start},
      {{"--line-end"}, "ERROR, option --line-end needs a value\n", srec, 25, classic, no_header, false, no_start},
      {{"--help=me"}, invalid("help", "me", "takes no value"), srec, 25, classic, no_header, false, no_start},
      {{"--version="}, invalid("version", "", "takes no value"), srec, 25, classic, no_header, false, no_start},
      {{"--bytes"}, "ERROR, unknown option --bytes (did you mean --bytes-per-record?)\n", srec, 25, classic, no_header, false, no_start},
      {{"---x=1"}, "ERROR, unknown option ---x\n", srec, 25, classic, no_header, false, no_start},
  };
  // clang-format on
  for (const ShapeCase& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    const mkload::RecordShape& shape = result.settings.shape;
    EXPECT_EQ(ending_of(result), c.ending) << label;
    // A walk that did not run has no shape worth checking, so only the ending is compared.
    if (result.outcome != WalkOutcome::run) {
      continue;
    }
    EXPECT_EQ(shape.format, c.format) << label;
    EXPECT_EQ(shape.bytes_per_record, c.bytes_per_record) << label;
    EXPECT_EQ(shape.address_width, c.width) << label;
    EXPECT_EQ(shape.header, c.header) << label;
    EXPECT_EQ(shape.count_record, c.count_record) << label;
    EXPECT_EQ(shape.start_address, c.start_address) << label;
  }
}

// Each fill checked against earlier ones is refused and not stored, so the counts show how many
// were kept before the stop. A fill without a range may not share the command line with any other
// fill, whichever comes first.
TEST(WalkArguments, FillsChecksumsMapAndSync) {
  // Both a bad pattern and a bad range give this same expectation text.
  const std::string fill_expected = "PATTERN[@FIRST-LAST], 1 to 4 hexadecimal bytes";
  const struct {
    std::vector<const char*> args;
    std::string ending;
    std::size_t fills;
    std::size_t checksums;
    // A bare --map sends the map to messages and --map=NAME to a file, while an empty name is
    // refused.
    mkload::MapDestination map;
    const char* map_name;
    bool sync;
  } cases[] = {
      {{"--fill=FF"}, "run", 1, 0, mkload::MapDestination::none, nullptr, false},
      {{"--fill=FF@0-FF", "--fill", "00@100-1FF"},
       "run",
       2,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--fill=FF@100-1FF", "--fill=00@0-100"},
       "ERROR, fill ranges overlap at address 00000100\n",
       1,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      // The lowest address shared with any range before it.
      {{"--fill=FF@100-1FF", "--fill=00@300-3FF", "--fill=11@0-FFFF"},
       "ERROR, fill ranges overlap at address 00000100\n",
       2,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--fill=FF", "--fill=00@0-10"},
       "ERROR, invalid fill 00@0-10: a --fill without a range must be the only --fill\n",
       1,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--fill=00@0-10", "--fill=FF"},
       "ERROR, invalid fill FF: a --fill without a range must be the only --fill\n",
       1,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--fill=FF@10-0"},
       invalid("fill", "FF@10-0", fill_expected),
       0,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--checksum=crc32:le:0-end@end", "--checksum=sum8:be:0-10@20"},
       "run",
       0,
       2,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--checksum=crc32:le:0-end"},
       invalid("checksum", "crc32:le:0-end", "ALGORITHM:le|be:FIRST-LAST@ADDRESS"),
       0,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--map"}, "run", 0, 0, mkload::MapDestination::messages, nullptr, false},
      // A bare --map never takes the next argument: that is the input.
      {{"--map", "in"}, "run", 0, 0, mkload::MapDestination::messages, nullptr, false},
      {{"--map=flash.map"}, "run", 0, 0, mkload::MapDestination::file, "flash.map", false},
      {{"--map="},
       "ERROR, invalid map file name ''\n",
       0,
       0,
       mkload::MapDestination::none,
       nullptr,
       false},
      {{"--sync"}, "run", 0, 0, mkload::MapDestination::none, nullptr, true},
  };
  // Counts and map settings are compared even after a problem, to show what the arguments before
  // it had left.
  for (const auto& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    const mkload::Settings& settings = result.settings;
    EXPECT_EQ(ending_of(result), c.ending) << label;
    EXPECT_EQ(settings.fills.size(), c.fills) << label;
    EXPECT_EQ(settings.checksums.size(), c.checksums) << label;
    EXPECT_EQ(settings.map, c.map) << label;
    EXPECT_EQ(show(settings.map_name), show(c.map_name)) << label;
    EXPECT_EQ(settings.sync, c.sync) << label;
  }
}

TEST(WalkArguments, NamesAfterDoubleMinusAndStandardStreams) {
  // After "--" every argument is a name, even "-v" and "--". A "-" still takes an input or output
  // place while leaving it null, so "in - out" is too many. "/dev/stdout" is kept as an input name
  // but nulled as an output, and "--header -- in" shows the header taking "--" as its value.
  expect_walks({
      {{"--", "-in", "-out"}, "run", 0, false, 0, "-in", "-out"},
      {{"--", "-v"}, "run", 0, false, 0, "-v", nullptr},
      {{"--", "--", "--"}, "run", 0, false, 0, "--", "--"},
      {{"--", "a", "b", "--"}, too_many, 0, false, 0, "a", "b"},
      {{"--", "-", "-"}, "run", 0, false, 0, nullptr, nullptr},
      {{"-", "out"}, "run", 0, false, 0, nullptr, "out"},
      {{"in", "-"}, "run", 0, false, 0, "in", nullptr},
      {{"in", "/dev/stdout"}, "run", 0, false, 0, "in", nullptr},
      {{"/dev/stdout", "out"}, "run", 0, false, 0, "/dev/stdout", "out"},
      {{"in", "/proc/self/fd/1", "-v"}, "run", 1, true, 0, "in", nullptr},
      {{"--header", "--", "in"}, "run", 0, false, 0, "in", nullptr},
  });
}

// Added images are kept in the order given, not sorted by address, and a bare --add takes its
// image from the next argument. They do not take a positional place, so main.bin stays the input.
TEST(WalkArguments, AddedImagesInCommandLineOrder) {
  const ArgumentWalk result =
      walk({"--add=b.bin@200", "main.bin", "--add", "a.bin@100", "--add=c@d.bin@0"});
  ASSERT_EQ(result.outcome, WalkOutcome::run);
  const auto& added = result.settings.added;
  // Asserted so the index reads below stay within the vector.
  ASSERT_EQ(added.size(), 3U);
  EXPECT_EQ(added[0].name, "b.bin");
  EXPECT_EQ(added[0].address, 0x200U);
  EXPECT_EQ(added[1].name, "a.bin");
  EXPECT_EQ(added[1].address, 0x100U);
  EXPECT_EQ(added[2].name, "c@d.bin");
  EXPECT_EQ(added[2].address, 0U);
  EXPECT_EQ(show(result.settings.input_name), show("main.bin"));
}

}  // namespace
