#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using mkload::ArgumentWalk;
using mkload::flag_index;
using mkload::scan_offset;
using mkload::walk_arguments;
using mkload::WalkOutcome;

namespace {

struct ScanCase {
  std::string text;  // the characters after the o
  std::optional<std::uint32_t> offset;
};

TEST(ScanOffset, TakesHexNumbersTheWayPercentXDoes) {
  const std::vector<ScanCase> cases = {
      {"1000", 0x1000},
      {"0x1000", 0x1000},
      {"0X1000", 0x1000},
      {"+1000", 0x1000},
      {"1a2B", 0x1A2B},
      {"1A2B", 0x1A2B},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"12g5", 0x12},
      {"0", 0},
      {"0g", 0},
      {"00x1", 0},
      {"-1", 0xFFFFFFFF},
      {"-10", 0xFFFFFFF0},
      {"-0x10", 0xFFFFFFF0},
      {"+0x1", 1},
      {"123456789", 0x23456789},
      {"100000000", 0},
      {"000000000000000000012", 0x12},
      {" \t\n\v\f\r7", 7},
      {"7 8", 7},
      {"0x0x1", 0},
      {"ffffff", 0xFFFFFF},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scan_offset(c.text), c.offset) << '"' << c.text << '"';
  }
}

TEST(ScanOffset, TakesNoDigitAndKeepsTheOffset) {
  // clang-format off
  const std::vector<std::string> cases = {
      "", " ", "\t", "0x", "0X", "0xg", " 0x", "0x 1", "x1", "g", "v",
      "-", "+", "+-1", "- 1", "-x1",
      "\xB0" "1",  // a byte above 127 is no digit
      "\x1C" "1",  // nor is a control character other than the six white spaces
  };
  // clang-format on
  for (const std::string& text : cases) {
    EXPECT_EQ(scan_offset(text), std::nullopt) << '"' << text << '"';
  }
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
      {{"-v"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-V"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-vv"}, WalkOutcome::run, 2, true, 0, nullptr, nullptr},
      {{"-v", "-V", "-vV"}, WalkOutcome::run, 4, true, 0, nullptr, nullptr},
      {{"-va"}, WalkOutcome::run, 1, true, 0, nullptr, nullptr},
      {{"-aiAI"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-vx"}, WalkOutcome::usage, 1, true, 0, nullptr, nullptr},
      {{"-v", "-x"}, WalkOutcome::usage, 1, true, 0, nullptr, nullptr},
      {{"-x", "-v"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"--"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"-h"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"-?"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"-1"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"- "}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},
      {{"-\xD6"}, WalkOutcome::usage, 0, false, 0, nullptr, nullptr},  // no letter above 127
      {{"-vo1000"}, WalkOutcome::run, 1, true, 0x1000, nullptr, nullptr},
      {{"-O1000"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o100v"}, WalkOutcome::run, 0, false, 0x100, nullptr, nullptr},
      {{"-o100x"}, WalkOutcome::run, 0, false, 0x100, nullptr, nullptr},
      {{"-ov"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-o"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-o", "1000"}, WalkOutcome::run, 0, false, 0, "1000", nullptr},
      {{"-o1000", "-o20"}, WalkOutcome::run, 0, false, 0x20, nullptr, nullptr},
      {{"-o1000", "-oz"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o1000", "-o"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o1000", "-o0xg"}, WalkOutcome::run, 0, false, 0x1000, nullptr, nullptr},
      {{"-o1000", "-o0g"}, WalkOutcome::run, 0, false, 0, nullptr, nullptr},
      {{"-o-1"}, WalkOutcome::run, 0, false, 0xFFFFFFFF, nullptr, nullptr},
      {{"in"}, WalkOutcome::run, 0, false, 0, "in", nullptr},
      {{"in", "out"}, WalkOutcome::run, 0, false, 0, "in", "out"},
      {{"", "out"}, WalkOutcome::run, 0, false, 0, "", "out"},
      {{"in", "out", "-v"}, WalkOutcome::run, 1, true, 0, "in", "out"},
      {{"in", "-", "out"}, WalkOutcome::run, 0, false, 0, "in", "out"},
      {{"a", "b", "c"}, WalkOutcome::too_many_files, 0, false, 0, "a", "b"},
      {{"a", "b", "c", "-x"}, WalkOutcome::too_many_files, 0, false, 0, "a", "b"},
      {{"a", "b", "-x", "c"}, WalkOutcome::usage, 0, false, 0, "a", "b"},
      {{"-v", "a", "b", "c", "-v"}, WalkOutcome::too_many_files, 1, true, 0, "a", "b"},
  };
  for (const WalkCase& c : cases) {
    std::string label;
    for (const char* arg : c.args) {
      label += std::string(" [") + arg + "]";
    }
    const ArgumentWalk result = walk(c.args);
    EXPECT_EQ(result.outcome, c.outcome) << label;
    EXPECT_EQ(result.version_lines, c.version_lines) << label;
    EXPECT_EQ(result.settings.verbose(), c.verbose) << label;
    EXPECT_EQ(result.settings.object_offset, c.offset) << label;
    EXPECT_EQ(show(result.settings.input_name), show(c.input)) << label;
    EXPECT_EQ(show(result.settings.output_name), show(c.output)) << label;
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

}  // namespace
