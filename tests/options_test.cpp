#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using mkload::ArgumentWalk;
using mkload::flag_index;
using mkload::OffsetText;
using mkload::read_offset;
using mkload::walk_arguments;
using mkload::WalkOutcome;

namespace {

using Kind = OffsetText::Kind;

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
  for (const auto& c : cases) {
    const OffsetText offset = read_offset(c.text);
    EXPECT_EQ(offset.kind, Kind::number) << '"' << c.text << '"';
    EXPECT_EQ(offset.value, c.value) << '"' << c.text << '"';
  }
}

TEST(ReadOffset, NothingButWhiteSpaceKeepsTheOffset) {
  for (const std::string text : {"", " ", "\t", " \t\n\v\f\r"}) {
    EXPECT_EQ(read_offset(text).kind, Kind::none) << '"' << text << '"';
  }
}

TEST(ReadOffset, RefusesEverythingElse) {
  // clang-format off
  const std::vector<std::string> cases = {
      // What a scan up to the first other character would have taken for
      // 0, 0x32, 0x1, 0x8000 and 0x8000.
      "=8000", "32K", "0x1_0000", "100008000", "8000v",
      "123456789", "100000000", "12g5", "0g", "00x1", "7 8", "0x0x1",
      "0x", "0X", "0xg", " 0x", "0x 1", "x1", "g", "v", "z",
      "-1", "-10", "-0x10", "-", "+", "++1", "+-1", "- 1", "-x1", "0x+1",
      "\xB0" "1",  // a byte above 127 is no digit
      "\x1C" "1",  // nor is a control character other than the six white spaces
      "1\x1C",
  };
  // clang-format on
  for (const std::string& text : cases) {
    EXPECT_EQ(read_offset(text).kind, Kind::invalid) << '"' << text << '"';
  }
}

// The arguments of a case, for its failure messages.
std::string label_of(const std::vector<const char*>& args) {
  std::string label;
  for (const char* arg : args) {
    label += std::string(" [") + arg + "]";
  }
  return label;
}

ArgumentWalk walk(std::vector<const char*> args) {
  args.insert(args.begin(), "mkload");
  return walk_arguments(static_cast<int>(args.size()), args.data());
}

struct WalkCase {
  std::vector<const char*> args;
  WalkOutcome outcome;
  int version_lines;
  bool verbose;
  std::uint32_t offset;
  const char* input;   // nullptr: absent
  const char* output;  // nullptr: absent
};

std::string show(const char* name) {
  return name == nullptr ? "(absent)" : '"' + std::string(name) + '"';
}

TEST(WalkArguments, ActsOnEachOptionAsItIsMet) {
  const std::vector<WalkCase> cases = {
      {{}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-", "-v"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-v"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-V"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-vv"}, WalkOutcome::run, 2, true, 0, nullptr, nullptr},
      {{"-v", "-V", "-vV"}, WalkOutcome::run, 4, true, 0, nullptr, nullptr},
      {{"-va"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-aiAI"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-h"}, WalkOutcome::help, 0, false, 0, nullptr, nullptr},
      {{"-H"}, WalkOutcome::help, 0, false, 0, nullptr, nullptr},
      {{"-?"}, WalkOutcome::help, 0, false, 0, nullptr, nullptr},
      {{"--help"}, WalkOutcome::help, 0, false, 0, nullptr, nullptr},
      {{"-vh", "-x"}, WalkOutcome::help, 1, true, 0, nullptr, nullptr},
      {{"--version"}, WalkOutcome::version, 0, false, 0, nullptr, nullptr},
      {{"-v", "--version", "-x"}, WalkOutcome::version, 1, true, 0, nullptr, nullptr},
      {{"-vx"}, WalkOutcome::unknown_option, 1, true, 0, nullptr, nullptr},
      {{"-v", "-x"}, WalkOutcome::unknown_option, 1, true, 0, nullptr, nullptr},
      {{"-x", "-v"}, WalkOutcome::unknown_option, 0, false, 0, nullptr, nullptr},
      {{"--"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"--helpme"}, WalkOutcome::unknown_long_option, 0, false, 0, nullptr, nullptr},
      {{"--offset=8000"}, WalkOutcome::unknown_long_option, 0, false, 0, nullptr, nullptr},
      {{"-1"}, WalkOutcome::unknown_option, 0, false, 0, nullptr, nullptr},
      {{"- "}, WalkOutcome::unknown_option, 0, false, 0, nullptr, nullptr},
      {{"-\xD6"}, WalkOutcome::unknown_option, 0, false, 0, nullptr, nullptr},  // no letter above
                                                                                // 127
      {{"-vo1000"}, WalkOutcome::run, 1, true, 0x1000, nullptr, nullptr},
      {{"-O1000"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o100v"}, WalkOutcome::invalid_offset, 0, false, 0, nullptr, nullptr},
      {{"-ov"}, WalkOutcome::invalid_offset, 0, false, 0, nullptr, nullptr},
      {{"-o"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-o", "1000"}, WalkOutcome::run, 0, false, 0, "1000", nullptr},
      {{"-o1000", "-o20"}, WalkOutcome::run, 0, false, 0x20, nullptr, nullptr},
      {{"-o1000", "-o"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o1000", "-o "}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o1000", "-oz"}, WalkOutcome::invalid_offset, 0, false, 0x1000, nullptr, nullptr},
      {{"-v", "-o-1", "-v"}, WalkOutcome::invalid_offset, 1, true, 0, nullptr, nullptr},
      {{"in", "-o32K", "a", "b"}, WalkOutcome::invalid_offset, 0, false, 0, "in", nullptr},
      {{"in"}, WalkOutcome::run, 0, false, 0, "in", nullptr},
      {{"in", "out"}, WalkOutcome::run, 0, false, 0, "in", "out"},
      {{"", "out"}, WalkOutcome::run, 0, false, 0, "", "out"},
      {{"in", "out", "-v"}, WalkOutcome::run, 1, true, 0, "in", "out"},
      {{"in", "-", "out"}, WalkOutcome::too_many_files, 0, false, 0, "in", nullptr},
      {{"a", "b", "c"}, WalkOutcome::too_many_files, 0, false, 0, "a", "b"},
      {{"a", "b", "c", "-x"}, WalkOutcome::too_many_files, 0, false, 0, "a", "b"},
      {{"a", "b", "-x", "c"}, WalkOutcome::unknown_option, 0, false, 0, "a", "b"},
      {{"-v", "a", "b", "c", "-v"}, WalkOutcome::too_many_files, 1, true, 0, "a", "b"},
  };
  for (const WalkCase& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    EXPECT_EQ(result.outcome, c.outcome) << label;
    EXPECT_EQ(result.version_lines, c.version_lines) << label;
    EXPECT_EQ(result.settings.verbose(), c.verbose) << label;
    EXPECT_EQ(result.settings.object_offset, c.offset) << label;
    EXPECT_EQ(show(result.settings.input_name), show(c.input)) << label;
    EXPECT_EQ(show(result.settings.output_name), show(c.output)) << label;
  }
}

TEST(WalkArguments, NamesWhatItRefuses) {
  const struct {
    std::vector<const char*> args;
    char option;              // for an unknown option
    std::string_view offset;  // for an invalid offset
  } cases[] = {
      {{"-q"}, 'q', {}},       {{"-vaQ"}, 'Q', {}},       {{"-0x8000"}, '0', {}},
      {{"-\x01"}, '\x01', {}}, {{"-o=8000"}, 0, "=8000"}, {{"-vo 32K "}, 0, " 32K "},
      {{"-Oo"}, 0, "o"},
  };
  for (const auto& c : cases) {
    const ArgumentWalk result = walk(c.args);
    EXPECT_EQ(result.unknown_option, c.option) << c.args.back();
    EXPECT_EQ(result.invalid_text, c.offset) << c.args.back();
  }
}

TEST(WalkArguments, SetsOnlyTheFlagsOfLettersMet) {
  const ArgumentWalk result = walk({"-aIo5"});
  mkload::OptionFlags expected{};
  expected[flag_index('a')] = 1;
  expected[flag_index('i')] = 1;
  expected[flag_index('o')] = 1;
  EXPECT_EQ(result.settings.option_flags, expected);
}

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
    EXPECT_EQ(mkload::read_count(c.text, 1, 250), c.value) << '"' << c.text << '"';
  }
}

TEST(ReadAddedImage, SplitsAtTheLastAt) {
  const struct {
    std::string text;
    bool valid;
    std::string name;
    std::uint32_t address;
  } cases[] = {
      {"app.bin@08008000", true, "app.bin", 0x8008000},
      {"a@b@ 0x10 ", true, "a@b", 0x10},
      {"@0", true, "", 0},
      {"-@1", true, "-", 1},
      {"app.bin", false, "", 0},
      {"app.bin@", false, "", 0},
      {"app.bin@ ", false, "", 0},
      {"app.bin@32K", false, "", 0},
      {"app.bin@100000000", false, "", 0},
      {"app.bin@1@", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto image = mkload::read_added_image(c.text);
    ASSERT_EQ(image.has_value(), c.valid) << c.text;
    if (image) {
      EXPECT_EQ(image->name, c.name) << c.text;
      EXPECT_EQ(image->address, c.address) << c.text;
    }
  }
}

TEST(NamesStandardOutput, ByTheNameAlone) {
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    EXPECT_TRUE(mkload::names_standard_output(name)) << name;
  }
  for (const char* name : {"", "--", "stdout", "/dev/stderr", "/dev/fd/10", "/dev/stdout/", "./-",
                           "/proc/self/fd/01"}) {
    EXPECT_FALSE(mkload::names_standard_output(name)) << name;
  }
}

// What a walk made of the shape of the file, the images and the names.
struct ShapeCase {
  std::vector<const char*> args;
  WalkOutcome outcome;
  std::string option;  // the option named by a failure
  std::string text;    // the value named by a failure
  std::size_t bytes_per_record;
  mkload::AddressWidth width;
  std::optional<std::string> header;
  bool count_record;
  std::optional<std::uint32_t> start_address;
};

TEST(WalkArguments, LongOptionsShapeTheFile) {
  using mkload::AddressWidth;
  using W = WalkOutcome;
  constexpr auto classic = AddressWidth::classic;
  const std::optional<std::string> no_header;
  const std::optional<std::uint32_t> no_start;
  const std::vector<ShapeCase> cases = {
      {{}, W::run, "", "", 25, classic, no_header, false, no_start},
      {{"--bytes-per-record=1"}, W::run, "", "", 1, classic, no_header, false, no_start},
      {{"--bytes-per-record", "250"}, W::run, "", "", 250, classic, no_header, false, no_start},
      {{"--bytes-per-record=251"},
       W::invalid_value,
       "bytes-per-record",
       "251",
       25,
       classic,
       no_header,
       false,
       no_start},
      {{"--bytes-per-record", "--"},
       W::invalid_value,
       "bytes-per-record",
       "--",
       25,
       classic,
       no_header,
       false,
       no_start},
      {{"--address-bytes=2"}, W::run, "", "", 25, AddressWidth::s1, no_header, false, no_start},
      {{"--address-bytes=3"}, W::run, "", "", 25, AddressWidth::s2, no_header, false, no_start},
      {{"--address-bytes=4"}, W::run, "", "", 25, AddressWidth::s3, no_header, false, no_start},
      {{"--address-bytes=5"},
       W::invalid_value,
       "address-bytes",
       "5",
       25,
       classic,
       no_header,
       false,
       no_start},
      {{"--header="}, W::run, "", "", 25, classic, std::string(), false, no_start},
      {{"--header", "-v"}, W::run, "", "", 25, classic, std::string("-v"), false, no_start},
      {{"--header=a=b"}, W::run, "", "", 25, classic, std::string("a=b"), false, no_start},
      {{"--count-record"}, W::run, "", "", 25, classic, no_header, true, no_start},
      {{"--count-record=1"},
       W::invalid_value,
       "count-record",
       "1",
       25,
       classic,
       no_header,
       false,
       no_start},
      {{"--start-address= +0x8000 "}, W::run, "", "", 25, classic, no_header, false, 0x8000},
      {{"--start-address="},
       W::invalid_value,
       "start-address",
       "",
       25,
       classic,
       no_header,
       false,
       no_start},
      {{"--start-address=10000", "--address-bytes=2"},
       W::start_address_too_wide,
       "",
       "",
       25,
       AddressWidth::s1,
       no_header,
       false,
       0x10000},
      {{"--start-address=FFFF", "--address-bytes=2"},
       W::run,
       "",
       "",
       25,
       AddressWidth::s1,
       no_header,
       false,
       0xFFFF},
      {{"--line-end"}, W::missing_value, "line-end", "", 25, classic, no_header, false, no_start},
      {{"--help=me"}, W::invalid_value, "help", "me", 25, classic, no_header, false, no_start},
      {{"--version="}, W::invalid_value, "version", "", 25, classic, no_header, false, no_start},
      {{"--bytes"}, W::unknown_long_option, "bytes", "", 25, classic, no_header, false, no_start},
      {{"--Help"}, W::unknown_long_option, "Help", "", 25, classic, no_header, false, no_start},
      {{"---x=1"}, W::unknown_long_option, "-x", "", 25, classic, no_header, false, no_start},
  };
  for (const ShapeCase& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    const mkload::RecordShape& shape = result.settings.shape;
    EXPECT_EQ(result.outcome, c.outcome) << label;
    EXPECT_EQ(result.option_name, c.option) << label;
    EXPECT_EQ(result.invalid_text, c.text) << label;
    EXPECT_EQ(shape.bytes_per_record, c.bytes_per_record) << label;
    EXPECT_EQ(shape.address_width, c.width) << label;
    EXPECT_EQ(shape.header, c.header) << label;
    EXPECT_EQ(shape.count_record, c.count_record) << label;
    EXPECT_EQ(shape.start_address, c.start_address) << label;
  }
}

TEST(WalkArguments, NamesAfterDoubleMinusAndStandardStreams) {
  const std::vector<WalkCase> cases = {
      {{"--", "-in", "-out"}, WalkOutcome::run, 0, false, 0, "-in", "-out"},
      {{"--", "-v"}, WalkOutcome::run, 0, false, 0, "-v", nullptr},
      {{"--", "--", "--"}, WalkOutcome::run, 0, false, 0, "--", "--"},
      {{"--", "a", "b", "--"}, WalkOutcome::too_many_files, 0, false, 0, "a", "b"},
      {{"--", "-", "-"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-", "out"}, WalkOutcome::run, 0, false, 0, nullptr, "out"},
      {{"in", "-"}, WalkOutcome::run, 0, false, 0, "in", nullptr},
      {{"in", "/dev/stdout"}, WalkOutcome::run, 0, false, 0, "in", nullptr},
      {{"/dev/stdout", "out"}, WalkOutcome::run, 0, false, 0, "/dev/stdout", "out"},
      {{"in", "/proc/self/fd/1", "-v"}, WalkOutcome::run, 1, true, 0, "in", nullptr},
      {{"--header", "--", "in"}, WalkOutcome::run, 0, false, 0, "in", nullptr},
  };
  for (const WalkCase& c : cases) {
    const std::string label = label_of(c.args);
    const ArgumentWalk result = walk(c.args);
    EXPECT_EQ(result.outcome, c.outcome) << label;
    EXPECT_EQ(result.version_lines, c.version_lines) << label;
    EXPECT_EQ(show(result.settings.input_name), show(c.input)) << label;
    EXPECT_EQ(show(result.settings.output_name), show(c.output)) << label;
  }
}

TEST(WalkArguments, AddedImagesInCommandLineOrder) {
  const ArgumentWalk result =
      walk({"--add=b.bin@200", "main.bin", "--add", "a.bin@100", "--add=c@d.bin@0"});
  ASSERT_EQ(result.outcome, WalkOutcome::run);
  const auto& added = result.settings.added;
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
