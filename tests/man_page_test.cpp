// The manual page as groff renders it: free of warnings on the devices that
// man(1) uses, and showing every text the program prints exactly as it
// prints it, so that the page cannot drift from the program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "requirements.h"

namespace {

namespace msg = mkload::messages;

// The placeholders the page writes where a message has a file name, a
// number, an option letter or the text of an offset.
const std::string name = "name";
const std::string hex_placeholder = "XXXXXXXX";

Outcome render(const std::string& device, std::vector<std::string> extra_args = {}) {
  EXPECT_TRUE(std::filesystem::exists(MKLOAD_GROFF))
      << "groff not found; on Debian: apt-get install groff";
  Launch launch;
  launch.program = MKLOAD_GROFF;
  launch.args = {"-man", "-ww", "-T" + device};
  launch.args.insert(launch.args.end(), extra_args.begin(), extra_args.end());
  launch.stdin_data = read_file(MKLOAD_MAN_PAGE);
  return run_process(launch);
}

// Lines with the indentation and trailing blanks taken off; the text of a
// message ends with its last line feed, so nothing follows that.
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    lines.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
  }
  return lines;
}

bool shows_lines(const std::vector<std::string>& page, const std::vector<std::string>& wanted) {
  for (std::size_t at = 0; at + wanted.size() <= page.size(); ++at) {
    if (std::equal(wanted.begin(), wanted.end(), page.begin() + static_cast<std::ptrdiff_t>(at))) {
      return true;
    }
  }
  return false;
}

// A message made with error number 0, its description put back as the
// page's placeholder for the system's reason.
std::string with_reason_placeholder(std::string text) {
  const std::string no_error = std::strerror(0);
  const auto at = text.rfind(no_error);
  return at == std::string::npos ? text : text.replace(at, no_error.size(), "REASON");
}

// A message made with the number 0, its eight digits put back as the page's
// placeholder.
std::string with_hex_placeholder(std::string text) {
  const auto at = text.find("00000000");
  return at == std::string::npos ? text : text.replace(at, 8, hex_placeholder);
}

void expect_renders_without_warnings(const std::string& device) {
  SCOPED_TRACE(device);
  const Outcome outcome = render(device);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(outcome.out.empty());
}

// The terminal and man -t: the devices of groff-base, on every machine
// that has man. Most faults of the page (an unknown request or escape, a
// bad font, a line that cannot be broken) show on them already.
TEST(ManPage, RendersWithoutWarnings) {
  for (const std::string device : {"utf8", "ps"}) {
    expect_renders_without_warnings(device);
  }
}

// man -H, with the full groff's html device: its warnings of its own
// (an image, a table it cannot draw) show only here.
TEST(ManPage, RendersAsHtmlWithoutWarnings) {
  if (!requirements::runs(MKLOAD_GROFF, {"-Thtml"})) {
    MKLOAD_SKIP_FOR_WANT_OF("groff's html device is not installed (Debian: groff)");
  }
  expect_renders_without_warnings("html");
}

using Kind = mkload::CommandLineProblem::Kind;

std::string problem_about(Kind kind, std::string_view option, std::string_view value,
                          char letter = 0, std::string_view argument = "",
                          std::string_view expected = "") {
  mkload::CommandLineProblem problem;
  problem.kind = kind;
  problem.option = option;
  problem.value = value;
  problem.letter = letter;
  problem.argument = argument;
  problem.expected = expected;
  return msg::command_line_problem(problem);
}

std::string problem(Kind kind) { return problem_about(kind, "", ""); }

TEST(ManPage, ShowsEveryMessageAsPrinted) {
  mkload::CommandLineProblem start_address;
  start_address.kind = Kind::start_address_passes;
  start_address.width = mkload::AddressWidth::s1;
  const std::string start_address_passes = msg::command_line_problem(start_address);
  // Plain text: no bold or underline sequences between the characters, and
  // lines long enough that no message is broken in two.
  const Outcome outcome = render("ascii", {"-P-c", "-P-b", "-P-o", "-P-u", "-rLL=120n"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> page = trimmed_lines(outcome.out);

  const std::vector<std::string> messages = {
      std::string(msg::version_line),
      msg::help_text(),
      std::string(msg::banner),
      msg::input_file_is(name),
      msg::output_file_is(name),
      with_hex_placeholder(msg::placing_object_at(0)),
      problem(Kind::too_many_files),
      with_hex_placeholder(msg::adding_input_file(name, 0)),
      with_reason_placeholder(msg::failed_to_open_input(name, 0)),
      with_reason_placeholder(msg::failed_to_open_output(name, 0)),
      msg::same_file(name),
      with_reason_placeholder(msg::failed_to_read(name.c_str(), 0)),
      with_reason_placeholder(msg::failed_to_read(nullptr, 0)),
      with_reason_placeholder(msg::failed_to_write(name.c_str(), 0)),
      with_reason_placeholder(msg::failed_to_write(nullptr, 0)),
      with_hex_placeholder(msg::object_passes_address(0, mkload::AddressWidth::classic)),
      with_hex_placeholder(start_address_passes),
      with_hex_placeholder(msg::images_overlap(0)),
      std::string(msg::too_many_records),
      std::string(msg::try_help),
      problem_about(Kind::unknown_letter, "", "", 'c', "c"),
      problem_about(Kind::unknown_letter, "", "", 'c', "-group"),
      problem_about(Kind::unknown_long_option, "name", ""),
      problem_about(Kind::offset_needs_address, "", "", 'o'),
      problem_about(Kind::invalid_value, "offset", "text", 0, "", "a hexadecimal address"),
      problem_about(Kind::missing_value, "option", ""),
      problem_about(Kind::empty_file_name, "input", ""),
      problem_about(Kind::empty_file_name, "output", ""),
      problem_about(Kind::empty_file_name, "map", ""),
      problem_about(Kind::not_for_intel_hex, "option", ""),
      problem_about(Kind::lone_fill_not_alone, "", "value"),
      with_hex_placeholder(problem(Kind::fill_ranges_overlap)),
      std::string(msg::standard_streams_same_file),
      with_reason_placeholder(msg::failed_to_remove_temporary(name, 0)),
      with_reason_placeholder(msg::failed_to_sync(name, 0)),
      msg::input_changed(name.c_str()),
      msg::input_changed(nullptr),
      msg::program_version(),
      with_hex_placeholder(msg::fill_passes_address(0, mkload::AddressWidth::classic)),
      msg::checksum_without_data("value"),
      with_hex_placeholder(with_hex_placeholder(with_hex_placeholder(msg::checksum_gap(0, 0, 0)))),
      with_hex_placeholder(msg::checksum_overlaps(0)),
      with_hex_placeholder(msg::checksum_passes_address(0, mkload::AddressWidth::classic)),
      msg::checksum_at_end_passes_address(mkload::AddressWidth::classic),
      with_hex_placeholder(msg::checksum_before_its_data(0, name.c_str())),
      with_hex_placeholder(msg::checksum_before_its_data(0, nullptr)),
      msg::map_is_output(name),
  };

  for (const std::string& message : messages) {
    EXPECT_TRUE(shows_lines(page, trimmed_lines(message))) << "not on the page:\n" << message;
  }
}

}  // namespace
